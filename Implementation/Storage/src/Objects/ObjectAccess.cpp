/*
 * Opens single DICOM objects for HTTP requests and answers with their tags as JSON, a PDF, report
 * text or a video content type. openDataSourceObject searches the session's allowed data sources,
 * first the in-memory remote and import contexts through openFromContexts, then the user storage
 * database, checking access at each source and opening the container. handleFindTags reads that
 * container directly, while openStorageObject turns it into a typed object for the PDF and report
 * handlers. requestStudy chooses a study object from the first source only, and openVideoObject
 * looks only in the session user's own storage, by object UID.
 */
#include "Objects/ObjectAccess.h"

#include "Api/StudyLookup.h"
#include "DataSource/DataSourceStudy.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/DicomPdfObject.h"
#include "Dicom/Model/DicomStructuredReportObject.h"
#include "Dicom/ObjectContainer.h"
#include "Http/HttpRequestController.h"
#include "Import/ImportContext.h"
#include "Objects/TagListJson.h"
#include "Remote/RemoteStudyContext.h"
#include "Sessions/StorageSession.h"
#include "StorageDatabase/ObjectTable.h"
#include "StorageDatabase/StudyTable.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomObjectFactory.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

namespace Nimbra::Storage {

namespace {

// Reader name passed wherever tags are read in this file.
const QString defaultReader = QStringLiteral("default");

// Tolerates a null controller, so the handlers work without a request controller.
Tessal::MethodController *methodControllerOf(HttpRequestController *controller)
{
    return controller ? controller->methodController() : nullptr;
}

// Remote studies and imports hold the object in memory.
Result openFromContexts(const Session &session, const QString &studyUid, const QString &seriesUid,
                        const QString &objectUid, const DataSourceList &sources, OpenedObject &opened,
                        HttpRequestController *controller, bool &found)
{
    // Stays false unless a context holds the object, so the caller then tries user storage.
    found = false;
    for (const DataSource &source : sources.sources()) {
        std::shared_ptr<Tessal::Dicom::Object> object;
        // A remote context that exists settles the search: access, study UID and retrieval errors
        // return at once instead of moving to the next source.
        if (source.name() == QLatin1String("remote")) {
            const std::shared_ptr<RemoteStudyContext> remote = RemoteStudyContext::find(source.id());
            if (!remote)
                continue;
            const std::shared_ptr<DicomStudy> study = remote->study();
            const QString contextStudy = study ? study->uid() : QString();
            if (!session.canAccessStudy(contextStudy, source, remote.get()))
                return Result::forbidden("foreign user remote study context");
            if (contextStudy != studyUid)
                return Result::badRequest("invalid study uid");
            const Result delivered =
                remote->retrieveObject(seriesUid, objectUid, object, methodControllerOf(controller));
            if (delivered.isError())
                return delivered;
            opened.context = remote;
        } else if (source.name() == QLatin1String("receiver")) {
            const std::shared_ptr<ImportContext> import = ImportContext::find(source.id());
            if (!import)
                continue;
            if (import->sessionId() != session.id())
                return Result::forbidden("foreign session import context");
            const std::shared_ptr<DicomStudy> study = import->findStudy(studyUid);
            const std::shared_ptr<DicomSeries> series = study ? study->dicomSeries(seriesUid) : nullptr;
            object = series ? series->object(objectUid) : nullptr;
            if (!object)
                continue;
            opened.context = import;
        } else {
            continue;
        }
        // Only a remote retrieval that succeeded without producing an object gets here with none.
        if (!object)
            return Result::notFound("object not found");
        // The first source that yields the object wins; its container is opened later by the
        // caller.
        opened.container = object->container();
        opened.sopClassUid = object->sopClassUid();
        opened.source = source;
        found = true;
        return Result();
    }
    // No context held the object: not an error, and found stays false.
    return Result();
}

} // namespace

Result requestStudy(const Session &session, const DataSourceList &sources, const QString &studyUid,
                    std::unique_ptr<DataSourceStudy> &study)
{
    // Only the first source counts; the rest are ignored.
    if (sources.sources().isEmpty())
        return Result::internalError("empty data source list");
    const DataSource source = sources.sources().first();
    // For storage, only access is checked here; nothing confirms the study exists.
    if (source.name() == DataSource::storageName()) {
        if (!session.canAccessStudy(studyUid, source, nullptr))
            return Result::forbidden("foreign user study");
        study = std::make_unique<UserStorageDataSourceStudy>(source, studyUid);
        return Result();
    }
    // Remote needs a positive id; the study object is created for the context's own study UID.
    if (source.name() == QLatin1String("remote") && source.id() > 0) {
        const std::shared_ptr<RemoteStudyContext> remote = RemoteStudyContext::find(source.id());
        if (!remote)
            return Result::notFound("remote study context not found");
        const std::shared_ptr<DicomStudy> contextStudy = remote->study();
        const QString contextUid = contextStudy ? contextStudy->uid() : QString();
        if (!session.canAccessStudy(contextUid, source, remote.get()))
            return Result::forbidden("foreign user study");
        return RemoteDataSourceStudy::create(source, contextUid, study);
    }
    // Import contexts and any other source name are refused.
    return Result::badRequest("invalid data source");
}

Result openDataSourceObject(const Session &session, const QString &studyUid, const QString &seriesUid,
                            const QString &objectUid, const DataSourceList &requested, OpenedObject &opened,
                            HttpRequestController *controller)
{
    // Cleared first, so a failed call leaves nothing of an earlier result.
    opened = OpenedObject();
    // Searched only within what searchDataSources allows for this session.
    const DataSourceList sources = searchDataSources(session, requested);
    bool found = false;
    const Result fromContexts =
        openFromContexts(session, studyUid, seriesUid, objectUid, sources, opened, controller, found);
    if (fromContexts.isError())
        return fromContexts;
    if (!found) {
        // The source id is the storage user id; the study must be that user's before the object's
        // file and SOP class are looked up.
        for (const DataSource &source : sources.sources()) {
            if (source.name() != DataSource::storageName())
                continue;
            if (!session.canAccessStudy(studyUid, source, nullptr))
                return Result::forbidden("foreign user study");
            const int userId = int(source.id());
            const Result study = Database::findUserStudy(userId, studyUid, nullptr);
            if (study.isError())
                return study;
            // Only objects of the named study and series: a reference to one
            // study opens nothing else of its user.
            QString path;
            const Result file =
                Database::findObjectFile(userId, studyUid, seriesUid, objectUid, &path, &opened.sopClassUid);
            if (file.isError())
                return file;
            opened.container = Tessal::Dicom::openObjectFile(path);
            opened.source = source;
            found = true;
        }
    }
    if (!found)
        return Result::notFound("object not found");
    // Opened here for both paths; a container that fails to open is an internal error, not a
    // missing object.
    if (!opened.container || !opened.container->open(0))
        return Result::internalError("failed to open object file container");
    return Result();
}

Result openVideoObject(const Session &session, const QString &objectUid,
                       std::unique_ptr<Tessal::Dicom::ObjectContainer> &container)
{
    QString path;
    QString sopClassUid;
    // Looked up by object UID alone within the session user's storage; no data source or study is
    // involved.
    const Result file = Database::findObjectFile(session.userId(), objectUid, &path, &sopClassUid);
    if (file.isError())
        return file;
    container = Tessal::Dicom::openObjectFile(path);
    if (!container || !container->open(0))
        return Result::internalError("failed to open object container");
    // Built from a clone, so the caller keeps its opened container; tags are loaded only to learn
    // whether the object is a video and which codec it uses.
    const std::shared_ptr<Tessal::Dicom::Object> object = createDicomObjectFromContainer(
        container->clone(), objectUid, sopClassUid, ObjectState(ObjectState::Stored));
    if (!object->loadTags(nullptr, defaultReader))
        return Result::internalError("object loading error");
    const auto *image = dynamic_cast<const DicomImageObject *>(object.get());
    if (!image || !image->isVideo())
        return Result::badRequest("object is not a video");
    Result result;
    // Only MPEG-2 and H.264 map to a content type; the result carries no body, which the caller
    // reads from the returned container.
    switch (image->videoCodec()) {
    case VideoCodec::Mpeg2:
        result.contentType = Http::VideoMpeg2;
        break;
    case VideoCodec::H264:
        result.contentType = Http::VideoMp4;
        break;
    default:
        return Result::badRequest("video format is not supported");
    }
    return result;
}

Result handleFindTags(HttpRequestController *controller, std::shared_ptr<Session> session, const QJsonObject &body,
                      const QString &studyUid, const QString &seriesUid, const QString &objectUid)
{
    OpenedObject opened;
    // The source list is built from the request body and the session's user id.
    const Result result = openDataSourceObject(*session, studyUid, seriesUid, objectUid,
                                               DataSourceList::fromJson(body, session->userId()), opened, controller);
    if (result.isError())
        return result;
    QJsonObject reply;
    // Each part is added only when the container has a reader for it, so a reply may hold one
    // part, both or none.
    if (const auto meta = opened.container->metaHeaderTagReader(defaultReader))
        reply.insert(QStringLiteral("metainfo"),
                     tagListToJson(meta->readAllTags(methodControllerOf(controller), Tessal::Dicom::defaultTagLists())));
    if (const auto dataset = opened.container->tagReader(defaultReader))
        reply.insert(QStringLiteral("dataset"),
                     tagListToJson(dataset->readAllTags(methodControllerOf(controller), Tessal::Dicom::defaultTagLists())));
    // Closed once both reads are done.
    opened.container->close();
    return Result::ok(reply);
}

namespace {

// The object of the request as a storage object with its tags.
Result openStorageObject(HttpRequestController *controller, const Session &session, const QJsonObject &body,
                         const QString &studyUid, const QString &seriesUid, const QString &objectUid,
                         std::shared_ptr<Tessal::Dicom::Object> &object)
{
    OpenedObject opened;
    const Result result = openDataSourceObject(session, studyUid, seriesUid, objectUid,
                                               DataSourceList::fromJson(body, session.userId()), opened, controller);
    if (result.isError())
        return result;
    // Built from a clone with a default state, so it stays usable after the opened container
    // closes; its SOP class comes from the open.
    object = createDicomObjectFromContainer(opened.container->clone(), objectUid, opened.sopClassUid, ObjectState());
    opened.container->close();
    return Result();
}

} // namespace

Result handleFindPdf(HttpRequestController *controller, std::shared_ptr<Session> session, const QJsonObject &body,
                     const QString &studyUid, const QString &seriesUid, const QString &objectUid)
{
    std::shared_ptr<Tessal::Dicom::Object> object;
    const Result opened = openStorageObject(controller, *session, body, studyUid, seriesUid, objectUid, object);
    if (opened.isError())
        return opened;
    // The cast fails for any object not created as a PdfObject, which is refused before anything
    // loads.
    const auto *pdf = qobject_cast<const Tessal::Dicom::PdfObject *>(object.get());
    if (!pdf)
        return Result::badRequest("object is not encapsulated pdf");
    // Tags are loaded along with the data only when the object has none yet.
    if (!object->load(methodControllerOf(controller), !object->hasTags(), true, defaultReader))
        return Result::internalError("object loading error");
    return Result(Result::Ok, pdf->pdfData(), Http::ApplicationPdf);
}

Result handleFindReport(HttpRequestController *controller, std::shared_ptr<Session> session,
                        const QJsonObject &body, const QString &studyUid, const QString &seriesUid,
                        const QString &objectUid)
{
    std::shared_ptr<Tessal::Dicom::Object> object;
    const Result opened = openStorageObject(controller, *session, body, studyUid, seriesUid, objectUid, object);
    if (opened.isError())
        return opened;
    // Only tags are loaded before the report check and the text.
    if (!object->loadTags(methodControllerOf(controller), defaultReader))
        return Result::internalError("object loading error");
    if (!Tessal::Dicom::isEditableReport(object.get()))
        return Result::badRequest("object is not editable report");
    // The report text goes out as UTF-8 with an HTML content type.
    Result result(Result::Ok, Tessal::Dicom::editableReportText(object.get()).toUtf8(), Http::TextHtml);
    return result;
}

} // namespace Nimbra::Storage
