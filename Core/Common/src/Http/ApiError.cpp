/*
 * Writes an API error to JSON and reads it back. toJson always writes the code word and leaves out
 * an empty message, empty nested error, and null, undefined or empty-text details. Missing fields
 * read back as empty values, and equality treats null and undefined details alike, so a written
 * error read back compares equal. The Errors functions build errors that carry only a code word.
 */
#include "Http/ApiError.h"

#include <QJsonDocument>

namespace Nimbra {

ApiError::ApiError(const QString &error, const QString &message, const QJsonValue &details,
                   const QJsonObject &nestedError)
    : error(error), message(message), details(details), nestedError(nestedError)
{
}

QJsonObject ApiError::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("error"), error);
    if (!message.isEmpty())
        object.insert(QStringLiteral("message"), message);
    // With an empty message, no details and no nested error, ApiError("x") writes only
    // {"error":"x"}.
    const bool emptyText = details.isString() && details.toString().isEmpty();
    if (!details.isUndefined() && !details.isNull() && !emptyText)
        object.insert(QStringLiteral("details"), details);
    if (!nestedError.isEmpty())
        object.insert(QStringLiteral("nestedError"), nestedError);
    return object;
}

QByteArray ApiError::toCompactJson() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

ApiError ApiError::fromJson(const QJsonObject &object)
{
    ApiError result;
    result.error = object.value(QStringLiteral("error")).toString();
    result.message = object.value(QStringLiteral("message")).toString();
    result.details = object.value(QStringLiteral("details"));
    result.nestedError = object.value(QStringLiteral("nestedError")).toObject();
    return result;
}

ApiError ApiError::fromJson(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) {
        ApiError result;
        // Unparsable bytes give an empty code word and undefined details, which compare equal to
        // null details.
        result.details = QJsonValue(QJsonValue::Undefined);
        return result;
    }
    return fromJson(document.object());
}

bool ApiError::operator==(const ApiError &other) const
{
    // Undefined and null details are written the same way, so they compare equal.
    const bool detailsEqual = details == other.details
        || ((details.isNull() || details.isUndefined())
            && (other.details.isNull() || other.details.isUndefined()));
    // The nested error objects are compared whole, key by key.
    return error == other.error && message == other.message && detailsEqual
        && nestedError == other.nestedError;
}

namespace Errors {

ApiError userAlreadyExists()
{
    // Only the code word is set; message, details and nested error stay empty.
    return ApiError(QStringLiteral("userAlreadyExists"));
}

ApiError userNotFound()
{
    return ApiError(QStringLiteral("userNotFound"));
}

} // namespace Errors

} // namespace Nimbra
