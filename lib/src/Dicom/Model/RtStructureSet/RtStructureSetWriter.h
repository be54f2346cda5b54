#pragma once

#include "Dicom/DicomTagWriter.h"
#include "Dicom/Model/RtStructureSet/RtStructureSetRecords.h"

#include <memory>

namespace Tessal {

class ImageSeries;

namespace Dicom {

struct RtStructureSetInfo
{
    QString label;
    QString date;
    QString time;
    QString referringPhysicianName;
    QString approvalStatus;
    QString manufacturer;
};

// Writes the modules of an RT Structure Set into a dataset.
class RtStructureSetWriter
{
public:
    explicit RtStructureSetWriter(std::shared_ptr<DicomTagWriter> tagWriter)
        : m_tagWriter(std::move(tagWriter))
    {
    }

    std::shared_ptr<DicomTagWriter> tagWriter() const { return m_tagWriter; }
    bool createSequences();
    bool writeHeader(int instanceNumber, const RtStructureSetInfo &info);
    // The contours lie on the images that the series lists under imageKey
    // (a layout kind).
    bool writeReferencedFrameOfReference(const QString &frameOfReferenceUid, const QString &studyInstanceUid,
                                         const QString &seriesInstanceUid,
                                         const std::shared_ptr<ImageSeries> &imageSeries, int imageKey);
    bool writeRoi(const RtStructureSetRoi &roi);

    static QByteArray contourDataText(const QVector<RtPoint> &points);

private:
    std::shared_ptr<DicomTagWriter> m_tagWriter;
};

} // namespace Dicom
} // namespace Tessal
