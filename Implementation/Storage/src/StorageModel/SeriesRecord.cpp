/*
 * Builds the series JSON from a SeriesRecord: the identity and descriptive fields, a combined date
 * and time, an inline base64 JPEG thumbnail, object counts, the loading state counters, and counts
 * by SOP class and by kind. The small insert helpers leave out optional fields that are unset,
 * zero or not positive.
 */
#include "StorageModel/SeriesRecord.h"

#include "Dicom/Tags/DateTimeText.h"
#include "Json/StudyInfo.h"

#include <QDateTime>

#include <algorithm>

namespace Nimbra::Storage {

namespace {

void insertIfSet(QJsonObject &json, const QString &key, const QString &value)
{
    // A null string is left out, but an empty non-null one is written as "".
    if (!value.isNull())
        json.insert(key, value);
}

void insertIfNotZero(QJsonObject &json, const QString &key, int value)
{
    if (value != 0)
        json.insert(key, value);
}

// One entry is written as the single value under one key, several as
// counts by name under the other; entries without objects are left out.
template <typename Key, typename NameOf>
void insertCounts(QJsonObject &json, const QVector<QPair<Key, int>> &counts, const QString &singleKey,
                  const QString &countsKey, NameOf nameOf)
{
    QJsonObject named;
    QString single;
    for (const auto &entry : counts) {
        // Entries with zero or negative counts are skipped before any name is counted.
        if (entry.second <= 0)
            continue;
        single = nameOf(entry.first);
        // Entries with the same name overwrite each other, so the last one's count wins and they
        // count as a single name.
        named.insert(single, entry.second);
    }
    // With {("A",2),("B",0)}, "A" is written under the single key; with {("A",2),("B",1)},
    // {"A":2,"B":1} is written under the counts key; nothing is written when every count is 0.
    if (named.size() == 1)
        json.insert(singleKey, single);
    else if (named.size() > 1)
        json.insert(countsKey, named);
}

} // namespace

void SeriesLoadingState::toJson(QJsonObject &json) const
{
    // Stored and remote show the larger of the reported and the counted number, so a total of 10
    // with 12 counted gives 12.
    insertIfNotZero(json, QStringLiteral("stored"), std::max(storedTotal, storedCount));
    insertIfNotZero(json, QStringLiteral("imported"), importedCount);
    insertIfNotZero(json, QStringLiteral("remote"), std::max(expectedCount, remoteCount));
    insertIfNotZero(json, QStringLiteral("downloaded"), receivedCount);
}

QJsonObject SeriesRecord::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("uid"), seriesUid);
    insertIfSet(json, QStringLiteral("modality"), info.modality);
    insertIfSet(json, QStringLiteral("number"), info.number);
    insertIfSet(json, QStringLiteral("region"), info.bodyPart);
    const QDate date = Tessal::Dicom::parseDate(info.date);
    if (date.isValid()) {
        const QTime time = jsonTimeOfDicomTime(info.time);
        // A date with no valid time is shown at midnight, in local time.
        const QDateTime dateTime(date, time.isValid() ? time : QTime(0, 0), Qt::LocalTime);
        json.insert(QStringLiteral("datetime"), dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    }
    insertIfSet(json, QStringLiteral("description"), info.description);
    if (!frameOfReferenceUid.isEmpty())
        json.insert(QStringLiteral("frameOfReferenceUid"), frameOfReferenceUid);
    if (!thumbnail.isEmpty())
        json.insert(QStringLiteral("thumbnail"),
                    QStringLiteral("image/jpeg;base64,") + QString::fromLatin1(thumbnail.toBase64()));
    // Always written, even as -1 when not counted.
    json.insert(QStringLiteral("objectCount"), objectCount);
    if (imageCount > 0)
        json.insert(QStringLiteral("imageCount"), imageCount);
    if (volumeCount > 0) {
        json.insert(QStringLiteral("volumeCount"), volumeCount);
        json.insert(QStringLiteral("volume"), true);
    }
    loadingState.toJson(json);
    insertCounts(json, sopClassCounts, QStringLiteral("sopClass"), QStringLiteral("sopClasses"),
                 [](const QString &uid) { return uid; });
    insertCounts(json, objectTypeCounts, QStringLiteral("type"), QStringLiteral("types"),
                 [](ObjectType type) { return objectKindName(int(type)); });
    return json;
}

} // namespace Nimbra::Storage
