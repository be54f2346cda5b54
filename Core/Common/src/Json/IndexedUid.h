#pragma once

#include <QJsonObject>
#include <QString>

namespace Nimbra::Json {

// Both identifiers are a UID with a number under their own key.
struct IndexedUid
{
    QString uid;
    int index = -1;
};

IndexedUid readIndexedUid(const QJsonObject &object, const QString &indexKey);
QJsonObject writeIndexedUid(const IndexedUid &value, const QString &indexKey);
bool isValidIndexedUid(const IndexedUid &value);
QString indexedUidText(const IndexedUid &value);

} // namespace Nimbra::Json
