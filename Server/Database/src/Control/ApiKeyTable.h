#pragma once

#include "Control/ApiKeyInfo.h"
#include "Http/Result.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVector>

class QSqlQuery;

namespace Nimbra {

namespace Control {

namespace Database {

// Adds a key with one grant per request name, all or nothing. An empty key
// is refused: it would match a request that carries none.
Result addApiKey(ApiKeyInfo &key, const QHash<QString, QJsonObject> &requests);
Result checkApiKeyUnique(QSqlQuery &query, const ApiKeyInfo &key);
// Matches the presented text exactly.
Result findApiKey(const QString &keyValue, ApiKeyInfo &key);
Result findApiKeyRequest(int keyId, const QString &requestName, QJsonObject &permissions);
Result findApiKeyRequests(int keyId, QHash<QString, QJsonObject> &requests);
Result findApiKeys(QVector<ApiKeyInfo> &keys);
Result removeApiKey(int keyId);
// An empty key keeps the stored one; a null or undefined grant is removed.
Result updateApiKey(const ApiKeyInfo &key, const QHash<QString, QJsonValue> &requests);

} // namespace Database

} // namespace Control

} // namespace Nimbra
