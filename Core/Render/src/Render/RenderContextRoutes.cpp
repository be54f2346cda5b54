/*
 * Exposes render contexts over HTTP: a registry of named factories makes each kind of view, and
 * the routes create, query, update, close and render them. A frame passes two gates on its
 * context: the render gate around render(), then the encode gate around PNG or JPEG encoding.
 * Because the render gate opens before encoding starts, one request can encode while the next
 * renders. Handlers taking a context pointer get it bound from the id and session query items,
 * with the session checked. The create and render routes read those items themselves.
 */
#include "Render/RenderContextRoutes.h"

#include "Encoder/Encoder.h"
#include "Encoder/Implementation/ThreadPool.h"
#include "Encoder/OutputStream.h"
#include "Encoder/SimdConfig.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRoute.h"
#include "Json/ValueCodecs.h"
#include "Log/Log.h"
#include "Render/AbstractImageRenderContext.h"
#include "Render/ContextKind.h"
#include "Render/ImageRenderContext.h"
#include "Render/RenderContextArgument.h"
#include "Render/RenderDataContext.h"
#include "Render/RequestProcessor.h"
#include "Render/VolumeRender/CurvedMprRenderContext.h"
#include "Render/VolumeRender/MprRenderContext.h"
#include "Render/VolumeRender/VolumeRenderContext.h"
#include "Render/WaveformRenderContext.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <mutex>
#include <typeinfo>

namespace Nimbra::Render {

namespace {

// Guards kinds(); every read and write of the factory table takes it.
std::mutex kindsMutex;
QHash<QString, RenderContextFactory> &kinds()
{
    // Function-local, so the table exists on first use whatever the order of static
    // initialization.
    static QHash<QString, RenderContextFactory> factories;
    return factories;
}

// Writes the encoder's stream into a QBuffer.
class JpegMemoryOutputStream final : public Jpeg::OutputStream
{
public:
    explicit JpegMemoryOutputStream(QIODevice *device)
        : m_device(device)
    {
    }
    std::int64_t write(const std::uint8_t *data, std::int64_t size) override
    {
        // Returns what QIODevice::write returns, -1 on a device error.
        return m_device->write(reinterpret_cast<const char *>(data), size);
    }

private:
    QIODevice *m_device;
};

Jpeg::ImageInfo imageInfo(const QImage &image)
{
    Jpeg::ImageInfo info;
    // Only 32-bit ARGB, premultiplied or not, and 8-bit grey map to encoder formats; any other
    // format gets width and height -1 and no bytes-per-line.
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        info.format = Jpeg::Bgrx32;
        break;
    case QImage::Format_Grayscale8:
        info.format = Jpeg::Gray8;
        break;
    default:
        info.width = -1;
        info.height = -1;
        info.dotsPerMeterX = 96;
        info.dotsPerMeterY = 96;
        return info;
    }
    info.width = image.width();
    info.height = image.height();
    info.bytesPerLine = image.bytesPerLine();
    info.dotsPerMeterX = image.dotsPerMeterX();
    info.dotsPerMeterY = image.dotsPerMeterY();
    return info;
}

bool encodeJpeg(const QImage &image, int quality, QBuffer &buffer)
{
    // One encoder thread pool for the process, built on the first encode and shared by every later
    // call.
    static Jpeg::Implementation::ThreadPool pool;
    buffer.open(QIODevice::WriteOnly);
    JpegMemoryOutputStream stream(&buffer);
    Jpeg::Encoder encoder(&stream, &pool);
    encoder.setQuality(quality);
    // The process-wide caps of --jpeg-encoder-max-simd-bits narrow it.
    const Jpeg::SimdConfig config = Jpeg::SimdConfig().limitedByProcess();
    const bool encoded = encoder.encode(imageInfo(image), image.constBits(), &config);
    // Closing keeps the bytes, so renderFrame still reads them through buffer.data().
    buffer.close();
    return encoded;
}

Result jsonObjectFromBody(const QByteArray &body, QJsonObject &out)
{
    // An empty body is no parse error: it yields an empty object, so every setting keeps its
    // default.
    if (body.isEmpty()) {
        out = QJsonObject();
        return Result::ok();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return Result::badRequest(QStringLiteral("json parsing error: %1").arg(error.errorString()));
    // Valid JSON that is not an object, for example [1], is refused.
    if (!document.isObject())
        return Result::badRequest("json object expected");
    out = document.object();
    return Result::ok();
}

std::shared_ptr<RenderContext> makeKind(const QString &type, qint64 id,
                                        const std::shared_ptr<RenderDataContext> &dataContext)
{
    // The factory is copied under the lock and called after it, so a factory never runs with
    // kindsMutex held.
    RenderContextFactory factory;
    {
        std::lock_guard<std::mutex> lock(kindsMutex);
        factory = kinds().value(type);
    }
    // An unknown type word gives null, which createRenderContext reports as a bad request.
    return factory ? factory(id, dataContext) : nullptr;
}

Result createRenderContext(QByteArray body, qint64 id, qint64 session, qint64 dataContextId, QString type)
{
    // Checks run in order: the data context exists, it belongs to the given session, and the type
    // is known; only then is the body read.
    const std::shared_ptr<RenderDataContext> dataContext = RenderDataContext::find(dataContextId);
    if (!dataContext)
        return Result::notFound("data context doesn't exists");
    if (dataContext->sessionId() != session)
        return Result::forbidden("foreign session data context");
    const std::shared_ptr<RenderContext> context = makeKind(type, id, dataContext);
    if (!context)
        return Result::badRequest("unknown render context type");
    // Stays at its default when the body is empty; merged into the created reply either way, so
    // whatever init returned besides an error reaches the client.
    Result initialized;
    if (!body.isEmpty()) {
        QJsonObject settings;
        const Result parsed = jsonObjectFromBody(body, settings);
        if (parsed.isError())
            return parsed;
        // Init runs before addContext, so a context whose settings fail is never registered and
        // its id stays free.
        initialized = context->init(settings);
        if (initialized.isError())
            return initialized;
    }
    // A duplicate id shows up only here, after construction and init have run.
    if (!addContext(context))
        return Result::badRequest("render context with such id already exists");
    QJsonObject created{{QStringLiteral("id"), double(id)}};
    if (const auto *volume = dynamic_cast<const VolumeRenderContext *>(context.get())) {
        // Device fields are read under the context's mutex; type 0 adds no device entry, one code
        // reports "cpu" and every other nonzero code "gpu".
        std::lock_guard<std::mutex> lock(context->referenceMutex());
        const int type = volume->deviceType();
        if (type != 0)
            created.insert(QStringLiteral("device"),
                           QJsonObject{{QStringLiteral("class"), type == 1201 ? QStringLiteral("cpu") : QStringLiteral("gpu")},
                                       {QStringLiteral("performance"), volume->devicePerformance()}});
    }
    Result reply = Result::created(created);
    reply.merge(initialized);
    return reply;
}

Result closeRenderContext(std::shared_ptr<RenderContext> context)
{
    // Replies OK whether or not the release found the context.
    releaseContext<RenderContext>(context->id());
    return Result::ok();
}

Result renderContextInfo(std::shared_ptr<RenderContext> context, QJsonObject settings)
{
    // Taken under the context's mutex, so info never sees an update half applied.
    return context->lockedInfo(settings);
}

Result updateRenderContext(std::shared_ptr<RenderContext> context, QJsonObject settings)
{
    // Goes through init, so this update holds the context's mutex like every other settings
    // change.
    const Result updated = context->init(settings);
    // An edit given up for an urgent frame, a gone client or a stop.
    if (updated.kind == Result::Failure)
        return Result::noContent();
    return updated;
}

} // namespace

Result renderHistogram(std::shared_ptr<RenderContext> context, QJsonObject settings)
{
    // An exact type match: classes derived from VolumeRenderContext skip this and must pass the
    // image-like cast below.
    if (context && typeid(*context) == typeid(VolumeRenderContext))
        return static_cast<VolumeRenderContext &>(*context).volumeHistogram();
    auto *imageLike = dynamic_cast<AbstractImageRenderContext *>(context.get());
    if (!imageLike)
        return Result::internalError("invalid context type");
    // With no "roi" key the list stays empty; a "roi" that is not an array is refused.
    QJsonArray rois;
    const auto entry = settings.constFind(QLatin1String("roi"));
    if (entry != settings.constEnd()) {
        if (!entry->isArray())
            return Result::badRequest("roi array expected");
        rois = entry->toArray();
    }
    // Histograms are taken under the context's mutex, after the body has been checked.
    std::lock_guard<std::mutex> lock(context->referenceMutex());
    return imageLike->histograms(rois);
}

namespace {

Result renderVolumeHistogram(std::shared_ptr<RenderContext> context)
{
    // Bound as a general context, so the volume kind is checked here after binding, not before the
    // body is read.
    auto *volume = dynamic_cast<VolumeRenderContext *>(context.get());
    if (!volume)
        return Result::badRequest("invalid context type");
    return volume->volumeHistogram();
}

Result renderProject(std::shared_ptr<VolumeRenderContext> volume, QJsonObject settings)
{
    const QPointF point = pointFFromJson(settings.value(QLatin1String("point")).toObject());
    const auto threshold = settings.constFind(QLatin1String("opacityThreshold"));
    // With no threshold the default is 0.1; a threshold present but not a number gives 0.
    const float opacity = threshold == settings.constEnd() ? 0.1f : float(threshold->toDouble(0));
    const std::array<double, 3> p = volume->projectPoint(point, opacity);
    // A NaN first coordinate means no hit, answered with an empty object rather than an error.
    if (std::isnan(p[0]))
        return Result::ok(QJsonObject());
    return Result::ok(QJsonObject{{"x", p[0]}, {"y", p[1]}, {"z", p[2]}});
}

void renderFrame(QByteArray body, HttpResponse &response, qint64 id, qint64 session)
{
    // A missing context is a bad request here, not the not-found that the bound handlers give.
    const std::shared_ptr<RenderContext> context = findRenderContext(id);
    if (!context) {
        response.setResult(Result::badRequest("render context not found"));
        return;
    }
    if (context->sessionId() != session) {
        response.setResult(Result(Result::Forbidden, "foreign session render context", Http::None));
        return;
    }
    QJsonObject settings;
    bool png = false;
    // Stays -1 unless jpeg_quality is given, where a non-number gives 0; png resets it to -1
    // because only the JPEG path uses quality.
    int quality = -1;
    bool urgent = false;
    if (!body.isEmpty()) {
        const Result parsed = jsonObjectFromBody(body, settings);
        if (parsed.isError()) {
            response.setResult(parsed);
            return;
        }
        if (settings.contains(QLatin1String("jpeg_quality")))
            quality = settings.value(QLatin1String("jpeg_quality")).toInt(0);
        png = settings.value(QLatin1String("image_format")).toString() == QLatin1String("png");
        if (png)
            quality = -1;
        urgent = settings.value(QLatin1String("urgent")).toBool(false);
    }

    // The condition carries this body's settings, so if it expires they are queued for the next
    // render.
    ImageRenderCondition renderCondition(*context, settings);
    // A newer request pushed this one out while it waited; its settings were queued, not lost.
    if (!context->acquireGate(RenderContext::RenderGate, &renderCondition, urgent)) {
        response.setResult(Result::tooManyRequests("request is expired"));
        return;
    }
    QImage image;
    Result rendered = context->render(image, settings);
    // Opening the render gate before encoding lets the next request render while this one encodes.
    context->releaseGate(RenderContext::RenderGate);
    // An edit the body made stays made, so its Pragma goes with every reply.
    const auto withEdit = [&rendered](Result result) {
        result.pragma = rendered.pragma;
        return result;
    };
    if (rendered.kind == Result::Failure) {
        response.setResult(withEdit(Result::noContent()));
        return;
    }
    if (rendered.isError()) {
        response.setResult(rendered);
        return;
    }

    // A plain condition, since an expired encode leaves no settings to queue.
    RenderContext::RenderCondition encodeCondition;
    if (!context->acquireGate(RenderContext::EncodeGate, &encodeCondition, false)) {
        response.setResult(withEdit(Result::tooManyRequests("request is expired")));
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QBuffer buffer;
    bool encoded = true;
    // A null image skips encoding and goes out as an empty OK body, with encoded still true.
    if (image.isNull())
        Tessal::Log::debug(QStringLiteral("null image rendered"));
    else if (png)
        encoded = image.save(&buffer, "PNG");
    else
        encoded = encodeJpeg(image, quality, buffer);
    if (!image.isNull())
        Tessal::Log::debug(QStringLiteral("image compressed (%1 bytes), time: %2 msec")
                               .arg(buffer.size())
                               .arg(timer.elapsed()));
    context->releaseGate(RenderContext::EncodeGate);
    // A failed encode must not go out as an empty frame.
    if (!encoded) {
        response.setResult(withEdit(Result::internalError("image encoding failed")));
        return;
    }

    // The reply's transfer rate is held to this context's limiter.
    response.setBandwidthLimiter(Context::bandwidthLimiterOf(context));
    rendered.merge(Result(Result::Ok, buffer.data(), png ? Http::ImagePng : Http::ImageJpeg));
    response.setResult(rendered);
}

} // namespace

Result renderContextFromRequest(HttpRequestParser &request, std::shared_ptr<RenderContext> &context)
{
    const QUrlQuery query = request.query();
    bool ok = false;
    // Base 10 only, so a missing id or one like "0x10" fails.
    const qint64 id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded).toLongLong(&ok, 10);
    if (!ok)
        return Result::badRequest("invalid render context id or no render context id specified");
    // A missing context is reported before the session item is even parsed.
    context = findRenderContext(id);
    if (!context)
        return Result::notFound("render context not found");
    const qint64 session = query.queryItemValue(QStringLiteral("session"), QUrl::FullyDecoded).toLongLong(&ok, 10);
    if (!ok)
        return Result::badRequest("invalid render session id or no render session id specified");
    if (session != context->sessionId())
        return Result::forbidden("foreign session render context");
    return Result::ok();
}

Result volumeRenderContextFromRequest(HttpRequestParser &request, std::shared_ptr<VolumeRenderContext> &context)
{
    std::shared_ptr<RenderContext> any;
    const Result bound = renderContextFromRequest(request, any);
    if (bound.isError())
        return bound;
    // Any class derived from VolumeRenderContext passes this cast.
    context = std::dynamic_pointer_cast<VolumeRenderContext>(any);
    if (!context)
        return Result::badRequest("invalid render context type");
    return Result::ok();
}

std::shared_ptr<RenderContext> findRenderContext(qint64 id) { return findContext<RenderContext>(id); }

void registerRenderContextKind(const QString &type, RenderContextFactory factory)
{
    std::lock_guard<std::mutex> lock(kindsMutex);
    // Inserting replaces an earlier factory of the same name.
    kinds().insert(type, std::move(factory));
}

void unregisterRenderContextKind(const QString &type)
{
    std::lock_guard<std::mutex> lock(kindsMutex);
    // Only later creations are affected; contexts already made stay as they are.
    kinds().remove(type);
}

void registerRenderContextRoutes()
{
    // Five built-in kinds, each keyed by its class's typeName().
    registerRenderContextKind(ImageRenderContext::typeName(), [](qint64 id, const auto &dataContext) {
        return std::make_shared<ImageRenderContext>(id, dataContext);
    });
    registerRenderContextKind(VolumeRenderContext::typeName(), [](qint64 id, const auto &dataContext) {
        return std::make_shared<VolumeRenderContext>(id, dataContext);
    });
    registerRenderContextKind(MprRenderContext::typeName(), [](qint64 id, const auto &dataContext) {
        return std::make_shared<MprRenderContext>(id, dataContext);
    });
    registerRenderContextKind(CurvedMprRenderContext::typeName(), [](qint64 id, const auto &dataContext) {
        return std::make_shared<CurvedMprRenderContext>(id, dataContext);
    });
    registerRenderContextKind(WaveformRenderContext::typeName(), [](qint64 id, const auto &dataContext) {
        return std::make_shared<WaveformRenderContext>(id, dataContext);
    });
    // Only create and render name query items here; the other handlers take their context through
    // the HttpArgument binding of id and session.
    HttpRoute(&routeTree(), QStringLiteral("/render/create?id&session&dataContext&type")).add(Http::Post, createRenderContext);
    HttpRoute(&routeTree(), QStringLiteral("/render/close")).add(Http::Get, closeRenderContext);
    HttpRoute(&routeTree(), QStringLiteral("/render/info")).add(Http::Post, renderContextInfo);
    HttpRoute(&routeTree(), QStringLiteral("/render/histogram")).add(Http::Post, renderHistogram);
    HttpRoute(&routeTree(), QStringLiteral("/render/volume_histogram")).add(Http::Get, renderVolumeHistogram);
    HttpRoute(&routeTree(), QStringLiteral("/render/update")).add(Http::Post, updateRenderContext);
    HttpRoute(&routeTree(), QStringLiteral("/render/render?id&session")).add(Http::Post, renderFrame);
    HttpRoute(&routeTree(), QStringLiteral("/render/project")).add(Http::Post, renderProject);
}

} // namespace Nimbra::Render
