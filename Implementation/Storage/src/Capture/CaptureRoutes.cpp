/*
 * Serves the three POST capture routes. Each handler parses its body and query and resolves the
 * target in-memory study through captureSourceStudy. It then hands the content to the matching
 * SecondaryCapture builder and turns the outcome into a reply through captureReply. A failed or
 * forbidden data source ends the request before anything is built or stored. A null study, as for
 * the user's own storage, goes to the builder unchanged.
 */
#include "Capture/CaptureRoutes.h"

#include "Api/StorageRequestProcessor.h"
#include "Capture/HtmlDocumentPdf.h"
#include "Context/Context.h"
#include "DataSource/DataSourceStudy.h"
#include "Dicom/Model/DicomObject.h"
#include "Http/HttpRoute.h"
#include "Import/ImportContext.h"
#include "Query/EquipmentArgument.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Sessions/StorageSessionArgument.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>


namespace Nimbra::Storage {

namespace {

// Larger images are refused before their pixels are decoded.
constexpr int maxCapturedImageSide = 16384;

// Reads only the header through reader.size() first, so an image wider or taller than
// maxCapturedImageSide (for example 20000x100) is refused before its pixels are decoded. An
// unreadable header gives an invalid size and the same 400. A failed decode or a null image after
// that is also a bad request.
Result decodeImage(const QByteArray &body, QImage &image)
{
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxCapturedImageSide || size.height() > maxCapturedImageSide)
        return Result::badRequest("invalid image");
    if (!reader.read(&image) || image.isNull())
        return Result::badRequest("invalid image");
    return Result();
}

// The data source named in the request query is tied to the session's user id.
DataSource captureDataSource(const UserSession &session, const QUrlQuery &query)
{
    return DataSource::fromQuery(query, session.userId());
}

} // namespace

// Any source name other than remote or receiver succeeds with study left null, so the builder
// writes to the user's storage. A remote source must name an existing remote study context whose
// study has studyUid. A receiver source must name an import context of this very session that
// holds that study. In both cases the session must also be allowed to access the study through
// that context; otherwise study is cleared again.
Result captureSourceStudy(const UserSession &session, const DataSource &source, const QString &studyUid,
                          std::shared_ptr<DicomStudy> &study)
{
    // Cleared first so the other-source path returns with no study.
    study.reset();
    std::shared_ptr<Context> context;
    if (source.name() == QLatin1String("remote")) {
        const std::shared_ptr<RemoteStudyContext> remote = RemoteStudyContext::find(source.id());
        if (!remote)
            return Result::badRequest("invalid remote study context");
        study = remote->study();
        if (!study || study->uid() != studyUid)
            return Result::badRequest("invalid data source study uid");
        context = remote;
    } else if (source.name() == QLatin1String("receiver")) {
        const std::shared_ptr<ImportContext> import = ImportContext::find(source.id());
        if (!import)
            return Result::badRequest("invalid import context");
        // An import context that exists but belongs to another session is refused with 403, not
        // 400.
        if (import->sessionId() != session.id())
            return Result::forbidden("foreign user import context");
        study = import->findStudy(studyUid);
        if (!study)
            return Result::badRequest("invalid data source study uid");
        context = import;
    } else {
        return Result();
    }
    // The context is passed along so access can be judged against the import or remote context the
    // study came from.
    if (!session.canAccessStudy(study->uid(), source, context.get())) {
        study.reset();
        return Result::forbidden("foreign user data source");
    }
    return Result();
}

Result captureReply(const Result &built, int userId, const QString &studyUid,
                    const SecondaryCapture::CapturedObject &captured)
{
    // A failure, or a success that left series or object empty, returns built as it is, so nothing
    // is published to remote studies.
    if (built.isError() || !captured.series || !captured.object)
        return built;
    // Studies shown from a PACS get the new object at once.
    addCapturedObjectToRemoteStudies(userId, studyUid, captured.series->seriesRecord(), captured.object, true);
    return Result::created(QJsonObject{{QStringLiteral("seriesUid"), captured.series->uid()},
                                       {QStringLiteral("instanceUid"), captured.object->uid()}});
}

// Decoding comes before the study lookup, so a bad or oversized image is refused without touching
// any context.
Result handleCaptureImage(std::shared_ptr<UserSession> session, const QByteArray &body, const QUrlQuery &query,
                          const Tessal::Dicom::EquipmentRecord &equipment)
{
    QImage image;
    const Result decoded = decodeImage(body, image);
    if (decoded.isError())
        return decoded;
    // For images the target study uid sits in the nested series parameters.
    const SecondaryCapture::ImageParams params = CaptureParams::fromUrlQuery(query);
    std::shared_ptr<DicomStudy> study;
    const Result resolved = captureSourceStudy(*session, captureDataSource(*session, query), params.series.study, study);
    if (resolved.isError())
        return resolved;
    SecondaryCapture::CapturedObject captured;
    const Result built = SecondaryCapture::createImage(session->userId(), study, image, equipment, params, captured);
    return captureReply(built, session->userId(), params.series.study, captured);
}

Result handleCapturePdf(std::shared_ptr<UserSession> session, const QByteArray &body, const QUrlQuery &query,
                        const Tessal::Dicom::EquipmentRecord &equipment, const QString &type, const QString &title)
{
    const SecondaryCapture::SeriesParams params = CaptureSeriesParams::fromUrlQuery(query);
    std::shared_ptr<DicomStudy> study;
    const Result resolved = captureSourceStudy(*session, captureDataSource(*session, query), params.study, study);
    if (resolved.isError())
        return resolved;
    // With type html the body is read as UTF-8 HTML and printed through htmlToPdf; any other type
    // uses the body as PDF bytes unchanged.
    const QByteArray pdf = type == QLatin1String("html") ? htmlToPdf(QString::fromUtf8(body)) : body;
    SecondaryCapture::CapturedObject captured;
    const Result built = SecondaryCapture::createPdf(session->userId(), study, title, pdf, equipment, params, captured);
    return captureReply(built, session->userId(), params.study, captured);
}

Result handleCaptureReport(std::shared_ptr<UserSession> session, const QByteArray &body, const QUrlQuery &query,
                           const Tessal::Dicom::EquipmentRecord &equipment)
{
    // The report text is the body read as UTF-8; invalid byte sequences are replaced, not refused.
    const QString text = QString::fromUtf8(body);
    const SecondaryCapture::SeriesParams params = CaptureSeriesParams::fromUrlQuery(query);
    std::shared_ptr<DicomStudy> study;
    const Result resolved = captureSourceStudy(*session, captureDataSource(*session, query), params.study, study);
    if (resolved.isError())
        return resolved;
    SecondaryCapture::CapturedObject captured;
    const Result built =
        SecondaryCapture::createReport(session->userId(), study, text, equipment, params, captured);
    return captureReply(built, session->userId(), params.study, captured);
}

void registerCaptureRoutes()
{
    HttpRouteTree *tree = &routeTree();
    // Each route takes its study and series parameters from the query string of the request.
    HttpRoute(tree, QStringLiteral("/capture/image")).add(Http::Post, &handleCaptureImage);
    // The PDF route's pattern also carries type and title, which arrive as the last two arguments
    // of handleCapturePdf.
    HttpRoute(tree, QStringLiteral("/capture/pdf?type&title=")).add(Http::Post, &handleCapturePdf);
    HttpRoute(tree, QStringLiteral("/capture/report")).add(Http::Post, &handleCaptureReport);
}

} // namespace Nimbra::Storage
