/*
 * Declares an object type that keeps the encapsulated document bytes next to the base object's
 * tags. Its two-argument load reads missing tags and the payload, and the using-declaration keeps
 * the four-argument base load visible.
 */
#pragma once

#include "Dicom/Model/DicomObject.h"

#include <QByteArray>

namespace Tessal {
namespace Dicom {

// An Encapsulated PDF instance; its payload is the document.
class PdfObject : public Object
{
    Q_OBJECT

public:
    PdfObject(const QString &sopInstanceUid, const QString &sopClassUid);
    ~PdfObject() override;

    QByteArray pdfData() const;
    QString documentTitle() const;

    void copyTo(const std::shared_ptr<Object> &target) const override;
    std::unique_ptr<Object> createInstance() const override;
    bool updateFromTags() override;
    bool loadPayload(ObjectContainer *container, MethodController *controller) override;
    using Object::load;
    bool load(MethodController *controller, const QString &charset);

private:
    QByteArray m_document;
};

} // namespace Dicom
} // namespace Tessal
