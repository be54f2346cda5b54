#pragma once

#include "Http/Result.h"

#include <QFile>
#include <QString>

#include <memory>

namespace Nimbra {

class HttpResponse;

namespace Control {

// The documents folder followed directly by the path; not opened yet.
Result openDocument(const QString &path, std::unique_ptr<QFile> &file);

// False for the rules file, however it is spelt, and for paths that climb
// above the web root.
bool isSafeDocumentPath(const QString &path);

// Streams the document at the decoded path into the response.
Result serveDocument(const QString &path, HttpResponse &response);

// The MIME type name of a file, by its name.
QByteArray documentMimeType(const QString &fileName);

} // namespace Control
} // namespace Nimbra
