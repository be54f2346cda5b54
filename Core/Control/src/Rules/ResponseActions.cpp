/*
 * Changes an outgoing response once a rule has fired, either by appending a raw header line or by
 * replacing the body with a file from the web root. On any failure the response is left untouched
 * and the problem is only logged.
 */
#include "Rules/ResponseActions.h"

#include "Http/Documents.h"
#include "Http/HttpResponse.h"
#include "Log/Log.h"

#include <QSharedPointer>

namespace Nimbra {
namespace Control {

void AddResponseHeaderAction::apply(HttpResponse &response) const
{
    // The name and value are inserted as they stand into a single "name: value" line ending in
    // CRLF.
    response.addHeaders(QStringLiteral("%1: %2\r\n").arg(m_name, m_value).toUtf8());
}

void SetResponseBodyAction::apply(HttpResponse &response) const
{
    std::unique_ptr<QFile> file;
    // The document name must pass the path check before the file is opened. Both failures log the
    // same message and leave the body as it was.
    if (!isSafeDocumentPath(m_document) || openDocument(m_document, file).isError()) {
        Tessal::Log::error(QStringLiteral("rule document not found: %1").arg(m_document));
        return;
    }
    if (!file->open(QIODevice::ReadOnly)) {
        Tessal::Log::error(QStringLiteral("unable to open rule document for reading: %1").arg(m_document));
        return;
    }
    response.setHeader("Content-Type", documentMimeType(file->fileName()));
    const qint64 size = file->size();
    // The size is read before release() hands the file's ownership to the shared pointer that the
    // response keeps as its body device.
    response.setBodyDevice(QSharedPointer<QIODevice>(file.release()), size);
}

} // namespace Control
} // namespace Nimbra
