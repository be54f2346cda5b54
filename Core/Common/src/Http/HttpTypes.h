#pragma once

#include <QByteArray>

namespace Nimbra {
namespace Http {

enum ContentType : int {
    None = 0,
    TextPlain = 1,
    TextHtml = 2,
    ApplicationJson = 3,
    ImageJpeg = 4,
    ImagePng = 5,
    ApplicationPdf = 6,
    VideoMpeg2 = 7,
    VideoMp4 = 8,
};

// Any method token outside the known set gets Other; routing decides.
enum Method : int {
    Get = 1,
    Head = 2,
    Options = 3,
    Post = 4,
    Patch = 5,
    Put = 6,
    Delete = 7,
    Other = 8,
};

// Empty for Other and unknown codes.
QByteArray methodName(int method);
Method methodFromToken(const QByteArray &token);

// Decimal code, blank and reason phrase; the bare code when no phrase is known.
QByteArray statusText(int status);

// First ";"-separated part of the MIME value that names a known type decides;
// VideoMpeg2 stands for "unsupported" here.
ContentType contentTypeFromMime(const QByteArray &value);

inline const QByteArray plainTextContentTypeLine =
    QByteArrayLiteral("Content-Type: text/plain; charset=UTF-8\r\n");
inline const QByteArray jsonContentTypeLine =
    QByteArrayLiteral("Content-Type: application/json; charset=UTF-8\r\n");

} // namespace Http
} // namespace Nimbra
