/*
 * Builds the API errors the session code returns, each tagged with a fixed code string. Failures
 * reported by nodes go through nodeError, which keeps the HTTP status as the details. When the
 * node answered with a JSON object, that object is nested under the caller's message. Otherwise
 * the node's raw reply text becomes the message and the caller's message is not used.
 */
#include "Session/SessionErrors.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Nimbra {
namespace Control {

namespace {

// Scans the CRLF-separated header lines. A line that splits into anything other than exactly two
// colon-separated parts is skipped. The value test is a case-insensitive substring match, so
// "application/json; charset=utf-8" counts.
bool hasJsonContentType(const QByteArray &headers)
{
    for (const QString &line : QString::fromUtf8(headers).split(QStringLiteral("\r\n"))) {
        const QStringList parts = line.split(QLatin1Char(':'));
        if (parts.size() != 2 || parts[0].trimmed().toLower() != QLatin1String("content-type"))
            continue;
        if (parts[1].toLower().contains(QLatin1String("application/json")))
            return true;
    }
    return false;
}

// Example: status 503 with a JSON object body gives details "503", the given message and the
// object nested. A non-JSON body, or JSON that is not an object, gives the body text as the
// message.
ApiError nodeError(const QString &code, int status, const QString &message, const QByteArray &replyBody,
                   const QByteArray &replyHeaders)
{
    const QString details = QString::number(status);
    if (hasJsonContentType(replyHeaders)) {
        const QJsonDocument document = QJsonDocument::fromJson(replyBody);
        if (document.isObject())
            return ApiError(code, message, details, document.object());
    }
    return ApiError(code, QString::fromUtf8(replyBody), details);
}

} // namespace

ApiError authenticationFailureError()
{
    return ApiError(QStringLiteral("authenticationFailure"));
}

ApiError userRecordDisabledError()
{
    return ApiError(QStringLiteral("userRecordDisabled"));
}

// The message is empty and the remaining time goes out as a JSON number under "remainingSeconds".
ApiError accountTemporaryBlockedError(float remainingSeconds)
{
    return ApiError(QStringLiteral("accountTemporaryBlocked"), QString(),
                    QJsonObject{{QStringLiteral("remainingSeconds"), double(remainingSeconds)}});
}

ApiError noRenderNodesError()
{
    return ApiError(QStringLiteral("noRenderNodes"));
}

ApiError storageNodeNotAvailableError()
{
    return ApiError(QStringLiteral("storageNodeNotAvailable"));
}

ApiError renderNodeError(int status, const QString &message, const QByteArray &replyBody,
                         const QByteArray &replyHeaders)
{
    return nodeError(QStringLiteral("renderNodeError"), status, message, replyBody, replyHeaders);
}

ApiError storageNodeError(int status, const QString &message, const QByteArray &replyBody,
                          const QByteArray &replyHeaders)
{
    return nodeError(QStringLiteral("storageNodeError"), status, message, replyBody, replyHeaders);
}

// Used when the node's error is already parsed into an ApiError; its JSON form is nested instead
// of a reply body.
ApiError storageNodeError(int status, const QString &message, const ApiError &nested)
{
    return ApiError(QStringLiteral("storageNodeError"), message, QString::number(status), nested.toJson());
}

} // namespace Control
} // namespace Nimbra
