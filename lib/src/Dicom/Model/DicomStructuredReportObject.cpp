/*
 * Recognises, reads and writes the program's editable text reports stored as structured reports. A
 * report qualifies when the first item of its concept-name sequence carries one of two code pairs,
 * a current one and an older one; the two helpers below compare those pairs. Reading follows the
 * form found: the current form is read from the parsed content tree, and the older one by
 * reopening the object's container and reading one element directly. Writing always produces the
 * current form, a container root with one text child.
 */
#include "Dicom/Model/DicomStructuredReportObject.h"

#include "Dicom/ObjectContainer.h"
#include "Dicom/SR/StructuredReportReader.h"
#include "Dicom/Tags/TypedValues.h"
#include "Dicom/SR/StructuredReportWriter.h"
#include "Dicom/Tables/DicomConstants.h"

namespace Tessal {
namespace Dicom {

namespace {

// True only when both the scheme and the code value equal the current pair; a matching value with
// an empty or different scheme still fails.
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
    // Parses the tree anew from the tags on each call, so a result held by a caller does not
    // follow later tag changes.
    return SR::readContentTree(tags());
}

std::unique_ptr<Object> StructuredReportObject::createInstance() const
{
    // Makes an object with the same two UIDs; it gets no content until tags are given to it.
    return std::make_unique<StructuredReportObject>(uid(), sopClassUid());
}

bool isEditableReportTags(const TagsHierarchy &tags)
{
    // An object whose tags are empty counts as not editable.
    if (tags.isEmpty())
        return false;
    const TagSequence conceptName = tags.sequence(TagKey(0x0040, 0xA043));
    // Only item 0 is read; a missing sequence or item yields empty strings, which match neither
    // form.
    const QString scheme = conceptName.itemString(0, TagKey(0x0008, 0x0102), QString());
    const QString value = conceptName.itemString(0, TagKey(0x0008, 0x0100), QString());
    return isCurrentForm(scheme, value) || isOlderForm(scheme, value);
}

bool isEditableReport(const Object *object)
{
    // A null pointer or an object of another class gives false without any tag lookup.
    const auto *report = qobject_cast<const StructuredReportObject *>(object);
    return report && isEditableReportTags(report->tags());
}

QString editableReportText(const Object *object)
{
    if (!isEditableReport(object))
        return QString();
    const SR::ContentItem root = static_cast<const StructuredReportObject *>(object)->content();
    // A root with the current concept is read from the tree; any other root falls through to the
    // older-form check below.
    if (isCurrentForm(root.conceptName.codingSchemeDesignator, root.conceptName.codeValue)) {
        // A root that is not a container holds the text as its own value.
        if (root.valueType != SR::Container)
            return root.value.toString();
        // Written as a container whose one TEXT child holds the text.
        for (const SR::ContentItem &child : root.children.value(SR::Contains)) {
            if (child.valueType == SR::Text
                && isCurrentForm(child.conceptName.codingSchemeDesignator, child.conceptName.codeValue))
                return child.value.toString();
        }
        // A container with no matching TEXT child gives an empty string, the same result as a
        // non-editable object.
        return QString();
    }
    if (!isOlderForm(root.conceptName.codingSchemeDesignator, root.conceptName.codeValue))
        return QString();
    // The older form keeps its text in the document element, which the
    // tags leave unread.
    const std::unique_ptr<ObjectContainer> clone = object->container();
    // A missing container or a failed open gives an empty string rather than an error.
    if (!clone || !clone->open(0))
        return QString();
    const std::shared_ptr<DicomTagReader> reader = clone->tagReader(QString());
    const TagLookupResult document = reader ? reader->find(TagKey(0x0042, 0x0011)) : TagLookupResult();
    // The element's raw bytes are decoded as UTF-8.
    return QString::fromUtf8(toByteArray(document.value));
}

bool writeEditableReport(const QString &text, const std::shared_ptr<DicomTagWriter> &writer,
                         const QDateTime &contentDateTime)
{
    SR::DocumentHeader header;
    header.contentDate = contentDateTime.date();
    header.contentTime = contentDateTime.time();
    // The header is always written as partial and unverified; the date and time come only from the
    // argument.
    header.completionFlag = SR::Partial;
    header.verificationFlag = SR::Unverified;
    // The toolkit wants a CONTAINER at the root; the text goes into one
    // TEXT item below it with the same concept.
    const SR::Code concept{editableReportCodeValue(), editableReportCodingScheme(), editableReportCodeMeaning()};
    SR::ContentItem item;
    item.conceptName = concept;
    item.valueType = SR::Text;
    item.value = text;
    SR::ContentItem root;
    root.conceptName = concept;
    root.valueType = SR::Container;
    root.continuityOfContent = SR::Separate;
    root.children[SR::Contains].append(item);
    // Returns whatever writeDocument reports; this function writes nothing to the writer itself.
    return SR::writeDocument(writer, QStringLiteral("1.2.840.10008.5.1.4.1.1.88.11"), header, root);
}

} // namespace Dicom
} // namespace Tessal
