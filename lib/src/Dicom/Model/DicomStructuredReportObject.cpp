#include "Dicom/Model/DicomStructuredReportObject.h"

#include "Dicom/SR/StructuredReportReader.h"
#include "Dicom/Tables/DicomConstants.h"

namespace Tessal {
namespace Dicom {

namespace {

bool isCurrentForm(const QString &scheme, const QString &value)
{
    return scheme == editableReportCodingScheme() && value == editableReportCodeValue();
}

bool isOlderForm(const QString &scheme, const QString &value)
{
    return scheme == oldEditableReportCodingScheme() && value == oldEditableReportCodeValue();
}

} // namespace

StructuredReportObject::StructuredReportObject(const QString &sopInstanceUid, const QString &sopClassUid)
    : Object(sopInstanceUid, sopClassUid)
{
}

StructuredReportObject::~StructuredReportObject() = default;

SR::ContentItem StructuredReportObject::content() const
{
    return SR::readContentTree(tags());
}

std::unique_ptr<Object> StructuredReportObject::createInstance() const
{
    return std::make_unique<StructuredReportObject>(uid(), sopClassUid());
}

bool isEditableReportTags(const TagsHierarchy &tags)
{
    if (tags.isEmpty())
        return false;
    const TagSequence conceptName = tags.sequence(TagKey(0x0040, 0xA043));
    const QString scheme = conceptName.itemString(0, TagKey(0x0008, 0x0102), QString());
    const QString value = conceptName.itemString(0, TagKey(0x0008, 0x0100), QString());
    return isCurrentForm(scheme, value) || isOlderForm(scheme, value);
}

bool isEditableReport(const Object *object)
{
    const auto *report = qobject_cast<const StructuredReportObject *>(object);
    return report && isEditableReportTags(report->tags());
}

QString editableReportText(const Object *object)
{
    if (!isEditableReport(object))
        return QString();
    const SR::ContentItem root = static_cast<const StructuredReportObject *>(object)->content();
    if (isCurrentForm(root.conceptName.codingSchemeDesignator, root.conceptName.codeValue))
        return root.value.toString();
    // The older form keeps its text in the document element, which is
    // read from the object's file and not from its tags.
    return QString();
}

} // namespace Dicom
} // namespace Tessal
