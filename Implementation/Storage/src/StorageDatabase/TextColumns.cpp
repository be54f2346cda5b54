/*
 * Turns DICOM text values into what the varchar columns can hold, counting length in code points,
 * so a UTF-16 surrogate pair is one character and is never split. Plain values are cut to the
 * column width with a warning. Upper-case search values are cut twice. List values keep only
 * whole, distinct items that fit. UIDs that are too long become a null string instead of being
 * cut.
 */
#include "StorageDatabase/TextColumns.h"

#include "Log/Log.h"
#include "StorageDatabase/StudyRecord.h"

namespace Nimbra::Storage::Database {

namespace {

// The suffix for a warning; an empty UID adds nothing, so the message ends after the width or the
// attribute.
QString fromObject(const QString &sopInstanceUid)
{
    return sopInstanceUid.isEmpty() ? QString() : QStringLiteral(" (SOP Instance UID %1)").arg(sopInstanceUid);
}

} // namespace

int characterCount(const QString &value)
{
    int count = 0;
    for (int i = 0; i < value.size(); ++i) {
        // A high surrogate followed by a low one is stepped over as a pair, so a string of size 3
        // made of one letter and one pair counts 2.
        if (value.at(i).isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString cutToWidth(const QString &value, int width)
{
    int count = 0;
    for (int i = 0; i < value.size(); ++i) {
        // Tested before the character at i is taken, so a cut always lands on a pair boundary;
        // width 0 gives an empty string, and a negative width never matches and returns the value
        // whole.
        if (count == width)
            return value.left(i);
        if (value.at(i).isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return value;
}

QVariant columnValue(const QString &value, const TextColumn &column, const QString &sopInstanceUid)
{
    const QString cut = cutToWidth(value, column.width);
    // The UTF-16 sizes differ only when something was cut, so an uncut value logs nothing.
    if (cut.size() != value.size())
        Tessal::Log::warning(QStringLiteral("value of %1 cut to %2 characters for the database%3")
                                 .arg(QLatin1String(column.keyword))
                                 .arg(column.width)
                                 .arg(fromObject(sopInstanceUid)));
    return cut;
}

QVariant upperCaseColumnValue(const QString &value, const TextColumn &column)
{
    // A null input stays a null string variant, an absent value rather than an empty one.
    if (value.isNull())
        return QVariant(QVariant::String);
    // With width 3, "abß" stays "abß", upper-cases to "ABSS" and is cut again to "ABS".
    return cutToWidth(cutToWidth(value, column.width).toUpper(), column.width);
}

QVariant listColumnValue(const QStringList &items, const TextColumn &itemColumn, const TextColumn &listColumn,
                         const QString &sopInstanceUid)
{
    QStringList kept;
    int length = 0;
    int dropped = 0;
    for (const QString &item : items) {
        const QString cut = cutToWidth(item, itemColumn.width);
        if (cut.isEmpty() || kept.contains(cut))
            continue;
        // One backslash before every item but the first.
        const int added = characterCount(cut) + (kept.isEmpty() ? 0 : 1);
        // A skipped item does not end the loop, so a later shorter item may still fit: with width
        // 5 and items AB, CDEF, GH, AB takes 2, CDEF would need 5 more and is dropped, and GH
        // needs 3 and brings the total to exactly 5.
        if (length + added > listColumn.width) {
            ++dropped;
            continue;
        }
        kept.append(cut);
        length += added;
    }
    if (dropped > 0)
        Tessal::Log::warning(QStringLiteral("list of %1 values cut to %2 of %3 items to fit %4 characters for the "
                                            "database%5")
                                 .arg(QLatin1String(listColumn.keyword))
                                 .arg(kept.size())
                                 .arg(kept.size() + dropped)
                                 .arg(listColumn.width)
                                 .arg(fromObject(sopInstanceUid)));
    return joinedListValue(kept);
}

QVariant uidColumnValue(const QString &value, const TextColumn &column, const QString &sopInstanceUid)
{
    if (characterCount(value) <= column.width)
        return value;
    Tessal::Log::warning(QStringLiteral("value of %1 left out for the database: longer than %2 characters%3")
                             .arg(QLatin1String(column.keyword))
                             .arg(column.width)
                             .arg(fromObject(sopInstanceUid)));
    return QVariant(QVariant::String);
}

} // namespace Nimbra::Storage::Database
