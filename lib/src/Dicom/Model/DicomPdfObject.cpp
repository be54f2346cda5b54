#include "Dicom/Model/DicomPdfObject.h"

#include "Dicom/Model/ModelLock.h"

namespace Tessal {
namespace Dicom {

PdfObject::PdfObject(const QString &sopInstanceUid, const QString &sopClassUid)
    : Object(sopInstanceUid, sopClassUid)
{
}

PdfObject::~PdfObject() = default;

QByteArray PdfObject::pdfData() const
{
    auto locker = lockIfAny(mutex());
    return m_document;
}

QString PdfObject::documentTitle() const
{
    auto locker = lockIfAny(mutex());
    return tagsLocked().stringValue(TagKey(0x0042, 0x0010));
}

void PdfObject::copyTo(const std::shared_ptr<Object> &target) const
{
    Object::copyTo(target);
    auto *pdf = qobject_cast<PdfObject *>(target.get());
    if (pdf && !m_document.isEmpty())
        pdf->m_document = m_document;
}

std::unique_ptr<Object> PdfObject::createInstance() const
{
    return std::make_unique<PdfObject>(uid(), sopClassUid());
}

bool PdfObject::updateFromTags()
{
    return true;
}

} // namespace Dicom
} // namespace Tessal
