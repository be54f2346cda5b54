/*
 * Serves the viewer's capture uploads. Three POST routes take the whole body, up to the configured
 * captured-file limit, and forward it to the user's storage node under the matching /capture path.
 * Each handler fills one CaptureRequest through prepareCapture. It parses the data source, refuses
 * a receiver or remote source the session does not hold, and builds the storage query in a fixed
 * order: session, optional title, source, series. Handlers then add their own items and build a
 * telemetry event from the source name and the series modality and region. They return the node's
 * reply with that event, while failures before forwarding go out through refused with no event.
 */
#include "Node/CaptureRoutes.h"

#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Node/Forwarding.h"
#include "Query/CaptureParams.h"
#include "Query/DataSource.h"
#include "Query/QueryItems.h"
#include "Session/UserSession.h"
#include "Settings/Configuration.h"
#include "Telemetry/TelemetryNames.h"

namespace Nimbra::Control {

namespace {

// "session", the title of a document, the data source, then the series.
struct CaptureRequest
{
    DataSource source;
    CaptureSeriesParams series;
    QUrlQuery query;
};

// The source is checked before any query is built, so a refusal leaves out partly filled. The
// title is added only when it is non-empty, so the image and report routes never send one.
Result prepareCapture(const UserSession &session, const QUrlQuery &browserQuery, const QString &title,
                      CaptureRequest &out)
{
    out.source = DataSource::fromQuery(browserQuery, session.userId());
    const Result held = checkHeldDataSource(session, out.source);
    if (held.isError())
        return held;
    out.series = CaptureSeriesParams::fromUrlQuery(browserQuery);
    out.query = storageSessionQuery(session);
    if (!title.isEmpty())
        addQueryItem(out.query, QStringLiteral("title"), title);
    out.source.addToQuery(out.query);
    out.series.toUrlQuery(out.query);
    return Result();
}

// Reads the source name and series values from the prepared capture, so it belongs after a
// successful prepareCapture.
TelemetryEvent captureEvent(const UserSession &session, int eventCode, const CaptureRequest &capture)
{
    TelemetryEvent event(session, eventCode);
    event.setDataSourceType(capture.source.name())
        .addValues(telemetrySecondaryCaptureValues(capture.series.modality, capture.series.region));
    return event;
}

// The event goes with the reply whatever status the storage node returns, and the body is sent
// unchanged.
ResultWithTelemetry<HttpReply> sendCapture(const UserSession &session, HttpRequestController *controller,
                                           const QString &path, const CaptureRequest &capture, const QByteArray &body,
                                           TelemetryEvent event)
{
    return {requestStorageNode(session.storageNode(), path, capture.query, body, controller), std::move(event)};
}

} // namespace

// The limit is read once at registration, so a later configuration change does not reach these
// routes.
void registerCaptureRoutes()
{
    // Captured bodies are read whole here: their own limit bounds them.
    const qint64 limit = Configuration::maxCapturedFileSize();
    sessionRoute(QStringLiteral("/storage/capture/image")).add(Http::Post, captureImage, true, limit);
    sessionRoute(QStringLiteral("/storage/capture/pdf?title=")).add(Http::Post, capturePdf, true, limit);
    sessionRoute(QStringLiteral("/storage/capture/report")).add(Http::Post, captureReport, true, limit);
}

ResultWithTelemetry<HttpReply> captureImage(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                            Http::ContentType, QByteArray body, QUrlQuery query)
{
    // Image parameters are checked first: without series parameters the request is a 400 before
    // the data source is looked at.
    const CaptureParams params = CaptureParams::fromUrlQuery(query);
    if (!params.hasSeriesParameters())
        return refused(Result::badRequest("invalid capture params"));
    CaptureRequest capture;
    const Result prepared = prepareCapture(*session, query, QString(), capture);
    if (prepared.isError())
        return refused(prepared);
    // The image source items come last, after the series items.
    params.source.toUrlQuery(capture.query);
    TelemetryEvent event = captureEvent(*session, TelemetryEvents::createSecondaryCaptureImage, capture);
    // SOP class values are added on top of the common capture values.
    event.addValues(telemetrySecondaryCaptureSopClassValues(params.source.image.sopClassUid));
    return sendCapture(*session, controller, QStringLiteral("/capture/image"), capture, body, std::move(event));
}

ResultWithTelemetry<HttpReply> capturePdf(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                          Http::ContentType contentType, QByteArray body, QUrlQuery query,
                                          QString title)
{
    CaptureRequest capture;
    const Result prepared = prepareCapture(*session, query, title, capture);
    if (prepared.isError())
        return refused(prepared);
    // The content type picks type=html or type=pdf, and anything else is a 400 without contacting
    // the storage node. This check runs after prepareCapture, so an unheld source is refused
    // first.
    if (contentType == Http::TextHtml)
        addQueryItem(capture.query, QStringLiteral("type"), "html");
    else if (contentType == Http::ApplicationPdf)
        addQueryItem(capture.query, QStringLiteral("type"), "pdf");
    else
        return refused(Result::badRequest("unsupported document type"));
    return sendCapture(*session, controller, QStringLiteral("/capture/pdf"), capture, body,
                       captureEvent(*session, TelemetryEvents::createSecondaryCapturePdf, capture));
}

// Sends no extra query items; only the path and the telemetry code differ from the others.
ResultWithTelemetry<HttpReply> captureReport(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                             Http::ContentType, QByteArray body, QUrlQuery query)
{
    CaptureRequest capture;
    const Result prepared = prepareCapture(*session, query, QString(), capture);
    if (prepared.isError())
        return refused(prepared);
    return sendCapture(*session, controller, QStringLiteral("/capture/report"), capture, body,
                       captureEvent(*session, TelemetryEvents::saveReport, capture));
}

} // namespace Nimbra::Control
