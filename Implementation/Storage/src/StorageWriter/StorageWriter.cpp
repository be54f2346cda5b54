/*
 * Stores DICOM studies as database rows and places their files in the storage tree. The public
 * calls wrap storeStudyPlacing, which finds or inserts the study row and hands each series to
 * storeSeriesPlacing; that finds or inserts the series row and passes the new objects to
 * storeObjects, which inserts object and frame rows and places each file. One PlacedFiles per call
 * records the files placed: the committing calls run their work in
 * WriteTransaction::runUntilStored under per-study lock names, call beginAttempt at the start of
 * each attempt, and call removeUnclaimed after the commit; every call removes all its files when
 * it fails. storeSeriesList falls back to one transaction per object when the database refuses the
 * batch.
 */
#include "StorageWriter/StorageWriter.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/WriteTransaction.h"
#include "StorageDatabase/ObjectTable.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageDatabase/StudyTable.h"
#include "StorageFiles/StorageFolders.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/PlacedFiles.h"
#include "Threading/MethodController.h"

#include <QDateTime>

#include <algorithm>
#include <set>

namespace Nimbra::Storage::Writer {

namespace {

// A stop comes back as Failure and counts as failed alongside any error result, so callers undo
// their placed files for both.
bool failed(const Result &result)
{
    return result.kind == Result::Failure || result.isError();
}

void sortByInstanceNumber(ObjectList &objects)
{
    // Stable, so objects whose instance numbers are equal keep the order the series listed them
    // in.
    std::stable_sort(objects.begin(), objects.end(),
                     [](const std::shared_ptr<Tessal::Dicom::Object> &a,
                        const std::shared_ptr<Tessal::Dicom::Object> &b) {
                         return a->instanceNumber() < b->instanceNumber();
                     });
}

// Only keys of current are visited: a key missing from stored is added, a differing count is
// changed, and an equal count or a key found only in stored is not reported. Example: current
// {A:3, B:2} against stored {A:3, B:1, C:4} gives no additions and changed [(B, 2)].
template <typename Key>
void compareCounts(const QHash<Key, int> &current, const QHash<Key, int> &stored, QVector<QPair<Key, int>> &added,
                   QVector<QPair<Key, int>> &changed)
{
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        const auto found = stored.constFind(it.key());
        if (found == stored.constEnd())
            added.append({it.key(), it.value()});
        else if (found.value() != it.value())
            changed.append({it.key(), it.value()});
    }
}

// Turns the int-keyed pairs that compareCounts yields for object types into the ObjectType pairs
// updateSeries takes.
Database::ObjectTypeCounts typed(const QVector<QPair<int, int>> &counts)
{
    Database::ObjectTypeCounts result;
    for (const QPair<int, int> &count : counts)
        result.append({ObjectType(count.first), count.second});
    return result;
}

// Objects of the series, numbered ones after those without a number.
Result storeObjects(QSqlDatabase &db, int userId, int seriesId, const StudyLocation &location, const QString &seriesUid,
                    const ObjectList &objects, int *imageCount, Tessal::MethodController *controller,
                    PlacedFiles &placed)
{
    // The stop is checked before each object, so a stop leaves earlier rows and files in place for
    // the caller to roll back and remove.
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objects) {
        if (Tessal::MethodController::isStopped(controller))
            return Result::failure();
        qint64 objectId = -1;
        const Result inserted = Database::insertObject(db, *object, userId, seriesId, &objectId);
        if (inserted.isError())
            return inserted;
        // The file is placed only after its row was inserted, so an object whose insert fails
        // places nothing.
        if (!placed.place(object, location.storageFolder, seriesUid))
            return Result::internalError("failed to add file into storage");
        // Only image objects get frame rows, one for each frame under the object's new id, and
        // imageCount counts frames: an image of 3 frames adds 3 rows and raises it by 3.
        if (const auto *image = dynamic_cast<const DicomImageObject *>(object.get())) {
            const int frames = image->frameCount();
            for (int frame = 0; frame < frames; ++frame) {
                const Result result = Database::insertImage(db, *image, frame, objectId);
                if (result.isError())
                    return result;
            }
            *imageCount += frames;
        }
    }
    return Result();
}

// Returns Created when the series row was inserted here and Ok when it existed, and fills
// storedObjects with the objects actually inserted, sorted by instance number.
Result storeSeriesPlacing(DatabaseConnection &connection, int userId, const QString &studyUid,
                          const StudyLocation &location, DicomSeries &series, ObjectList *storedObjects,
                          int *imageCount, Tessal::MethodController *controller, PlacedFiles &placed)
{
    QSqlDatabase db = connection.database(false);
    const QString seriesUid = series.uid();
    std::shared_ptr<DicomSeries> stored;
    const Result lookup = Database::loadSeriesWithImages(db, userId, seriesUid, stored);
    // NotFound is no error here; it selects the branch that inserts the series row.
    if (lookup.kind != Result::NotFound && lookup.isError())
        return lookup;

    ObjectList objects;
    int seriesId = -1;
    Result created = Result();
    if (lookup.kind == Result::NotFound) {
        objects = series.objectList();
        sortByInstanceNumber(objects);
        created = Database::insertSeries(db, series, userId, location.id, &seriesId);
        if (created.isError())
            return created;
    } else {
        // The row's files lie under its own study's folder; objects added
        // here would be placed where no query finds them.
        QString storedStudyUid;
        const Result owner = Database::seriesStudyUid(db, userId, seriesUid, &storedStudyUid);
        if (owner.isError())
            return owner;
        if (storedStudyUid != studyUid)
            return Result::internalError(Errors::databaseIntegrityError(QStringLiteral("series belongs to another study")));
        seriesId = stored->databaseId();
        // Called before the new objects are stored, so files that an earlier attempt placed and
        // the committed row now names are not removed later.
        placed.keepStored(location.storageFolder, seriesUid, stored->objectList());
        objects = stored->newObjects(series.objectList());
        sortByInstanceNumber(objects);
        // Every object is already stored: no row changes, an empty storedObjects and an Ok result.
        if (objects.isEmpty()) {
            if (storedObjects)
                storedObjects->clear();
            return Result();
        }
        // Objects the row has but the caller's series lacks are cloned into it, so the counts
        // compared below and the series given to updateSeries cover stored and new objects
        // together; complete() runs only when something was added.
        bool added = false;
        for (const std::shared_ptr<Tessal::Dicom::Object> &missing : series.newObjects(stored->objectList()))
            added = series.addObject(missing->clone()) || added;
        if (added)
            series.complete();
        Database::SopClassCounts newSopClasses;
        Database::SopClassCounts changedSopClasses;
        // Only counts that are new or changed reach updateSeries; counts the row keeps unchanged
        // are left alone.
        compareCounts(series.sopClassCounts(), stored->sopClassCounts(), newSopClasses, changedSopClasses);
        QVector<QPair<int, int>> newTypes;
        QVector<QPair<int, int>> changedTypes;
        compareCounts(series.objectTypeCounts(), stored->objectTypeCounts(), newTypes, changedTypes);
        const Result updated = Database::updateSeries(db, seriesId, series, newSopClasses, changedSopClasses,
                                                      typed(newTypes), typed(changedTypes));
        if (updated.isError())
            return updated;
    }
    const Result result =
        storeObjects(db, userId, seriesId, location, seriesUid, objects, imageCount, controller, placed);
    if (failed(result))
        return result;
    if (storedObjects)
        *storedObjects = objects;
    // storedObjects is set only after every object was stored; on failure it keeps what the caller
    // passed.
    return lookup.kind == Result::NotFound ? Result::created() : Result();
}

WriteTransaction::Stopped stoppedBy(Tessal::MethodController *controller)
{
    // isStopped is the static overload taking the controller pointer, so the callable is built the
    // same way whether or not a controller was given.
    return [controller]() { return Tessal::MethodController::isStopped(controller); };
}

// Writers of one study take turns instead of making each other's
// transactions fail.
QStringList studyLockNames(int userId, const QStringList &studyUids)
{
    // One name per study, scoped by user: user 7 and study UID "1.2" give "study:7:1.2".
    QStringList names;
    for (const QString &uid : studyUids)
        names.append(QStringLiteral("study:%1:%2").arg(userId).arg(uid));
    return names;
}

QStringList distinctSorted(const std::set<QString> &values)
{
    // std::set is already ordered and free of duplicates, so the list comes out sorted and
    // distinct.
    return QStringList(values.begin(), values.end());
}

// The object whose values the study row takes: the first one added.
QString firstObjectUid(const DicomStudy &study)
{
    for (const std::shared_ptr<Tessal::Dicom::Series> &series : study.seriesList()) {
        const ObjectList objects = series->objectList();
        if (!objects.isEmpty())
            return objects.first()->uid();
    }
    // Empty when no series of the study holds an object.
    return QString();
}

// Returns Created when the study row was inserted here and Ok when it existed, and appends each
// series whose row was created to createdSeries. For a new study the modalities and regions come
// only from seriesList, not from every series of the study.
Result storeStudyPlacing(DatabaseConnection &connection, int userId, DicomStudy &study, const SeriesList &seriesList,
                         SeriesList *createdSeries, Tessal::MethodController *controller, PlacedFiles &placed)
{
    QSqlDatabase db = connection.database(false);
    StudyLocation location;
    const Result lookup = Database::findStudy(db, userId, study.uid(), nullptr, &location);
    const bool newStudy = lookup.kind == Result::NotFound;
    if (newStudy) {
        // The import time and the storage folder are set only for a new row; an existing study
        // keeps the folder findStudy returned in location.
        study.setImportDateTime(QDateTime::currentDateTime());
        location.storageFolder = studyStorageFolder(study.studyInfo().date, study.userId(), study.uid());
        QStringList seriesUids;
        std::set<QString> modalities;
        std::set<QString> regions;
        for (const std::shared_ptr<DicomSeries> &series : seriesList) {
            seriesUids.append(series->uid());
            const Tessal::Dicom::SeriesInfo info = series->seriesInfo();
            if (!info.modality.isEmpty())
                modalities.insert(info.modality);
            if (!info.bodyPart.isEmpty())
                regions.insert(info.bodyPart);
        }
        StudyRecord record = study.studyRecord(seriesUids);
        record.modalities = distinctSorted(modalities);
        record.regions = distinctSorted(regions);
        const Result inserted =
            Database::insertStudy(db, record, location.storageFolder, userId, &location.id, firstObjectUid(study));
        if (inserted.isError())
            return inserted;
    } else if (lookup.isError()) {
        return lookup;
    }

    int objectDelta = 0;
    int imageDelta = 0;
    int seriesDelta = 0;
    // Named when the study's lists no longer fit: its series made them grow.
    QString firstStored;
    for (const std::shared_ptr<DicomSeries> &series : seriesList) {
        if (Tessal::MethodController::isStopped(controller))
            return Result::failure();
        ObjectList stored;
        int images = 0;
        const Result result = storeSeriesPlacing(connection, userId, study.uid(), location, *series, &stored, &images,
                                                 controller, placed);
        if (failed(result))
            return result;
        // Taken from the first series that stored any object, in seriesList order.
        if (firstStored.isEmpty() && !stored.isEmpty())
            firstStored = stored.first()->uid();
        // For a new study, only series whose rows already existed add to the object and frame
        // deltas and seriesDelta never grows; for an existing study every stored object and frame
        // counts, and each created series adds one series.
        if (!newStudy || result.kind == Result::Ok) {
            objectDelta += stored.size();
            imageDelta += images;
        }
        if (!newStudy && result.kind == Result::Created)
            ++seriesDelta;
        if (result.kind == Result::Created && createdSeries)
            createdSeries->append(series);
    }
    // The counters are left alone when no object was stored in this call.
    if (objectDelta != 0) {
        const Result updated =
            Database::updateStudyCounters(db, study.uid(), userId, seriesDelta, objectDelta, imageDelta, firstStored);
        if (updated.isError())
            return updated;
    }
    return newStudy ? Result::created() : Result();
}

} // namespace

StoreOutcome outcomeOf(const Result &result)
{
    // Failure is checked first, so a stop always defers and is never taken as a refusal.
    if (result.kind == Result::Failure)
        return StoreOutcome::Deferred;
    return result.isError() ? StoreOutcome::Refused : StoreOutcome::Stored;
}

Result storeSeries(DatabaseConnection &connection, int userId, const StudyLocation &location, DicomSeries &series,
                   ObjectList *storedObjects, int *imageCount, Tessal::MethodController *controller)
{
    const std::shared_ptr<Tessal::Dicom::Study> study = series.study();
    // Files placed on the caller's transaction: removed here when the store fails, otherwise left
    // for the caller's commit.
    PlacedFiles placed(userId);
    int images = 0;
    // Without a study, an empty study UID is passed on.
    const Result result = storeSeriesPlacing(connection, userId, study ? study->uid() : QString(), location, series,
                                             storedObjects, &images, controller, placed);
    // imageCount rises only when the store succeeded.
    if (failed(result))
        placed.removeAll();
    else if (imageCount)
        *imageCount += images;
    return result;
}

Result storeStudy(DatabaseConnection &connection, int userId, DicomStudy &study, const SeriesList &series,
                  SeriesList *createdSeries, Tessal::MethodController *controller)
{
    PlacedFiles placed(userId);
    const Result result = storeStudyPlacing(connection, userId, study, series, createdSeries, controller, placed);
    if (failed(result))
        placed.removeAll();
    return result;
}

Result storeStudyList(DicomStudyList &list, int userId, QHash<QString, std::shared_ptr<DicomStudy>> *newStudies,
                      QHash<QString, std::shared_ptr<DicomSeries>> *newSeries, Tessal::MethodController *controller)
{
    const QVector<std::shared_ptr<DicomStudy>> studies = list.studies();
    if (studies.isEmpty())
        return Result::internalError("empty study list");
    if (!list.completeAll())
        return Result::internalError("failed to complete imported study list");

    DatabaseConnection connection;
    PlacedFiles placed(userId);
    QHash<QString, std::shared_ptr<DicomStudy>> createdStudies;
    QHash<QString, std::shared_ptr<DicomSeries>> createdSeries;
    QStringList studyUids;
    for (const std::shared_ptr<DicomStudy> &study : studies)
        studyUids.append(study->uid());
    // An import is answered after its store: while the database takes no
    // writes it says so at once, and can be finished again later.
    const WriteTransaction::Stopped importStopped = [controller] {
        // Writes being refused also counts as a stop, so the transaction ends at once instead of
        // waiting.
        return Tessal::MethodController::isStopped(controller) || WriteTransaction::writesRefused();
    };
    // The same PlacedFiles serves every attempt; the created maps are cleared at each start so a
    // rolled-back attempt reports nothing.
    const Result result = WriteTransaction::runUntilStored(connection, [&](QSqlDatabase &) {
        placed.beginAttempt();
        createdStudies.clear();
        createdSeries.clear();
        for (const std::shared_ptr<DicomStudy> &study : studies) {
            if (Tessal::MethodController::isStopped(controller))
                return Result::failure();
            SeriesList seriesList;
            for (const std::shared_ptr<Tessal::Dicom::Series> &series : study->seriesList()) {
                if (auto storage = std::dynamic_pointer_cast<DicomSeries>(series))
                    seriesList.append(storage);
            }
            SeriesList created;
            const Result stored =
                storeStudyPlacing(connection, userId, *study, seriesList, &created, controller, placed);
            if (failed(stored))
                return stored;
            if (stored.kind == Result::Created)
                createdStudies.insert(study->uid(), study);
            for (const std::shared_ptr<DicomSeries> &series : created)
                createdSeries.insert(series->uid(), series);
        }
        return Result();
    }, importStopped, studyLockNames(userId, studyUids));
    if (failed(result)) {
        placed.removeAll();
        // A Failure while the controller still runs did not come from the caller's stop, and is
        // answered as databaseError.
        if (result.kind == Result::Failure && !Tessal::MethodController::isStopped(controller))
            return Result::internalError(Errors::databaseError());
        return result;
    }
    // After the commit only the files no committed row claimed are removed.
    placed.removeUnclaimed();
    // The created rows reach the caller's maps only after the commit, added to what they already
    // hold.
    if (newStudies)
        newStudies->insert(createdStudies);
    if (newSeries)
        newSeries->insert(createdSeries);
    list.setStored();
    return Result();
}

Result storeSeriesInTransaction(DatabaseConnection &connection, DicomStudy &study, const SeriesList &series,
                                Tessal::MethodController *controller)
{
    if (series.isEmpty())
        return Result::internalError("empty series list");
    // Uses the study's own user id and the caller's connection, through storeStudy.
    return storeStudy(connection, study.userId(), study, series, nullptr, controller);
}

namespace {

Result storeSeriesTogether(DicomStudy &study, const SeriesList &series, Tessal::MethodController *controller)
{
    DatabaseConnection connection;
    PlacedFiles placed(study.userId());
    const Result result = WriteTransaction::runUntilStored(
        connection,
        [&](QSqlDatabase &) {
            // Each attempt restarts the record of placed files, so a rerun finds the files of the
            // one before in place.
            placed.beginAttempt();
            return storeStudyPlacing(connection, study.userId(), study, series, nullptr, controller, placed);
        },
        stoppedBy(controller), studyLockNames(study.userId(), {study.uid()}));
    if (failed(result)) {
        placed.removeAll();
        return result;
    }
    placed.removeUnclaimed();
    // The series are marked stored only after the commit.
    for (const std::shared_ptr<DicomSeries> &item : series)
        item->setStored(true);
    return result;
}

// An object of the caller's series, with the UID of its series.
struct SeriesObject
{
    QString seriesUid;
    std::shared_ptr<Tessal::Dicom::Object> object;
};

// The caller's objects, before a store adds those of the stored rows to the
// series it extends.
QVector<SeriesObject> objectsOf(const SeriesList &series)
{
    QVector<SeriesObject> objects;
    for (const std::shared_ptr<DicomSeries> &item : series) {
        for (const std::shared_ptr<Tessal::Dicom::Object> &object : item->objectList())
            objects.append({item->uid(), object});
    }
    return objects;
}

// Each object in a transaction of its own, so that one the database refuses
// keeps no other out. Ends at a stop, with what was stored kept.
Result storeObjectsApart(DicomStudy &study, const QVector<SeriesObject> &objects,
                         Tessal::MethodController *controller, RefusedObjects *refused)
{
    Result lastRefusal;
    bool anyStored = false;
    for (const SeriesObject &item : objects) {
        // A fresh study built from the caller's study record, holding a clone of one object, so
        // the caller's series are left untouched.
        const std::shared_ptr<DicomStudy> single = DicomStudy::create(study.userId(), study.studyRecord());
        AddFileResult added;
        if (!single->addObject(item.object->clone(), Tessal::Dicom::ObjectTags(), item.seriesUid, added)
            || !single->completeSeries())
            return Result::internalError("failed to copy series");
        const Result result = storeSeriesTogether(*single, {added.series}, controller);
        switch (outcomeOf(result)) {
        case StoreOutcome::Deferred:
            // A stop ends the loop at once; objects stored before it stay committed.
            return result;
        case StoreOutcome::Refused:
            // The refused object is listed with the result body as the reason, and the loop goes
            // on.
            refused->append({item.object->uid(), QString::fromUtf8(result.body)});
            lastRefusal = result;
            break;
        case StoreOutcome::Stored:
            anyStored = true;
            if (!study.importDateTime().isValid())
                study.setImportDateTime(single->importDateTime());
            break;
        }
    }
    // Ok when any object was stored, else the last refusal: with three objects and only the second
    // refused, one refusal is listed and Ok returned.
    return anyStored ? Result() : lastRefusal;
}

} // namespace

Result storeSeriesList(DicomStudy &study, const SeriesList &series, Tessal::MethodController *controller,
                       RefusedObjects *refused)
{
    if (series.isEmpty())
        return Result::internalError("empty series list");
    // Collected before the store together, which may clone stored objects into the caller's
    // series.
    const QVector<SeriesObject> objects = objectsOf(series);
    const Result result = storeSeriesTogether(study, series, controller);
    // Stored and Deferred results are returned as they are; only a refusal leads to the fallback.
    if (outcomeOf(result) != StoreOutcome::Refused)
        return result;
    RefusedObjects dropped;
    Result outcome = result;
    if (objects.size() > 1) {
        outcome = storeObjectsApart(study, objects, controller, &dropped);
        // The caller's series are marked stored only when at least one object went in.
        if (outcomeOf(outcome) == StoreOutcome::Stored) {
            for (const std::shared_ptr<DicomSeries> &item : series)
                item->setStored(true);
        }
    } else {
        // Refused alone, the one object is the one refused.
        for (const SeriesObject &item : objects)
            dropped.append({item.object->uid(), QString::fromUtf8(result.body)});
    }
    if (refused)
        *refused += dropped;
    return outcome;
}

} // namespace Nimbra::Storage::Writer
