#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <QVariant>

namespace Nimbra {

// How the roles put values into the queries of the requests they build for
// each other: texts as percent-encoded UTF-8, booleans as "true"/"false",
// numbers in decimal. The encoding is done here, so "+", "&", "=" and
// non-ASCII characters reach the receiver unchanged.
void addQueryItem(QUrlQuery &query, const QString &name, bool value);
void addQueryItem(QUrlQuery &query, const QString &name, int value);
void addQueryItem(QUrlQuery &query, const QString &name, qint64 value);
void addQueryItem(QUrlQuery &query, const QString &name, quint32 value);
void addQueryItem(QUrlQuery &query, const QString &name, quint64 value);
void addQueryItem(QUrlQuery &query, const QString &name, const QString &value);
void addQueryItem(QUrlQuery &query, const QString &name, const QByteArray &value);
// A literal would otherwise pick the boolean form.
inline void addQueryItem(QUrlQuery &query, const QString &name, const char *value)
{
    addQueryItem(query, name, QString::fromUtf8(value));
}

using QueryItemList = QList<QPair<QString, QVariant>>;

void appendQueryItems(QUrlQuery &query, const QueryItemList &items);
QUrlQuery makeUrlQuery(const QueryItemList &items);

// The value of an item with every percent-encoding undone, as the receiving
// role reads it; found tells whether the item is present.
QString queryItemValue(const QUrlQuery &query, const QString &name, bool *found = nullptr);
// 0 with ok false when absent; otherwise the decimal value and whether it was one.
qint64 queryItemToLongLong(const QUrlQuery &query, const QString &name, bool *ok = nullptr);
// The same for values that are bytes rather than UTF-8 text.
QByteArray queryItemBytes(const QUrlQuery &query, const QString &name);

} // namespace Nimbra
