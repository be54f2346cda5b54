/*
 * Builds C-FIND identifiers for study, series and image queries and turns each response dataset
 * into a list record. The study identifier translates a TagQuery: text conditions become wildcard
 * matches, date conditions become DICOM date ranges, and list conditions become
 * backslash-separated value lists. Keys written with an empty value ask the peer to return that
 * attribute without narrowing the match. Each record reader requires its level's UID, logs when it
 * is absent, and otherwise hands the record to a filter whose result it returns. The vector
 * overloads wrap the filter overloads with a callback that appends every record.
 */
#include "Dicom/Network/CFindNetworkTask.h"

#include "Dicom/DicomLog.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagWriter.h"
#include "Dicom/Model/TagQuery.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Dicom/Tags/TypedValues.h"

#include <QDate>

namespace Tessal {
namespace Dicom {

namespace {

const char *const findModel = "1.2.840.10008.5.1.4.1.2.2.1";

const TagKey queryLevelKey(0x0008, 0x0052);
const TagKey specificCharacterSetKey(0x0008, 0x0005);
const TagKey patientNameKey(0x0010, 0x0010);
const TagKey patientIdKey(0x0010, 0x0020);
const TagKey birthDateKey(0x0010, 0x0030);
const TagKey sexKey(0x0010, 0x0040);
const TagKey patientAgeKey(0x0010, 0x1010);
const TagKey studyUidKey(0x0020, 0x000D);
const TagKey studyDescriptionKey(0x0008, 0x1030);
const TagKey accessionNumberKey(0x0008, 0x0050);
const TagKey studyDateKey(0x0008, 0x0020);
const TagKey studyTimeKey(0x0008, 0x0030);
const TagKey institutionNameKey(0x0008, 0x0080);
const TagKey modalitiesKey(0x0008, 0x0061);
const TagKey bodyPartKey(0x0018, 0x0015);
const TagKey studyObjectCountKey(0x0020, 0x1208);
const TagKey seriesUidKey(0x0020, 0x000E);
const TagKey seriesNumberKey(0x0020, 0x0011);
const TagKey modalityKey(0x0008, 0x0060);
const TagKey seriesDescriptionKey(0x0008, 0x103E);
const TagKey seriesDateKey(0x0008, 0x0021);
const TagKey seriesTimeKey(0x0008, 0x0031);
const TagKey seriesObjectCountKey(0x0020, 0x1209);
const TagKey sopInstanceUidKey(0x0008, 0x0018);
const TagKey sopClassUidKey(0x0008, 0x0016);
const TagKey numberOfFramesKey(0x0028, 0x0008);

// The key is written with the dictionary's VR; a key that cannot be written
// is simply missing from the request.
void writeKey(const std::shared_ptr<DicomTagWriter> &writer, const TagKey &key, const QString &value)
{
    // Every value, including the empty return keys, goes to the writer as a text QVariant.
    writer->writeTag(TagEntry(key, QVariant(value), UN, -1));
}

QString textMatch(const TagQuery &query, int field)
{
    const QHash<int, TagQuery::TextCondition> conditions = query.textConditions();
    const auto found = conditions.constFind(field);
    // A field with no condition gives an empty, non-null string, so the key is still sent and
    // matches any value.
    if (found == conditions.constEnd())
        return QLatin1String("");
    const QString &text = found->text;
    // Modes become DICOM wildcards: StartsWith "Smi" gives "Smi*", Contains gives "*Smi*",
    // EndsWith gives "*Smi"; any other mode sends the text unchanged.
    switch (found->mode) {
    case TagQuery::StartsWith:
        return text + QLatin1Char('*');
    case TagQuery::Contains:
        return QLatin1Char('*') + text + QLatin1Char('*');
    case TagQuery::EndsWith:
        return QLatin1Char('*') + text;
    default:
        return text;
    }
}

bool isLowerBound(int mode)
{
    // After and NotBefore give a range start; Before and NotAfter give a range end.
    return mode == TagQuery::After || mode == TagQuery::NotBefore;
}

bool isUpperBound(int mode)
{
    return mode == TagQuery::Before || mode == TagQuery::NotAfter;
}

// The first day a lower bound lets through, the last day an upper bound does.
QDate firstDay(const TagQuery::DateCondition &condition)
{
    // After excludes its own day, so After day D starts the range at D + 1, while NotBefore starts
    // at D itself.
    return condition.mode == TagQuery::After ? condition.date.addDays(1) : condition.date;
}

QDate lastDay(const TagQuery::DateCondition &condition)
{
    // Before day D ends the range at D - 1; NotAfter ends it at D.
    return condition.mode == TagQuery::Before ? condition.date.addDays(-1) : condition.date;
}

QString dateRange(const TagQuery &query, int field)
{
    // A field may hold several date conditions; only one, or a matching pair, can be written as a
    // range.
    const QList<TagQuery::DateCondition> conditions = query.dateConditions().values(field);
    for (const TagQuery::DateCondition &condition : conditions) {
        // A range cannot be written around a date that is not one.
        if (!condition.date.isValid())
            return QLatin1String("");
    }
    const QString dash = QStringLiteral("-");
    if (conditions.size() == 1) {
        const TagQuery::DateCondition &condition = conditions.first();
        switch (condition.mode) {
        case TagQuery::Same:
            // Same gives a one-day closed range "D-D".
            return formatDate(condition.date) + dash + formatDate(condition.date);
        case TagQuery::Before:
        case TagQuery::NotAfter:
            // Only the end is written, giving an open-start range such as "-D".
            return dash + formatDate(lastDay(condition));
        case TagQuery::After:
        case TagQuery::NotBefore:
            // Only the start is written, giving an open-end range such as "D-".
            return formatDate(firstDay(condition)) + dash;
        default:
            return QLatin1String("");
        }
    }
    if (conditions.size() == 2) {
        const TagQuery::DateCondition &a = conditions.at(0);
        const TagQuery::DateCondition &b = conditions.at(1);
        // Two conditions form a closed range only when one is a lower bound and the other an upper
        // bound, in either order; After D1 with NotAfter D2 gives "(D1 + 1)-D2".
        if (isLowerBound(a.mode) && isUpperBound(b.mode))
            return formatDate(firstDay(a)) + dash + formatDate(lastDay(b));
        if (isLowerBound(b.mode) && isUpperBound(a.mode))
            return formatDate(firstDay(b)) + dash + formatDate(lastDay(a));
    }
    // Any other combination, such as three conditions or two lower bounds, sends an empty value
    // and so no date restriction.
    return QLatin1String("");
}

QString valueList(const TagQuery &query, int field)
{
    const QHash<int, TagQuery::ListCondition> conditions = query.listConditions();
    const auto found = conditions.constFind(field);
    // Only ListEquals and ContainsAny can be expressed; other modes leave the key empty.
    if (found == conditions.constEnd()
        || (found->mode != TagQuery::ListEquals && found->mode != TagQuery::ContainsAny))
        return QLatin1String("");
    // Values CT and MR become "CT\MR", with backslash as the DICOM multi-value separator.
    return found->values.join(QLatin1Char('\\'));
}

// A UID from a response, or an empty text when there is none to use.
QString responseUid(const DicomTagReader &reader, const TagKey &key)
{
    const TagLookupResult found = reader.find(key);
    if (!found.found)
        return QString();
    // Trimmed, so a value made only of whitespace counts as empty and the record readers reject
    // it.
    return toText(found.value, QString()).trimmed();
}

int responseCount(const DicomTagReader &reader, const TagKey &key)
{
    const TagLookupResult found = reader.find(key);
    // A missing tag reads as 0; otherwise toInt receives 0 as its default.
    return found.found ? toInt(found.value, 0) : 0;
}

} // namespace

CFindNetworkTask::CFindNetworkTask(std::shared_ptr<ScuConnection> connection)
    : NetworkTask(std::move(connection))
{
}

const char *CFindNetworkTask::sopClassUid()
{
    return findModel;
}

NetworkResult CFindNetworkTask::findStudies(const TagQuery &query, QVector<StudyListRecord> &records,
                                            MethodController *controller)
{
    // The lambda captures records by reference and returns true for each record; that true is what
    // readStudyRecord passes back for every response.
    return findStudies(
        query,
        [&records](const StudyListRecord &record) {
            records.append(record);
            return true;
        },
        controller);
}

NetworkResult CFindNetworkTask::findSeries(const QString &studyInstanceUid, QVector<SeriesListRecord> &records,
                                           MethodController *controller)
{
    return findSeries(
        studyInstanceUid,
        [&records](const SeriesListRecord &record) {
            records.append(record);
            return true;
        },
        controller);
}

NetworkResult CFindNetworkTask::findImages(const QString &studyInstanceUid, const QString &seriesInstanceUid,
                                           QVector<ObjectListRecord> &records, MethodController *controller)
{
    return findImages(
        studyInstanceUid, seriesInstanceUid,
        [&records](const ObjectListRecord &record) {
            records.append(record);
            return true;
        },
        controller);
}

void CFindNetworkTask::studyIdentifier(const std::shared_ptr<DicomTagWriter> &writer, const TagQuery &query) const
{
    if (!writer)
        return;
    const QString empty = QLatin1String("");
    // Without a connection the character set key is still sent, with an empty value.
    const QString characterSet = connection() ? connection()->parameters.characterSet() : empty;
    writeKey(writer, queryLevelKey, QStringLiteral("STUDY"));
    // A null character set becomes the empty string, so the key always carries a non-null text
    // value.
    writeKey(writer, specificCharacterSetKey, characterSet.isNull() ? empty : characterSet);
    writeKey(writer, patientNameKey, textMatch(query, TagQuery::PatientNameField));
    writeKey(writer, patientIdKey, textMatch(query, TagQuery::PatientIdField));
    writeKey(writer, birthDateKey, dateRange(query, TagQuery::BirthDateField));
    // These empty values ask the peer to return the attributes without restricting on them.
    writeKey(writer, sexKey, empty);
    writeKey(writer, patientAgeKey, empty);
    writeKey(writer, studyUidKey, textMatch(query, TagQuery::StudyUidField));
    writeKey(writer, studyDescriptionKey, textMatch(query, TagQuery::DescriptionField));
    writeKey(writer, accessionNumberKey, textMatch(query, TagQuery::AccessionNumberField));
    writeKey(writer, studyDateKey, dateRange(query, TagQuery::StudyDateField));
    writeKey(writer, studyTimeKey, empty);
    writeKey(writer, institutionNameKey, empty);
    writeKey(writer, modalitiesKey, valueList(query, TagQuery::ModalitiesField));
    writeKey(writer, bodyPartKey, valueList(query, TagQuery::BodyPartsField));
    writeKey(writer, studyObjectCountKey, empty);
}

void CFindNetworkTask::seriesIdentifier(const std::shared_ptr<DicomTagWriter> &writer,
                                        const QString &studyInstanceUid)
{
    if (!writer)
        return;
    const QString empty = QLatin1String("");
    writeKey(writer, queryLevelKey, QStringLiteral("SERIES"));
    writeKey(writer, studyUidKey, studyInstanceUid);
    // The study UID confines the query to one study, and every series attribute goes as an empty
    // return key.
    for (const TagKey &key : {seriesUidKey, seriesNumberKey, modalityKey, seriesDescriptionKey, seriesDateKey,
                              seriesTimeKey, bodyPartKey, seriesObjectCountKey})
        writeKey(writer, key, empty);
}

void CFindNetworkTask::imageIdentifier(const std::shared_ptr<DicomTagWriter> &writer,
                                       const QString &studyInstanceUid,
                                       const QString &seriesInstanceUid)
{
    if (!writer)
        return;
    const QString empty = QLatin1String("");
    writeKey(writer, queryLevelKey, QStringLiteral("IMAGE"));
    writeKey(writer, studyUidKey, studyInstanceUid);
    writeKey(writer, seriesUidKey, seriesInstanceUid);
    // Study and series UIDs confine the query to one series; the instance attributes are requested
    // as empty return keys.
    for (const TagKey &key : {sopInstanceUidKey, sopClassUidKey, numberOfFramesKey})
        writeKey(writer, key, empty);
}

bool CFindNetworkTask::readStudyRecord(const DicomTagReader &reader, const StudyFilter &filter)
{
    StudyListRecord record;
    record.studyInstanceUid = responseUid(reader, studyUidKey);
    // A response without a usable UID is logged and rejected before the filter is called.
    if (record.studyInstanceUid.isEmpty()) {
        logError(__FILE__, __LINE__, QStringLiteral("StudyInstanceUID is absent"));
        return false;
    }
    record.patient = PatientInfo::read(reader);
    record.study = StudyInfo::read(reader);
    // An absent tag gives an empty string, which KeepEmptyParts splits into one empty entry rather
    // than an empty list.
    record.modalities = reader.readTagString(modalitiesKey, QLatin1String(""))
                            .split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    record.objectCount = responseCount(reader, studyObjectCountKey);
    // With no filter the result is false; otherwise the filter's result is returned.
    return filter && filter(record);
}

bool CFindNetworkTask::readSeriesRecord(const DicomTagReader &reader, const SeriesFilter &filter)
{
    SeriesListRecord record;
    record.seriesInstanceUid = responseUid(reader, seriesUidKey);
    if (record.seriesInstanceUid.isEmpty()) {
        // Same UID rule as study records: logged, and the filter is never called.
        logError(__FILE__, __LINE__, QStringLiteral("SeriesInstanceUID is absent"));
        return false;
    }
    record.series = SeriesInfo::read(reader);
    record.objectCount = responseCount(reader, seriesObjectCountKey);
    return filter && filter(record);
}

bool CFindNetworkTask::readObjectRecord(const DicomTagReader &reader, const ObjectFilter &filter)
{
    ObjectListRecord record;
    record.sopInstanceUid = responseUid(reader, sopInstanceUidKey);
    if (record.sopInstanceUid.isEmpty()) {
        logError(__FILE__, __LINE__, QStringLiteral("SOPInstanceUID is absent"));
        return false;
    }
    record.sopClassUid = reader.readTagString(sopClassUidKey).trimmed();
    // A missing frame count reads as 0.
    record.numberOfFrames = responseCount(reader, numberOfFramesKey);
    return filter && filter(record);
}

} // namespace Dicom
} // namespace Tessal
