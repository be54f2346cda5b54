#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace Nimbra {

// JSON error body of every API failure; "error" is the code word clients
// switch on.
class ApiError
{
public:
    ApiError() = default;
    explicit ApiError(const QString &error, const QString &message = QString(),
             const QJsonValue &details = QJsonValue(), const QJsonObject &nestedError = QJsonObject());

    QString error;
    QString message;
    QJsonValue details;
    QJsonObject nestedError;

    QJsonObject toJson() const;
    QByteArray toCompactJson() const;

    static ApiError fromJson(const QJsonObject &object);
    // Bytes that are not a JSON object give an error with an empty code word.
    static ApiError fromJson(const QByteArray &bytes);

    bool operator==(const ApiError &other) const;
    bool operator!=(const ApiError &other) const { return !(*this == other); }
};

namespace Errors {

ApiError userAlreadyExists();
ApiError userNotFound();

} // namespace Errors

} // namespace Nimbra
