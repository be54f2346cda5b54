#pragma once

#include "Dicom/DicomTagWriter.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/SR/SrValueTypes.h"

namespace Tessal {
namespace Dicom {

// A structured report instance: its content is read from its tags on demand.
class StructuredReportObject : public Object
{
    Q_OBJECT

public:
    StructuredReportObject(const QString &sopInstanceUid, const QString &sopClassUid);
    ~StructuredReportObject() override;

    SR::ContentItem content() const;
    std::unique_ptr<Object> createInstance() const override;
};

// The program's own editable reports, recognised by their root concept.
bool isEditableReportTags(const TagsHierarchy &tags);
bool isEditableReport(const Object *object);
QString editableReportText(const Object *object);
// Writes the report as a Basic Text SR whose root item holds the text.
bool writeEditableReport(const QString &text, const std::shared_ptr<DicomTagWriter> &writer,
                         const QDateTime &contentDateTime);

} // namespace Dicom
} // namespace Tessal
