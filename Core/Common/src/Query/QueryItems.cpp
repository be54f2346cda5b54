/*
 * Encodes typed values as query items and reads them back. Text and bytes are percent-encoded here
 * before QUrlQuery stores them, and the readers decode fully, so a value written by addQueryItem
 * reads back unchanged. appendQueryItems sends each QVariant to the matching overload by its
 * runtime type.
 */
#include "Query/QueryItems.h"

namespace Nimbra {

namespace {

// Everything but the unreserved characters is encoded, so the stored value
// passes QUrlQuery untouched and decodes to the same bytes.
QString percentEncoded(const QByteArray &bytes)
{
    // The encoded output is pure ASCII, so fromLatin1 loses nothing. For example, "a+b" is stored
    // as "a%2Bb".
    return QString::fromLatin1(bytes.toPercentEncoding());
}

} // namespace

void addQueryItem(QUrlQuery &query, const QString &name, bool value)
{
    query.addQueryItem(name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void addQueryItem(QUrlQuery &query, const QString &name, int value)
{
    query.addQueryItem(name, QString::number(value));
}

void addQueryItem(QUrlQuery &query, const QString &name, qint64 value)
{
    query.addQueryItem(name, QString::number(value));
}

void addQueryItem(QUrlQuery &query, const QString &name, quint32 value)
{
    query.addQueryItem(name, QString::number(value));
}

void addQueryItem(QUrlQuery &query, const QString &name, quint64 value)
{
    query.addQueryItem(name, QString::number(value));
}

void addQueryItem(QUrlQuery &query, const QString &name, const QString &value)
{
    query.addQueryItem(name, percentEncoded(value.toUtf8()));
}

void addQueryItem(QUrlQuery &query, const QString &name, const QByteArray &value)
{
    query.addQueryItem(name, percentEncoded(value));
}

void appendQueryItems(QUrlQuery &query, const QueryItemList &items)
{
    for (const auto &[name, value] : items) {
        // The runtime type chooses the overload, because a QVariant holding a number must not be
        // sent through its text form.
        switch (value.userType()) {
        case QMetaType::Bool:
            addQueryItem(query, name, value.toBool());
            break;
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            // Signed types widen to qint64 and unsigned ones to quint64, so a UInt of 4000000000
            // keeps its value.
            addQueryItem(query, name, value.toLongLong());
            break;
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
            addQueryItem(query, name, value.toULongLong());
            break;
        case QMetaType::QByteArray:
            addQueryItem(query, name, value.toByteArray());
            break;
        default:
            // QString, double and every other type go through toString. A type that toString
            // cannot convert becomes an empty value.
            addQueryItem(query, name, value.toString());
            break;
        }
    }
}

QUrlQuery makeUrlQuery(const QueryItemList &items)
{
    QUrlQuery query;
    appendQueryItems(query, items);
    return query;
}

QString queryItemValue(const QUrlQuery &query, const QString &name, bool *found)
{
    // hasQueryItem tells an absent item from one present with an empty value. Both return an empty
    // string, so only found tells them apart.
    const bool present = query.hasQueryItem(name);
    if (found)
        *found = present;
    // FullyDecoded removes the percent-encoding added when the item was written.
    return present ? query.queryItemValue(name, QUrl::FullyDecoded) : QString();
}

qint64 queryItemToLongLong(const QUrlQuery &query, const QString &name, bool *ok)
{
    bool found = false;
    const QString value = queryItemValue(query, name, &found);
    if (!found) {
        if (ok)
            *ok = false;
        return 0;
    }
    // toLongLong sets ok false for text that is not decimal and returns 0. A caller therefore
    // needs ok to tell a real 0 from an absent or bad value.
    return value.toLongLong(ok, 10);
}

QByteArray queryItemBytes(const QUrlQuery &query, const QString &name)
{
    // The still-encoded form is decoded as bytes, not as UTF-8, so byte values that are not valid
    // UTF-8 survive. An absent item gives an empty array.
    return QByteArray::fromPercentEncoding(query.queryItemValue(name, QUrl::FullyEncoded).toLatin1());
}

} // namespace Nimbra
