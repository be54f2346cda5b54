/*
 * Creates secondary capture images, encapsulated PDFs and text reports as new DICOM objects in a
 * user's study and writes their files and database rows. Each public entry checks its parameters,
 * then hands build a factory for a new target series and a WritePayload that fills the dataset.
 * Inside one WriteTransaction, build takes the study as a clone of a data-source study or from the
 * database, picks a new or stored series, writes the dataset, copies it into storage and stores
 * the series rows. A rerun of the transaction body first removes the previous attempt's file, and
 * a failed result removes the written file.
 */
#include "Capture/CaptureBuilder.h"

#include "Database/DatabaseConnection.h"
#include "Database/WriteTransaction.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/Tags/Charset.h"
#include "Dicom/Tags/TypedValues.h"
#include "Dicom/WriteableObjectContainer.h"
#include "Dicom/Writers/DerivedObjectSource.h"
#include "Imaging/2D/PixData.h"
#include "Log/Log.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageDatabase/StudyTable.h"
#include "StorageFiles/StorageFolders.h"
#include "StorageModel/DicomObjectFactory.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageWriter/StorageWriter.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <functional>

namespace Nimbra::SecondaryCapture {

using Storage::DicomSeries;
using Storage::DicomStudy;

namespace {

// Writes the kind's dataset into an empty container.
using WritePayload = std::function<bool(const Tessal::Dicom::DerivedObjectSource &source,
                                        Tessal::Dicom::WriteableObjectContainer &container, const QString &uid,
                                        const QString &instanceNumber, const QDateTime &contentDateTime)>;

// A number that does not parse gives -1: "" or "A1" give -1, while " 7 " gives 7 after trimming.
int seriesNumberOf(const Tessal::Dicom::SeriesInfo &info)
{
    bool ok = false;
    const int number = info.number.trimmed().toInt(&ok);
    return ok ? number : -1;
}

Result loadStoredStudy(QSqlDatabase &db, int userId, const QString &studyUid, std::shared_ptr<DicomStudy> &out)
{
    Storage::StudyRecord record;
    Storage::StudyLocation location;
    int maxSeriesNumber = -1;
    // The out study is set only when the lookup succeeds.
    const Result found = Storage::Database::findStudy(db, userId, studyUid, &record, &location, &maxSeriesNumber);
    if (found.isError())
        return found;
    out = DicomStudy::create(userId, record);
    out->setStorageLocation(location);
    out->setMaxSeriesNumber(maxSeriesNumber);
    return Result();
}

// A stored study keeps no Referring Physician's Name or Study ID in its
// rows; they are read from the first file of its first series that has one.
void readStoredStudyTexts(QSqlDatabase &db, int userId, const QString &studyUid,
                          Tessal::Dicom::DerivedObjectSource &derived)
{
    QVector<Storage::SeriesRecord> records;
    // A database error leaves both texts unset.
    if (Storage::Database::studySeriesRecords(db, userId, studyUid, &records).isError())
        return;
    for (const Storage::SeriesRecord &record : qAsConst(records)) {
        QStringList files;
        if (Storage::Database::seriesFiles(db, userId, record.seriesUid, &files).isError() || files.isEmpty())
            continue;
        // Only the first file of a series is tried; if it does not open, the next series is tried.
        const std::unique_ptr<Tessal::Dicom::ObjectContainer> file = Tessal::Dicom::openObjectFile(files.first());
        if (!file || !file->open(0))
            continue;
        const std::shared_ptr<Tessal::Dicom::DicomTagReader> reader = file->tagReader(QStringLiteral("default"));
        if (!reader)
            continue;
        // Both tags come from the same file; an empty value there stays empty and no later series
        // is consulted.
        derived.referringPhysicianName = reader->readTagString(Tessal::Dicom::TagKey(0x0008, 0x0090));
        derived.studyId = reader->readTagString(Tessal::Dicom::TagKey(0x0020, 0x0010));
        return;
    }
}

// A fresh study of the capturing user with the data source's attributes and
// no series, placed where the stored study lies when there is one.
std::shared_ptr<DicomStudy> cloneStudy(QSqlDatabase &db, int userId, const DicomStudy &source)
{
    auto clone = DicomStudy::create(userId, source.uid());
    source.copyTo(clone, false);
    int maxSeriesNumber = -1;
    // Series numbered "2", "5" and "x" give 5; a stored maximum of 7 then raises it to 7, so the
    // next new series is 8.
    for (const std::shared_ptr<Tessal::Dicom::Series> &series : source.seriesList())
        maxSeriesNumber = std::max(maxSeriesNumber, seriesNumberOf(series->seriesInfo()));
    Storage::StudyLocation location;
    int storedMax = -1;
    // Only an Ok result counts; any other kind leaves an empty location, so the folder of a new
    // study is used.
    if (Storage::Database::findStudy(db, userId, source.uid(), nullptr, &location, &storedMax).kind == Result::Ok) {
        clone->setStorageLocation(location);
        maxSeriesNumber = std::max(maxSeriesNumber, storedMax);
    } else {
        clone->setStorageLocation(Storage::StudyLocation());
    }
    clone->setMaxSeriesNumber(maxSeriesNumber);
    return clone;
}

Result loadStoredSeries(QSqlDatabase &db, int userId, const QString &studyUid, const QString &seriesUid,
                        std::shared_ptr<DicomSeries> &out)
{
    Storage::SeriesRecord record;
    // Starts at 0 and is clamped below at 0, so the first captured instance of a stored series is
    // numbered at least 1.
    int maxInstanceNumber = 0;
    const Result found = Storage::Database::findSeriesRecord(db, userId, seriesUid, &record, &maxInstanceNumber);
    if (found.isError())
        return found;
    // Appending to a series of another study would move its row and files.
    QString ownerStudy;
    const Result owner = Storage::Database::seriesStudyUid(db, userId, seriesUid, &ownerStudy);
    if (owner.isError())
        return owner;
    // A series found under another study is refused, with both study uids logged.
    if (ownerStudy != studyUid) {
        Tessal::Log::error(QStringLiteral("invalid series %1 study uid: %2 instead of %3")
                               .arg(seriesUid, ownerStudy, studyUid));
        return Result::badRequest("invalid study uid");
    }
    out = DicomSeries::create(record, Storage::SeriesLoadingState());
    out->setMaxInstanceNumber(std::max(maxInstanceNumber, 0));
    return Result();
}

std::shared_ptr<DicomSeries> newSeries(const DicomStudy &study, Tessal::Dicom::SeriesInfo info)
{
    const QDateTime now = QDateTime::currentDateTime();
    // A maxSeriesNumber of -1 gives series "1"; 7 gives "8".
    info.number = QString::number(std::max(study.maxSeriesNumber(), 0) + 1);
    info.date = now.date().toString(QStringLiteral("yyyyMMdd"));
    // Milliseconds are added only when nonzero: 10:15:30.000 gives "101530", 10:15:30.250 gives
    // "101530.250".
    info.time = now.time().toString(now.time().msec() != 0 ? QStringLiteral("HHmmss.zzz") : QStringLiteral("HHmmss"));
    auto series = DicomSeries::create(Tessal::Dicom::generateSeriesUid(), -1);
    series->updateSeriesInfo(info, Tessal::Dicom::ObjectTags());
    return series;
}

Tessal::Dicom::SeriesInfo requestedInfo(const SeriesParams &params)
{
    Tessal::Dicom::SeriesInfo info;
    info.modality = params.modality;
    info.bodyPart = params.region;
    info.description = params.description;
    return info;
}

Result newImageSeries(QSqlDatabase &db, int userId, const DicomStudy &study, const ImageParams &params,
                      std::shared_ptr<DicomSeries> &out)
{
    Tessal::Dicom::SeriesInfo info = requestedInfo(params.series);
    // With a source series, each non-empty requested field must equal the stored one; then all
    // three stored values are taken, so an empty request field inherits. A request of "" and
    // "CHEST" against a stored "CT" and "CHEST" yields CT and CHEST.
    if (!params.source.series.isEmpty()) {
        Storage::SeriesRecord source;
        const Result found = Storage::Database::findSeriesRecord(db, userId, params.source.series, &source);
        if (found.isError())
            return found;
        // The entries hold references into params and source, both of which outlive the loop.
        const struct
        {
            const QString &requested;
            const QString &stored;
            const char *refusal;
        } checks[] = {
            {params.series.modality, source.info.modality, "different series modality"},
            {params.series.region, source.info.bodyPart, "different series region"},
            {params.series.description, source.info.description, "different series description"},
        };
        for (const auto &check : checks) {
            if (!check.requested.isEmpty() && check.requested != check.stored)
                return Result::badRequest(check.refusal);
        }
        info.modality = source.info.modality;
        info.bodyPart = source.info.bodyPart;
        info.description = source.info.description;
    }
    out = newSeries(study, info);
    return Result();
}

// The study folder the writer gives the study: its stored one, else the
// one of a new study.
QString studyFolderOf(const DicomStudy &study)
{
    // The stored folder wins; otherwise the folder is derived from the study date, the user and
    // the study uid.
    const QString stored = study.storageLocation().storageFolder;
    if (!stored.isEmpty())
        return stored;
    return Storage::studyStorageFolder(study.studyInfo().date, study.userId(), study.uid());
}

Result storeObject(DatabaseConnection &connection, DicomStudy &study, const std::shared_ptr<DicomSeries> &series,
                   const std::shared_ptr<Tessal::Dicom::Object> &object, Tessal::Dicom::ObjectContainer &written,
                   QString &filePath)
{
    const QString relative = Storage::prepareObjectPath(*object, studyFolderOf(study), series->uid());
    // An empty relative path means the object path could not be prepared.
    if (relative.isEmpty())
        return Result::internalError("file store error");
    filePath = Storage::absoluteStoragePath(relative);
    if (!written.copyTo(filePath)) {
        Tessal::Log::error(QStringLiteral("failed to write captured object file %1").arg(filePath));
        // Cleared so build's cleanup does not act on this path.
        filePath.clear();
        return Result::internalError("file store error");
    }
    // The object is pointed at the stored file before the rows are written.
    object->setContainer(Tessal::Dicom::openObjectFile(filePath));
    // The open connection is passed so the rows join build's transaction.
    return Storage::Writer::storeSeriesInTransaction(connection, study, {series}, nullptr);
}

// One body for every kind: target study and series, the dataset, its file
// and rows, one transaction.
Result build(int userId, const std::shared_ptr<DicomStudy> &dataSourceStudy, const QString &studyUid,
             const Tessal::Dicom::EquipmentRecord &equipment,
             const std::function<Result(QSqlDatabase &, const DicomStudy &, std::shared_ptr<DicomSeries> &)> &newTarget,
             const QString &seriesUid, const CaptureSourceParams *source, const WritePayload &payload,
             CapturedObject &out)
{
    // The UIDs name the folders the file goes to.
    if (!Tessal::Dicom::isDicomUid(studyUid))
        return Result::badRequest("invalid study uid");

    DatabaseConnection connection;
    QString filePath;
    std::shared_ptr<DicomSeries> series;
    std::shared_ptr<Tessal::Dicom::Object> object;
    const Result result = WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        // An attempt that did not commit left a file no row names.
        if (!filePath.isEmpty())
            QFile::remove(filePath);
        // All per-attempt state is reset so a rerun starts from scratch.
        filePath.clear();
        series.reset();
        object.reset();

        std::shared_ptr<DicomStudy> study;
        // A data-source study is cloned; without one the study must already be stored, else its
        // lookup error is returned.
        if (dataSourceStudy) {
            study = cloneStudy(db, userId, *dataSourceStudy);
        } else {
            const Result loaded = loadStoredStudy(db, userId, studyUid, study);
            if (loaded.isError())
                return loaded;
        }

        // An empty series uid asks newTarget for a new series; otherwise the stored series must
        // belong to this study.
        const Result target = seriesUid.isEmpty() ? newTarget(db, *study, series)
                                                  : loadStoredSeries(db, userId, study->uid(), seriesUid, series);
        if (target.isError())
            return target;
        study->addSeries(series);

        Tessal::Dicom::DerivedObjectSource derived(study, series, equipment);
        derived.setCharset(Tessal::Dicom::Utf8);
        derived.setConversionType(3);
        // The stored study's texts are read only when no data-source study was given.
        if (!dataSourceStudy)
            readStoredStudyTexts(db, userId, study->uid(), derived);
        if (source && source->isValid())
            derived.setSourceImage(source->series, source->image);

        const QString sopInstanceUid = Tessal::Dicom::generateInstanceUid();
        // A stored series with a highest instance number of 12 gives "13".
        const QString instanceNumber = QString::number(series->maxInstanceNumber() + 1);
        std::unique_ptr<Tessal::Dicom::ObjectContainer> container = Tessal::Dicom::createFileFormat();
        auto *writable = dynamic_cast<Tessal::Dicom::WriteableObjectContainer *>(container.get());
        // The container must be writable and the payload must succeed, or the attempt ends with an
        // internal error.
        if (!writable || !payload(derived, *writable, sopInstanceUid, instanceNumber, QDateTime::currentDateTime()))
            return Result::internalError("unknown internal error");

        // Opened if the payload left it closed, so its tags can be read back.
        if (!container->isOpen() && !container->open(0))
            return Result::internalError("unknown internal error");
        const Tessal::Dicom::ObjectTags tags =
            Tessal::Dicom::Object::loadFromTagReader(container.get(), QStringLiteral("default"), nullptr);
        // The SOP class is read from (0008,0016) of the written dataset, so one body serves every
        // payload kind.
        const QString sopClassUid = Tessal::Dicom::toText(
            tags.value(Tessal::Dicom::Dataset, Tessal::Dicom::TagKey(0x0008, 0x0016)), QString());
        // The object gets a clone of the container; the original is the one copied to the file in
        // storeObject.
        object = Storage::createDicomObjectFromContainer(container->clone(), sopInstanceUid, sopClassUid,
                                                         Storage::ObjectState(Storage::ObjectState::Stored));
        if (!series->addObject(object, tags))
            return Result::internalError("unknown internal error");
        return storeObject(connection, *study, series, object, *container, filePath);
    });
    // A Failure kind is handled as a failure as well, and its file removed.
    if (result.isError() || result.kind == Result::Failure) {
        if (!filePath.isEmpty())
            QFile::remove(filePath);
        return result;
    }
    // The series is marked stored only after the transaction committed.
    series->setStored(true);
    out.series = series;
    out.object = object;
    return Result();
}

} // namespace

Result createImage(int userId, const std::shared_ptr<DicomStudy> &study, const QImage &image,
                   const Tessal::Dicom::EquipmentRecord &equipment, const ImageParams &params, CapturedObject &out)
{
    // Series parameters are required, and a source is either absent or complete.
    if (!params.hasSeriesParameters())
        return Result::badRequest("not enough series parameters");
    if (!params.source.isEmpty() && !params.source.isValid())
        return Result::badRequest("not enough source image parameters");
    // Decoded images come in many formats; the pixels are read from ARGB32
    // and the alpha channel is dropped.
    const Tessal::PixData pixels =
        Tessal::PixData::fromImage(image.convertToFormat(QImage::Format_ARGB32), QSizeF(), false);
    // Captures params by reference; build calls it before createImage returns.
    const auto newTarget = [&](QSqlDatabase &db, const DicomStudy &target, std::shared_ptr<DicomSeries> &series) {
        return newImageSeries(db, userId, target, params, series);
    };
    const WritePayload payload = [&](const Tessal::Dicom::DerivedObjectSource &source,
                                     Tessal::Dicom::WriteableObjectContainer &container, const QString &uid,
                                     const QString &number, const QDateTime &when) {
        return source.createSecondaryCapture(container, uid, number, pixels, when);
    };
    // The target study and series come from params.series; the source is passed only when valid.
    return build(userId, study, params.series.study, equipment, newTarget, params.series.series,
                 params.source.isValid() ? &params.source : nullptr, payload, out);
}

namespace {

// A document or report: its modality is fixed, an empty one takes it.
Result buildDocument(int userId, const std::shared_ptr<DicomStudy> &study, const QString &modality,
                     const Tessal::Dicom::EquipmentRecord &equipment, SeriesParams params,
                     const WritePayload &payload, CapturedObject &out)
{
    // An empty modality takes the fixed one, so a PDF gets "DOC"; a request for "OT" is refused.
    if (params.modality.isEmpty())
        params.modality = modality;
    if (params.modality != modality)
        return Result::badRequest("invalid series modality");
    // A study is required; an empty series uid makes build create a new series.
    if (params.study.isEmpty())
        return Result::badRequest("not enough series parameters");
    // Document series take the requested attributes directly, with no database lookup or source
    // series check.
    const auto newTarget = [&](QSqlDatabase &, const DicomStudy &target, std::shared_ptr<DicomSeries> &series) {
        series = newSeries(target, requestedInfo(params));
        return Result();
    };
    return build(userId, study, params.study, equipment, newTarget, params.series, nullptr, payload, out);
}

} // namespace

Result createPdf(int userId, const std::shared_ptr<DicomStudy> &study, const QString &title, const QByteArray &pdf,
                 const Tessal::Dicom::EquipmentRecord &equipment, const SeriesParams &params, CapturedObject &out)
{
    const Tessal::Dicom::DerivedObjectSource::Document document{title, pdf, QDateTime()};
    const WritePayload payload = [&](const Tessal::Dicom::DerivedObjectSource &source,
                                     Tessal::Dicom::WriteableObjectContainer &container, const QString &uid,
                                     const QString &number, const QDateTime &when) {
        return source.createEncapsulatedPdf(container, uid, number, document, when);
    };
    // PDFs use the fixed modality "DOC".
    return buildDocument(userId, study, QStringLiteral("DOC"), equipment, params, payload, out);
}

Result createReport(int userId, const std::shared_ptr<DicomStudy> &study, const QString &text,
                    const Tessal::Dicom::EquipmentRecord &equipment, const SeriesParams &params, CapturedObject &out)
{
    const WritePayload payload = [&](const Tessal::Dicom::DerivedObjectSource &source,
                                     Tessal::Dicom::WriteableObjectContainer &container, const QString &uid,
                                     const QString &number, const QDateTime &when) {
        return source.createTextReport(container, uid, number, text, when);
    };
    // Text reports use the fixed modality "SR".
    return buildDocument(userId, study, QStringLiteral("SR"), equipment, params, payload, out);
}

} // namespace Nimbra::SecondaryCapture
