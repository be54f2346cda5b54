#include "Node/NodeAccessToken.h"

#include "Query/QueryItems.h"
#include "Session/SecretCompare.h"
#include "Settings/Configuration.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace Nimbra {

namespace {

// Not a secret: the same in every node, so that tokens of one installation
// hash alike. The secret is the node access key.
const QByteArray tokenConstant = QByteArrayLiteral("5f0c1d9e8a7b42c6a3e1f07d4b9c2e68d1a5f3b7c9e0a2d4f6b8c1e3a5d7f9b2");

} // namespace

QByteArray nodeAccessHash(qint64 id)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(tokenConstant);
    char idBytes[8];
    const quint64 bits = quint64(id);
    for (int i = 0; i < 8; ++i)
        idBytes[i] = char((bits >> (8 * i)) & 0xff);
    hash.addData(idBytes, 8);
    hash.addData(Configuration::nodeAccessKey().toUtf8());
    return hash.result().toHex();
}

QUrlQuery nodeAccessQuery()
{
    const qint64 id = QDateTime::currentMSecsSinceEpoch();
    QUrlQuery query;
    addQueryItem(query, QStringLiteral("id"), id);
    addQueryItem(query, QStringLiteral("hash"), nodeAccessHash(id));
    return query;
}

Result checkIdHash(const QUrlQuery &query)
{
    const qint64 id = queryItemValue(query, QStringLiteral("id")).toLongLong();
    const QByteArray hash = queryItemValue(query, QStringLiteral("hash")).toUtf8();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A token stamped ahead of time would otherwise stay valid until then.
    const qint64 timeout = Configuration::nodeAccessTimeout();
    if (id < now - timeout || id > now + timeout)
        return Result::forbidden(QByteArray());
    if (!equalInConstantTime(nodeAccessHash(id), hash))
        return Result::forbidden(QByteArray());
    return Result();
}

} // namespace Nimbra
