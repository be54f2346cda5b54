#pragma once

#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Model/RtStructureSet/RtStructureSetRecords.h"

#include <memory>

namespace Tessal {
namespace Dicom {

// Reads RT structure set records from a dataset tag reader, a sequence
// value or an object's tags. Contour points come only from readContourPoints.
class RtStructureSetReader
{
public:
    static int roiCount(const std::shared_ptr<DicomTagReader> &dataset);
    static int roiCount(const TagSequence &roiSequence);
    static int roiCount(const TagsHierarchy &tags);
    static int roiContoursCount(const std::shared_ptr<DicomTagReader> &dataset);
    static int roiContoursCount(const TagSequence &roiContourSequence);
    static int roiContoursCount(const TagsHierarchy &tags);

    static RtRoi roi(const std::shared_ptr<DicomTagReader> &dataset, int index);
    static RtRoi roi(const TagSequence &roiSequence, int index);
    static RtRoi roi(const TagsHierarchy &tags, int index);
    static RtRoiContours roiContours(const std::shared_ptr<DicomTagReader> &dataset, int index);
    static RtRoiContours roiContours(const TagSequence &roiContourSequence, int index);
    static RtRoiContours roiContours(const TagsHierarchy &tags, int index);

    // Points of contour j of ROI contour item i, read through the dataset.
    static QVector<RtPoint> readContourPoints(const std::shared_ptr<DicomTagReader> &dataset, int i, int j);
    static QVector<RtPoint> parseContourData(const QString &text, int i, int j, int expectedCount);
};

} // namespace Dicom
} // namespace Tessal
