/*
 * Maps between method codes and their tokens, status codes and status lines, and MIME values and
 * content-type codes. Unknown inputs fall back to an empty name, Other, the bare code or
 * VideoMpeg2.
 */
#include "Http/HttpTypes.h"

#include <QList>

namespace Nimbra {
namespace Http {

QByteArray methodName(int method)
{
    switch (method) {
    case Get: return QByteArrayLiteral("GET");
    case Head: return QByteArrayLiteral("HEAD");
    case Options: return QByteArrayLiteral("OPTIONS");
    case Post: return QByteArrayLiteral("POST");
    case Patch: return QByteArrayLiteral("PATCH");
    case Put: return QByteArrayLiteral("PUT");
    case Delete: return QByteArrayLiteral("DELETE");
    default: return QByteArray();
    }
}

// The comparison is case-sensitive, so "get" gives Other.
Method methodFromToken(const QByteArray &token)
{
    if (token == "GET")
        return Get;
    if (token == "OPTIONS")
        return Options;
    if (token == "POST")
        return Post;
    if (token == "DELETE")
        return Delete;
    if (token == "HEAD")
        return Head;
    if (token == "PUT")
        return Put;
    if (token == "PATCH")
        return Patch;
    return Other;
}

// Example: 404 gives "404 Not Found", and 418, which has no phrase here, gives "418".
QByteArray statusText(int status)
{
    const char *phrase = nullptr;
    switch (status) {
    case 101: phrase = "Switching Protocols"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 204: phrase = "No Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 409: phrase = "Conflict"; break;
    case 411: phrase = "Length Required"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 509: phrase = "Bandwidth Limit Exceeded"; break;
    default: break;
    }
    QByteArray text = QByteArray::number(status);
    if (phrase) {
        text += ' ';
        text += phrase;
    }
    return text;
}

// Parts are trimmed but compared case-sensitively, and parameters such as charset match no type
// and are passed over. Example: "text/html; charset=utf-8" gives TextHtml, while "Text/HTML" or an
// empty value gives VideoMpeg2. None and VideoMp4 are never returned.
ContentType contentTypeFromMime(const QByteArray &value)
{
    const QList<QByteArray> parts = value.split(';');
    for (const QByteArray &raw : parts) {
        const QByteArray part = raw.trimmed();
        if (part == "text/plain")
            return TextPlain;
        if (part == "text/html")
            return TextHtml;
        if (part == "application/json")
            return ApplicationJson;
        if (part == "image/jpeg")
            return ImageJpeg;
        if (part == "image/png")
            return ImagePng;
        if (part == "application/pdf")
            return ApplicationPdf;
    }
    return VideoMpeg2;
}

} // namespace Http
} // namespace Nimbra
