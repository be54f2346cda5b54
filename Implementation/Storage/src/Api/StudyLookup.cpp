/*
 * Answers the study lookups of the storage API by asking each data source of the request in turn:
 * remote study contexts, the session's running imports and the user's stored studies in the
 * database. Each per-source helper returns a SourceAnswer; an empty one lets the loop go on to the
 * next source, and a filled one ends the whole lookup with that Result. findSeries gathers one
 * SourceStudyEntry from every source that holds the study, while findObjects stops at the first
 * remote or import source that yields objects and only then turns to storage. Study lists put
 * imported studies first and leave out stored studies with the same Study Instance UID.
 */
#include "Api/StudyLookup.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/TagQuery.h"
#include "Errors/StorageErrors.h"
#include "Http/HttpRequestController.h"
#include "Import/ImportContext.h"
#include "Remote/RemoteStudyContext.h"
#include "Sessions/StorageEventQueue.h"
#include "Sessions/DataSourceUserId.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageDatabase/StudyListQuery.h"
#include "StorageDatabase/StudyTable.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

#include <QSet>

#include <optional>

namespace Nimbra::Storage {

namespace {

// What one source of a lookup decided: nothing (the next source is asked)
// or the answer.
using SourceAnswer = std::optional<Result>;

// Each object becomes {"uid", "class"} in the order given, the same shape remoteObjects builds
// from its records, so callers of findObjects see one format whatever the source.
QJsonArray objectsJson(const QVector<std::shared_ptr<Tessal::Dicom::Object>> &objects)
{
    QJsonArray array;
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objects)
        array.append(QJsonObject{{QStringLiteral("uid"), object->uid()}, {QStringLiteral("class"), object->sopClassUid()}});
    return array;
}

// The anonymization is the session's for this study and this import's data source, so the same
// study may look different when it comes from another source; the "source" key lets the client
// tell them apart.
QJsonObject importedStudyJson(const Session &session, const ImportContext &import, const DicomStudy &study)
{
    const DataSource source = import.dataSource();
    QJsonObject json = study.toJson(session.studyAnonymization(study.uid(), source));
    json.insert(QStringLiteral("source"), source.toJson());
    return json;
}

// Studies are appended in import order, then in each import's order; nothing here drops
// duplicates, and findStudies only compares stored studies against what is appended here.
void appendImportedStudies(const Session &session, const Tessal::Dicom::TagQuery &filter, QJsonArray &studies)
{
    for (const std::shared_ptr<ImportContext> &import : importContextsOfSession(session)) {
        for (const std::shared_ptr<DicomStudy> &study : import->findStudies(filter))
            studies.append(importedStudyJson(session, *import, *study));
    }
}

// The first import of the session that knows the UID wins; nullopt sends findStudy on to the
// database.
std::optional<QJsonObject> importedStudy(const Session &session, const QString &studyUid)
{
    for (const std::shared_ptr<ImportContext> &import : importContextsOfSession(session)) {
        if (const std::shared_ptr<DicomStudy> study = import->findStudy(studyUid))
            return importedStudyJson(session, *import, *study);
    }
    return std::nullopt;
}

// An import that does not hold the study is passed over; one whose study
// went missing meanwhile leaves "studyNotFound" pending.
SourceAnswer importSeries(const Session &session, const DataSource &source, const QString &studyUid,
                          const DataSourceList &search, QVector<SourceStudyEntry> &entries, Result &pending)
{
    // An id that names no import passes this source over instead of failing the lookup.
    const std::shared_ptr<ImportContext> import = ImportContext::find(source.id());
    if (!import)
        return std::nullopt;
    // Another session's import ends the whole lookup as forbidden, not just this source.
    if (import->sessionId() != session.id())
        return Result::forbidden("foreign user import context");
    // The request's event queue id goes along with the series query; an empty list means this
    // import does not hold the study.
    const QVector<std::shared_ptr<DicomSeries>> series = import->findStudySeries(studyUid, search.eventQueue());
    if (series.isEmpty())
        return std::nullopt;
    // The study is looked up after its series, and between the two calls it may have left the
    // import.
    const std::shared_ptr<DicomStudy> study = import->findStudy(studyUid);
    if (!study) {
        // Kept as pending rather than returned, because a later source may still hold the study;
        // findSeries reports it only when no source adds an entry.
        pending = Result::notFound(studyNotFoundError());
        return std::nullopt;
    }
    SourceStudyEntry entry;
    entry.dataSource = source;
    entry.study = study->studyRecord();
    for (const std::shared_ptr<DicomSeries> &one : series)
        entry.series.append(one->seriesRecord());
    // Events follow only while the import still runs; a finished import is marked as sending no
    // more changes.
    entry.eventsFollow = search.hasEventQueue() && !import->isFinished();
    entries.append(entry);
    return std::nullopt;
}

// Unlike importSeries, a hit here ends findObjects: the answer is a success Result, and objects,
// source and eventsFollow are written only in that case.
SourceAnswer importObjects(const Session &session, const DataSource &candidate, const QString &studyUid,
                           const QString &seriesUid, const DataSourceList &search, DataSource &source,
                           QJsonArray &objects, bool &eventsFollow)
{
    const std::shared_ptr<ImportContext> import = ImportContext::find(candidate.id());
    if (!import)
        return std::nullopt;
    if (import->sessionId() != session.id())
        return Result::forbidden("foreign session import context");
    const QVector<std::shared_ptr<Tessal::Dicom::Object>> found =
        import->findObjects(studyUid, seriesUid, search.eventQueue());
    if (found.isEmpty())
        return std::nullopt;
    objects = objectsJson(found);
    // The source reported is the import's own data source, not the candidate from the request.
    source = import->dataSource();
    eventsFollow = search.hasEventQueue() && !import->isFinished();
    return Result();
}

SourceAnswer remoteSeries(const Session &session, const DataSource &source, const QString &studyUid,
                          const DataSourceList &search, QVector<SourceStudyEntry> &entries)
{
    const std::shared_ptr<RemoteStudyContext> context = RemoteStudyContext::find(source.id());
    if (!context)
        return std::nullopt;
    const std::shared_ptr<DicomStudy> study = context->study();
    // A remote study context holds a single study, so a different UID is a bad request rather than
    // a miss.
    if (study->uid() != studyUid)
        return Result::badRequest("invalid context study uid");
    if (!session.canAccessStudy(studyUid, source, context.get()))
        return Result::forbidden("foreign user remote study context");
    // A queue id that finds no queue leaves queue null, so eventsFollow stays false; with a queue
    // found, the series list is fetched with it.
    const std::shared_ptr<EventQueue> queue = search.hasEventQueue() ? findEventQueue(search.eventQueue()) : nullptr;
    SourceStudyEntry entry;
    entry.dataSource = source;
    entry.study = study->studyRecord();
    const AnonymizationFlags flags = session.studyAnonymization(studyUid, source);
    for (const std::shared_ptr<DicomSeries> &series : context->seriesList(queue, flags))
        entry.series.append(series->seriesRecord());
    // Unlike imports, following depends only on finding the queue, not on the context's state.
    entry.eventsFollow = bool(queue);
    entries.append(entry);
    return std::nullopt;
}

// A remote study context that exists ends the lookup, with or without
// objects.
SourceAnswer remoteObjects(const Session &session, const DataSource &candidate, const QString &studyUid,
                           const QString &seriesUid, const DataSourceList &search, DataSource &source,
                           QJsonArray &objects, bool &eventsFollow, HttpRequestController *controller)
{
    const std::shared_ptr<RemoteStudyContext> context = RemoteStudyContext::find(candidate.id());
    if (!context)
        return std::nullopt;
    const QString contextStudyUid = context->study()->uid();
    // Access is judged by the context's own study, and only afterwards is that study compared with
    // the requested UID.
    if (!session.canAccessStudy(contextStudyUid, candidate, context.get()))
        return Result::forbidden("foreign user remote study context");
    if (contextStudyUid != studyUid)
        return Result::badRequest("invalid study uid");
    Tessal::Dicom::NetworkResult network;
    // The request's method controller, when there is a controller, goes to the object query; with
    // no records, a failed network result is reported in preference to the plain "no objects
    // found".
    const QVector<ObjectRecord> records =
        context->objectRecords(seriesUid, network, controller ? controller->methodController() : nullptr);
    if (records.isEmpty()) {
        if (!network.isSuccess())
            return Result::internalError(networkResultError(network));
        return Result::internalError("no objects found");
    }
    for (const ObjectRecord &record : records)
        objects.append(QJsonObject{{QStringLiteral("uid"), record.sopInstanceUid},
                                   {QStringLiteral("class"), record.sopClassUid}});
    source = candidate;
    // Any event queue named in the request counts as followed, even though the queue is not looked
    // up here.
    eventsFollow = search.hasEventQueue();
    return Result();
}


int storageUserId(const DataSource &source)
{
    return dataSourceUserId(source, nullptr);
}

// The stored study and its series, read on one connection.
Result storedSeries(const DataSource &source, const QString &studyUid, SourceStudyEntry &entry)
{
    // An invalid database handle is reported as a database error before any query runs.
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    StudyRecord study;
    // A failed study lookup (for example, not found) returns before entry is touched; a failure
    // reading the series is returned after entry.study is set, and findSeries then does not append
    // the entry.
    Result result = Database::findStudy(db, storageUserId(source), studyUid, &study);
    if (result.isError())
        return result;
    entry.study = study;
    entry.dataSource = source;
    return Database::studySeriesRecords(db, storageUserId(source), studyUid, &entry.series);
}

// The objects of a stored series of the named study; a series of another
// study of the same user is not one of its series.
Result storedObjects(const DataSource &source, const QString &studyUid, const QString &seriesUid,
                     QJsonArray &objects)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    // The same storage user id is used for every query below.
    const int userId = storageUserId(source);
    Result result = Database::findStudy(db, userId, studyUid, nullptr);
    if (result.isError())
        return result;
    QString seriesStudy;
    // The series is looked up by user and UID alone, so its study UID must be compared: a series
    // UID of another study of the same user yields "no objects found" instead of that study's
    // objects.
    result = Database::seriesStudyUid(db, userId, seriesUid, &seriesStudy);
    if (result.isError())
        return result;
    if (seriesStudy != studyUid)
        return Result::notFound("no objects found");
    std::shared_ptr<DicomSeries> series;
    // loadSeriesObjects fills series; it is dereferenced only after a result without error.
    result = Database::loadSeriesObjects(db, userId, seriesUid, series);
    if (result.isError())
        return result;
    objects = objectsJson(series->objectList());
    return Result();
}

} // namespace

DataSourceList searchDataSources(const Session &session, const DataSourceList &sources)
{
    // The list is returned unchanged when it names sources, or when the session has no user (id 0
    // or below); otherwise it becomes a copy with the user's storage added as its only source.
    if (!sources.sources().isEmpty() || session.userId() <= 0)
        return sources;
    DataSourceList search(sources);
    search.addSource(DataSource(session.userId()));
    return search;
}

QJsonObject sourceStudyJson(const Session &session, const StudyInfo &study, const DataSource &source)
{
    QJsonObject json = study.toJson(session.studyAnonymization(study.studyUid, source).study);
    json.insert(QStringLiteral("source"), source.toJson());
    return json;
}

Result findStudies(const UserSession &session, const Tessal::Dicom::TagQuery &filter, const QTimeZone &zone,
                   QJsonArray &studies)
{
    // Imports go first so that their UIDs can be collected; a stored study with one of these UIDs
    // is left out below.
    appendImportedStudies(session, filter, studies);
    QSet<QString> listed;
    for (const QJsonValue &study : qAsConst(studies))
        listed.insert(study.toObject().value(QStringLiteral("uid")).toString());

    QVector<StudyRecord> stored;
    const Result result = Database::filterStudies(session.userId(), filter, zone, &stored);
    // On error the array keeps the imports already appended; handleFindStudies then returns only
    // the error.
    if (result.isError())
        return result;
    const DataSource source(session.userId());
    for (const StudyRecord &study : qAsConst(stored)) {
        if (!listed.contains(study.studyUid))
            studies.append(sourceStudyJson(session, study, source));
    }
    return result;
}

Result findStudy(const UserSession &session, const QString &studyUid)
{
    // Imports are asked before the database, so a study that is both imported and stored is
    // answered as imported, as in findStudies.
    if (const std::optional<QJsonObject> imported = importedStudy(session, studyUid))
        return Result::ok(*imported);
    StudyRecord study;
    const Result result = Database::findUserStudy(session.userId(), studyUid, &study);
    if (result.isError())
        return result;
    return Result::ok(sourceStudyJson(session, study, DataSource(session.userId())));
}

Result findSeries(const Session &session, const QString &studyUid, const DataSourceList &sources,
                  QVector<SourceStudyEntry> &entries)
{
    // An empty request list means the user's storage only; with no user and no sources the loop
    // does not run and the result is not found.
    const DataSourceList search = searchDataSources(session, sources);
    // pending holds the outcome of the last source that found nothing or failed softly, and a
    // later storage source overwrites it. It counts only when no entry was added.
    Result pending;
    for (const DataSource &source : search.sources()) {
        SourceAnswer answer;
        // Sources are dispatched by name; an unknown name stops the lookup as a bad request, even
        // after other sources have added entries.
        if (source.name() == RemoteStudyContext::dataSourceType()) {
            answer = remoteSeries(session, source, studyUid, search, entries);
        } else if (source.name() == receiverDataSourceType()) {
            answer = importSeries(session, source, studyUid, search, entries, pending);
        } else if (source.name() == DataSource::storageName()) {
            // Access refused to storage ends the lookup, whereas a storage miss only becomes
            // pending.
            if (!session.canAccessStudy(studyUid, source, nullptr))
                return Result::forbidden("foreign user study");
            SourceStudyEntry entry;
            pending = storedSeries(source, studyUid, entry);
            if (!pending.isError())
                entries.append(entry);
        } else {
            return Result::badRequest("unknown data source type");
        }
        // Only remoteSeries and importSeries fill answer, and only with an error that ends the
        // lookup.
        if (answer)
            return *answer;
    }
    // Any entry makes the lookup succeed, even with an error pending. For example, if storage
    // misses (pending is not found) but an import holds the study, there is one entry and the
    // result is success.
    if (!entries.isEmpty())
        return Result();
    return pending.isError() ? pending : Result::notFound(studyNotFoundError());
}

Result findObjects(const Session &session, const QString &studyUid, const QString &seriesUid,
                   const DataSourceList &sources, DataSource &source, QJsonArray &objects, bool &eventsFollow,
                   HttpRequestController *controller)
{
    // Reset first, so every miss or error reports false.
    eventsFollow = false;
    const DataSourceList search = searchDataSources(session, sources);
    // First pass: remote and import sources in request order. Storage is left for the second pass,
    // and unknown names are skipped rather than rejected.
    for (const DataSource &candidate : search.sources()) {
        SourceAnswer answer;
        if (candidate.name() == RemoteStudyContext::dataSourceType())
            answer = remoteObjects(session, candidate, studyUid, seriesUid, search, source, objects, eventsFollow,
                                   controller);
        else if (candidate.name() == receiverDataSourceType())
            answer = importObjects(session, candidate, studyUid, seriesUid, search, source, objects, eventsFollow);
        if (answer)
            return *answer;
    }
    // Second pass: only the first storage source is used, and its result, success or error, is
    // final.
    for (const DataSource &candidate : search.sources()) {
        if (candidate.name() != DataSource::storageName())
            continue;
        if (!session.canAccessStudy(studyUid, candidate, nullptr))
            return Result::forbidden("foreign user study");
        const Result result = storedObjects(candidate, studyUid, seriesUid, objects);
        // source is set only when objects were read.
        if (!result.isError())
            source = candidate;
        return result;
    }
    // Reached when no remote or import source had the objects and the list holds no storage
    // source.
    return Result::notFound("no objects found");
}

// The first entry wins for each series UID. With entries A (s1, s2) and B (s2, s3), the result is
// s1, s2 (both from A), then s3.
QJsonArray mergedSeriesJson(const QVector<SourceStudyEntry> &entries)
{
    QJsonArray merged;
    QSet<QString> written;
    for (const SourceStudyEntry &entry : entries) {
        for (const SeriesRecord &series : entry.series) {
            if (written.contains(series.seriesUid))
                continue;
            written.insert(series.seriesUid);
            merged.append(series.toJson());
        }
    }
    return merged;
}

} // namespace Nimbra::Storage
