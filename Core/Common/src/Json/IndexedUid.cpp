/*
 * Reads, writes, checks and prints a UID paired with a number that is stored under a caller-chosen
 * key beside "uid".
 */
#include "Json/IndexedUid.h"

namespace Nimbra::Json {

IndexedUid readIndexedUid(const QJsonObject &object, const QString &indexKey)
{
    const QJsonValue uid = object.value(QStringLiteral("uid"));
    // A missing, non-string or empty uid gives the default value, an empty uid with index -1,
    // which is invalid.
    if (!uid.isString() || uid.toString().isEmpty())
        return {};
    const QJsonValue index = object.value(indexKey);
    // An absent index reads as -1, while one that is present but not a number reads as 0.
    return {uid.toString(), index.isUndefined() ? -1 : index.toInt(0)};
}

QJsonObject writeIndexedUid(const IndexedUid &value, const QString &indexKey)
{
    // Invalid values give an empty object, which reads back as invalid.
    if (!isValidIndexedUid(value))
        return {};
    return QJsonObject{{QStringLiteral("uid"), value.uid}, {indexKey, value.index}};
}

bool isValidIndexedUid(const IndexedUid &value)
{
    return !value.uid.isEmpty() && value.index >= 0;
}

QString indexedUidText(const IndexedUid &value)
{
    return QStringLiteral("{%1,%2}").arg(value.uid).arg(value.index);
}

} // namespace Nimbra::Json
