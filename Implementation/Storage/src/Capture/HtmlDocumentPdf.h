#pragma once

#include <QByteArray>
#include <QString>

namespace Nimbra::Storage {

// Prints an HTML text into a PDF with the default page layout. Only
// resources embedded as data: URLs are drawn: the document never reaches
// files, links or anything else on this server.
QByteArray htmlToPdf(const QString &html);

} // namespace Nimbra::Storage
