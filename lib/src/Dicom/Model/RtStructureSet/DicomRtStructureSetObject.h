#pragma once

#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/RtStructureSet/RtStructureSetRecords.h"
#include "Dicom/Tags/TagSequence.h"

namespace Tessal {
namespace Dicom {

// An RT Structure Set instance: its ROI definitions come from its tags.
class RtStructureSetObject : public Object
{
    Q_OBJECT

public:
    RtStructureSetObject(const QString &sopInstanceUid, const QString &sopClassUid);
    ~RtStructureSetObject() override;

    static QString sopClassUid();
    static bool isRtStructureSet(const QString &sopClassUid);
    static QString modalityCode();

    // -1 while the object has no tags.
    int roiCount() const;
    int roiContoursCount() const;
    RtRoi roi(int index) const;
    // With every contour's points read from the object's file.
    RtRoiContours roiContours(int index, MethodController *controller) const;
    QVector<RtStructureSetRoi> rois(MethodController *controller) const;

    void copyTo(const std::shared_ptr<Object> &target) const override;
    std::unique_ptr<Object> createInstance() const override;
    bool updateFromTags() override;
    bool loadPayload(ObjectContainer *container, MethodController *controller) override;

private:
    TagSequence m_roiSequence;
    TagSequence m_roiContourSequence;
};

} // namespace Dicom
} // namespace Tessal
