/*
 * Storage study model: the base study plus a user id, an import time guarded by the study mutex,
 * and an atomic maximum Series Number that starts at -1. Series reach it three ways:
 * findOrCreateSeries and addObject create DicomSeries with database id -1 under the study mutex,
 * while seriesForRecord updates or adds one from a stored row. Signals such as seriesAdded and
 * emitObjectAdded go out only after that mutex is released. Counts and records are computed over a
 * snapshot of the series list, each series reporting its own counters.
 */
#include "StorageModel/DicomStudy.h"

#include "Dicom/Model/ModelLock.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudyList.h"

namespace Nimbra::Storage {

using Tessal::Dicom::lockIfAny;

DicomStudy::DicomStudy(int userId, const QString &studyUid, const QDateTime &importDateTime)
    : Tessal::Dicom::Study(studyUid)
    , m_userId(userId)
    , m_importDateTime(importDateTime)
{
}

DicomStudy::~DicomStudy() = default;

std::shared_ptr<DicomStudy> DicomStudy::create(int userId, const QString &studyUid)
{
    return std::make_shared<DicomStudy>(userId, studyUid);
}

std::shared_ptr<DicomStudy> DicomStudy::create(int userId, const StudyRecord &record)
{
    auto study = std::make_shared<DicomStudy>(userId, record.studyUid, record.importDateTime);
    // Empty tag sets, so patient and study fields come from the record alone.
    study->updatePatientInfo(record.patient, Tessal::Dicom::ObjectTags());
    study->updateStudyInfo(record.study, Tessal::Dicom::ObjectTags());
    // The modality and body part lists are filled while the study mutex is held, as
    // seriesForRecord does too.
    auto locker = lockIfAny(mutex(study.get()));
    for (const QString &modality : record.modalities)
        study->addModality(modality);
    for (const QString &region : record.regions)
        study->addBodyPart(region);
    return study;
}

std::shared_ptr<DicomStudy> DicomStudy::create(int userId, const Tessal::Dicom::StudyListRecord &record)
{
    // A search answer is first turned into a storage record, so both sources share one setup path.
    return create(userId, StudyRecord::fromStudyListRecord(record));
}

void DicomStudy::setImportDateTime(const QDateTime &dateTime)
{
    // The import time is written here and read in dateTime under the same mutex.
    auto locker = lockIfAny(mutex(this));
    m_importDateTime = dateTime;
}

QDateTime DicomStudy::dateTime() const
{
    auto locker = lockIfAny(mutex(this));
    return m_importDateTime;
}

QString DicomStudy::studyDescription() const
{
    return studyInfo().description;
}

std::shared_ptr<DicomSeries> DicomStudy::dicomSeries(const QString &seriesUid) const
{
    return std::dynamic_pointer_cast<DicomSeries>(series(seriesUid));
}

QVector<std::shared_ptr<DicomSeries>> DicomStudy::dicomSeriesList() const
{
    QVector<std::shared_ptr<DicomSeries>> list;
    for (const std::shared_ptr<Tessal::Dicom::Series> &series : seriesList()) {
        if (auto storage = std::dynamic_pointer_cast<DicomSeries>(series))
            list.append(storage);
    }
    return list;
}

std::shared_ptr<Tessal::Dicom::Series> DicomStudy::findOrCreateSeries(const QString &seriesUid)
{
    // An empty UID never creates a series; the caller gets null.
    if (seriesUid.isEmpty())
        return nullptr;
    std::shared_ptr<DicomSeries> created;
    {
        auto locker = lockIfAny(mutex(this));
        // Lookup and attach happen under one lock, so two callers with the same UID end up with
        // one series.
        if (const std::shared_ptr<Tessal::Dicom::Series> found = seriesLocked(seriesUid))
            return found;
        created = DicomSeries::create(seriesUid, -1);
        attachSeries(seriesUid, created);
    }
    // Sent after the lock is released; for a study connected by DicomStudyList, a queued slot then
    // adds the series to the list's index.
    emit seriesAdded(seriesUid);
    return created;
}

std::shared_ptr<DicomSeries> DicomStudy::seriesForRecord(const SeriesRecord &record,
                                                         const SeriesLoadingState &loadingState)
{
    std::shared_ptr<DicomSeries> series;
    {
        auto locker = lockIfAny(mutex(this));
        // Modality and body part are added for every record, also when the series already exists.
        addModality(record.info.modality);
        addBodyPart(record.info.bodyPart);
        series = std::dynamic_pointer_cast<DicomSeries>(seriesLocked(record.seriesUid));
        if (series)
            series->updateFromRecord(record, loadingState);
    }
    // A missing series is created outside the study lock; when addSeries refuses it the caller
    // gets null and the new series is dropped.
    if (!series) {
        series = DicomSeries::create(record, loadingState);
        if (!addSeries(series))
            return nullptr;
    }
    bool ok = false;
    // The Series Number is trimmed text; an empty or non-numeric one counts as 0.
    const int number = record.info.number.trimmed().toInt(&ok, 10);
    int current = maxSeriesNumber();
    const int candidate = ok ? number : 0;
    // Raises the maximum without a lock. Example: current 3, number " 7 " gives candidate 7 and
    // the exchange stores 7; if another thread stored 9 first, the failed exchange reloads current
    // as 9 and the loop ends because 7 > 9 is false.
    while (candidate > current && !m_maxSeriesNumber.compare_exchange_weak(current, candidate)) {
    }
    return series;
}

bool DicomStudy::addObject(const std::shared_ptr<Tessal::Dicom::Object> &object,
                           const Tessal::Dicom::ObjectTags &tags, const QString &seriesUid, AddFileResult &result)
{
    bool seriesChanged = false;
    bool studyChanged = false;
    bool imageChanged = false;
    bool inserted = false;
    std::shared_ptr<DicomSeries> series;
    {
        auto locker = lockIfAny(mutex(this));
        series = std::dynamic_pointer_cast<DicomSeries>(seriesLocked(seriesUid));
        // newSeries tells the caller whether this call created the series; the result fields are
        // filled before insertion, so they are set even when insertObject refuses the object.
        result.newSeries = !series;
        if (!series) {
            series = DicomSeries::create(seriesUid, -1);
            attachSeries(seriesUid, series);
        }
        result.series = series;
        result.object = object;
        // insertObject reports through the three flags which parts changed; they are passed on to
        // emitObjectAdded.
        inserted = insertObject(series, object, tags, &seriesChanged, &studyChanged, &imageChanged);
    }
    if (!inserted)
        return false;
    // seriesAdded goes out before the object signal, so listeners know the series before its first
    // object.
    if (result.newSeries)
        emit seriesAdded(seriesUid);
    series->emitObjectAdded(object, this, seriesChanged, studyChanged, imageChanged);
    return true;
}

void DicomStudy::counts(int *seriesCount, int *objectCount, int *imageCount, const QStringList &seriesUids) const
{
    const QVector<std::shared_ptr<DicomSeries>> all = dicomSeriesList();
    int objects = 0;
    int images = 0;
    for (const std::shared_ptr<DicomSeries> &series : all) {
        // With a non-empty filter, series outside it are skipped.
        if (!seriesUids.isEmpty() && !seriesUids.contains(series->uid()))
            continue;
        int seriesObjects = 0;
        images += series->counts(&seriesObjects);
        objects += seriesObjects;
    }
    if (seriesCount)
        *seriesCount = seriesUids.isEmpty() ? seriesList().size() : seriesUids.size();
    if (objectCount)
        *objectCount = objects;
    if (imageCount)
        *imageCount = images;
}

StudyRecord DicomStudy::summaryWithoutCounts() const
{
    StudyRecord record;
    record.studyUid = uid();
    record.patient = patientInfo();
    record.study = studyInfo();
    record.modalities = modalities();
    record.regions = bodyParts();
    record.importDateTime = importDateTime();
    return record;
}

StudyRecord DicomStudy::studyRecord(const QStringList &seriesUids) const
{
    StudyRecord record = summaryWithoutCounts();
    counts(&record.seriesCount, &record.objectCount, &record.imageCount, seriesUids);
    return record;
}

QJsonObject DicomStudy::toJson(const AnonymizationFlags &flags) const
{
    // flags.study selects how the study fields are anonymized in the JSON.
    return studyRecord().toJson(flags.study);
}

QJsonObject DicomStudy::toJson(const AnonymizationFlags &flags, int seriesCount, int objectCount,
                               int imageCount) const
{
    // Caller-supplied counts replace the walk over the series.
    StudyRecord record = summaryWithoutCounts();
    record.seriesCount = seriesCount;
    record.objectCount = objectCount;
    record.imageCount = imageCount;
    return record.toJson(flags.study);
}

bool DicomStudy::completeSeries()
{
    for (const std::shared_ptr<DicomSeries> &series : dicomSeriesList()) {
        // Stops at the first series whose complete() returns false; the series after it are not
        // completed.
        if (!series->complete())
            return false;
    }
    return true;
}

void DicomStudy::setStored(bool stored)
{
    for (const std::shared_ptr<DicomSeries> &series : dicomSeriesList())
        series->setStored(stored);
}

void DicomStudy::copyTo(const std::shared_ptr<Tessal::Dicom::Study> &target, bool withSeries) const
{
    Tessal::Dicom::Study::copyTo(target, withSeries);
    // Only a storage target receives the maximum Series Number; the base copy handles everything
    // else.
    if (auto storage = std::dynamic_pointer_cast<DicomStudy>(target))
        storage->setMaxSeriesNumber(maxSeriesNumber());
}

std::unique_ptr<Tessal::Dicom::Study> DicomStudy::createInstance() const
{
    // The clone keeps user, UID and import time; its maximum Series Number stays -1 until copyTo
    // sets it.
    return std::make_unique<DicomStudy>(m_userId, uid(), importDateTime());
}

} // namespace Nimbra::Storage
