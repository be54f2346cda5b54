/*
 * Converts an API key between JSON objects and SQL query rows. fromJson starts from a default
 * ApiKeyInfo and overwrites only the fields whose keys are present. fromSqlRecord turns a NULL
 * user into -1 and a NULL description into a null string, so toJson then leaves both keys out.
 */
#include "Control/ApiKeyInfo.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace Nimbra {

namespace Control {

ApiKeyInfo ApiKeyInfo::fromJson(const QJsonObject &object)
{
    ApiKeyInfo info;
    if (object.contains(QLatin1String("id")))
        info.id = object.value(QLatin1String("id")).toInt(info.id);
    if (object.contains(QLatin1String("key")))
        info.key = object.value(QLatin1String("key")).toString();
    if (object.contains(QLatin1String("userId")))
        info.userId = object.value(QLatin1String("userId")).toInt(info.userId);
    if (object.contains(QLatin1String("description")))
        info.description = object.value(QLatin1String("description")).toString(QLatin1String(""));
    return info;
}

ApiKeyInfo ApiKeyInfo::fromSqlRecord(const QSqlQuery &query)
{
    const QSqlRecord record = query.record();
    ApiKeyInfo info;
    info.id = record.value(QStringLiteral("ID")).toInt();
    info.key = record.value(QStringLiteral("KEY_VALUE")).toString();
    const QVariant user = record.value(QStringLiteral("USER_ID"));
    // -1 marks "no user"; toJson writes userId only when it is 0 or more.
    info.userId = user.isNull() ? -1 : user.toInt();
    const QVariant description = record.value(QStringLiteral("DESCRIPTION"));
    info.description = description.isNull() ? QString() : QString(QLatin1String("")) + description.toString();
    return info;
}

QJsonObject ApiKeyInfo::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("key"), key}};
    if (userId >= 0)
        object.insert(QStringLiteral("userId"), userId);
    // Only a null description is dropped, so an empty but non-null one is still written.
    if (!description.isNull())
        object.insert(QStringLiteral("description"), description);
    return object;
}

} // namespace Control

} // namespace Nimbra
