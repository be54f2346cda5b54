/*
 * Encapsulated PDF instance whose payload is the document bytes held in element (0042,0011). The
 * two-argument load reads tags only when none are present and always reads the payload.
 * loadPayload opens the container, looks up the document element, closes it, and stores the bytes
 * under the object's mutex. updateFromTags accepts any tags, skipping the base UID and Instance
 * Number checks.
 */
#include "Dicom/Model/DicomPdfObject.h"

#include "Dicom/Model/ModelLock.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/Tags/TypedValues.h"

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
    // The document title (0042,0010) is read from the object's node with its mutex held.
    return tagsLocked().stringValue(TagKey(0x0042, 0x0010));
}

void PdfObject::copyTo(const std::shared_ptr<Object> &target) const
{
    Object::copyTo(target);
    auto *pdf = qobject_cast<PdfObject *>(target.get());
    // A target of another type gets only the base part; an empty document is not copied, so the
    // target keeps its own.
    if (pdf && !m_document.isEmpty())
        pdf->m_document = m_document;
}

std::unique_ptr<Object> PdfObject::createInstance() const
{
    return std::make_unique<PdfObject>(uid(), sopClassUid());
}

bool PdfObject::updateFromTags()
{
    // Skips the base UID check and Instance Number update, so any tag set is accepted.
    return true;
}

bool PdfObject::load(MethodController *controller, const QString &charset)
{
    // Tags are read only when the object has none yet; the payload is always read.
    return Object::load(controller, !hasTags(), true, charset);
}

bool PdfObject::loadPayload(ObjectContainer *container, MethodController *)
{
    if (!container || !container->open(0))
        return false;
    const std::shared_ptr<DicomTagReader> reader = container->tagReader(QString());
    // With no reader, the lookup result is empty, which gives empty bytes and a false result
    // below.
    const TagLookupResult document = reader ? reader->find(TagKey(0x0042, 0x0011)) : TagLookupResult();
    container->close();
    const QByteArray bytes = toByteArray(document.value);
    if (bytes.isEmpty())
        return false;
    // Only storing the bytes is locked; reading the container happens without the object's mutex.
    auto locker = lockIfAny(mutex());
    m_document = bytes;
    return true;
}

} // namespace Dicom
} // namespace Tessal
