#include "Dicom/Model/RtStructureSet/DicomRtStructureSetObject.h"

#include "Dicom/Model/ModelLock.h"
#include "Dicom/Model/RtStructureSet/DicomRtStructureSetReader.h"

namespace Tessal {
namespace Dicom {

RtStructureSetObject::RtStructureSetObject(const QString &sopInstanceUid, const QString &sopClassUid)
    : Object(sopInstanceUid, sopClassUid)
{
}

RtStructureSetObject::~RtStructureSetObject() = default;

QString RtStructureSetObject::sopClassUid()
{
    return QStringLiteral("1.2.840.10008.5.1.4.1.1.481.3");
}

bool RtStructureSetObject::isRtStructureSet(const QString &sopClassUid)
{
    return sopClassUid == RtStructureSetObject::sopClassUid();
}

QString RtStructureSetObject::modalityCode()
{
    return QStringLiteral("RTSTRUCT");
}

int RtStructureSetObject::roiCount() const
{
    auto locker = lockIfAny(mutex());
    return hasTagsLocked() ? m_roiSequence.itemCount() : -1;
}

int RtStructureSetObject::roiContoursCount() const
{
    auto locker = lockIfAny(mutex());
    return hasTagsLocked() ? m_roiContourSequence.itemCount() : -1;
}

RtRoi RtStructureSetObject::roi(int index) const
{
    auto locker = lockIfAny(mutex());
    return hasTagsLocked() ? RtStructureSetReader::roi(m_roiSequence, index) : RtRoi();
}

void RtStructureSetObject::copyTo(const std::shared_ptr<Object> &target) const
{
    Object::copyTo(target);
    // Only a structure set can take the sequences.
    auto *structureSet = qobject_cast<RtStructureSetObject *>(target.get());
    if (!structureSet || !hasTagsLocked())
        return;
    structureSet->m_roiSequence = m_roiSequence;
    structureSet->m_roiContourSequence = m_roiContourSequence;
}

std::unique_ptr<Object> RtStructureSetObject::createInstance() const
{
    return std::make_unique<RtStructureSetObject>(uid(), Object::sopClassUid());
}

bool RtStructureSetObject::updateFromTags()
{
    const TagsHierarchy tags = tagsLocked();
    m_roiSequence = tags.sequence(TagKey(0x3006, 0x0020));
    m_roiContourSequence = tags.sequence(TagKey(0x3006, 0x0039));
    return true;
}

} // namespace Dicom
} // namespace Tessal
