/*
 * Drives the volume engine's renderer for one context. A request's volume uid is resolved through
 * the owning data context and cached. The cached model is then bound as layer 0 under the
 * context's mutex, and update applies settings, edit commands and camera keys before render draws
 * into a frame image the context owns. The renderer's progress callback lets long work be
 * abandoned for an urgent request, a cancelled connection or a closed peer, the last checked at
 * most once per interval. Colour tables are applied on the next frame after a table or window
 * change, and info, volumeHistogram and projectPoint answer queries about the bound volume.
 */
#include "Render/VolumeRender/VolumeRenderContext.h"

#include "Algorithms/ComputerVision/3D/TableDetector/TableDetector.h"
#include "Imaging/3D/EngineThreadPool.h"
#include "Json/ValueCodecs.h"
#include "Log/Log.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "Render/RenderDataContext.h"
#include "Render/VolumeModel.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

namespace Nimbra {

namespace {

// Compared with the engine's device type of a bound volume to decide whether the renderer gets its
// own thread pool.
constexpr int32_t softwareDevice = 1201;
constexpr double farthestContourPoint = 1.0e6;
// The engine polls often; the socket is looked at no more often than this.
constexpr qint64 peerCheckIntervalMs = 20;

qint64 monotonicMs()
{
    // steady_clock is used, so a change of the wall clock cannot stall or rush the peer checks.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

VolumeRenderContext::VolumeRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext)
    : RenderContext(id, dataContext), m_renderer(zqCreateRenderer(nullptr))
{
    zqSetProgressCallback(m_renderer, &VolumeRenderContext::abortRequested, this);
}

VolumeRenderContext::~VolumeRenderContext()
{
    zqDestroyRenderer(m_renderer);
    // A pool exists only once a volume on the software device has been bound.
    if (m_threadPool)
        Tessal::destroyEngineThreadPool(m_threadPool);
}

int32_t VolumeRenderContext::abortRequested(void *context)
{
    // The engine calls this during long work, and 1 asks it to stop. An urgent request waiting for
    // the context wins first. m_updating is empty outside update, so the draw in render, which
    // runs after it is reset, stops only for an urgent request.
    const auto *self = static_cast<const VolumeRenderContext *>(context);
    if (self->isUrgentWaiting())
        return 1;
    const ServedConnection &updating = self->m_updating;
    if (!updating.isServed())
        return 0;
    if (updating.isCanceled())
        return 1;
    // Only the caller that wins the compare-exchange looks at the socket in each interval: with a
    // check at 0 ms, a poll at 15 ms returns 0 and one at 25 ms checks the peer.
    const qint64 now = monotonicMs();
    qint64 checked = self->m_peerCheckedAt.load(std::memory_order_relaxed);
    if (now - checked < peerCheckIntervalMs
        || !self->m_peerCheckedAt.compare_exchange_strong(checked, now, std::memory_order_relaxed))
        return 0;
    return updating.isPeerClosed() ? 1 : 0;
}

QString VolumeRenderContext::volumeUidText(const QJsonValue &value)
{
    // An object uid is keyed by its compact JSON text; any value that is neither string nor object
    // gives the empty text, which callers refuse.
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return value.isString() ? value.toString() : QString();
}

Result VolumeRenderContext::fetchVolume(const QString &uid)
{
    {
        // A cached uid needs no lookup. The cache check and the insert take the mutex separately,
        // so the data context is asked without holding it.
        std::lock_guard<std::mutex> lock(referenceMutex());
        if (m_volumeCache.contains(uid))
            return Result::ok();
    }
    if (uid.isEmpty())
        return Result::badRequest("invalid volume uid");
    // The data context is looked up again by the owner's id on each fetch rather than held by the
    // context.
    const std::shared_ptr<RenderDataContext> dataContext = RenderDataContext::find(ownerId());
    if (!dataContext)
        return Result::badRequest("invalid data context");
    std::shared_ptr<VolumeModel> model = dataContext->volumeModel(uid);
    if (!model)
        return Result::notFound("volume not found");
    std::lock_guard<std::mutex> lock(referenceMutex());
    // Two requests fetching the same uid may both look it up; insert keeps the later model.
    m_volumeCache.insert(uid, std::move(model));
    return Result::ok();
}

Result VolumeRenderContext::fetchRequestedVolume(const QJsonObject &settings, QString &uid)
{
    // A request without a "volume" key binds nothing and succeeds with an empty uid.
    uid.clear();
    const auto entry = settings.constFind(QLatin1String("volume"));
    if (entry == settings.constEnd())
        return Result::ok();
    uid = volumeUidText(*entry);
    if (uid.isEmpty())
        return Result::badRequest("invalid volume uid");
    return fetchVolume(uid);
}

void VolumeRenderContext::bindCachedVolume(const QString &uid)
{
    if (uid.isEmpty())
        return;
    // A uid missing from the cache gives a null model and leaves the binding as it was.
    const std::shared_ptr<VolumeModel> model = m_volumeCache.value(uid);
    if (model)
        setVolume(model);
}

void VolumeRenderContext::setVolume(const std::shared_ptr<VolumeModel> &model)
{
    const QSharedPointer<ZqVolume> shared = model->sharedVolume();
    ZqVolume *volume = shared.data();
    const Tessal::VolumeMetaData metaData = model->metaData();
    // Cuts and their undo history carry over to a volume of the same size.
    ZqMask *kept = nullptr;
    bool keepMask = false;
    if (m_boundModel) {
        const Tessal::VolumeMetaData bound = m_boundModel->metaData();
        // The layer-0 mask is kept only when all three dimensions match; the mask editor is then
        // rebound to the new volume rather than replaced, keeping its undo history.
        keepMask = bound.xsize == metaData.xsize && bound.ysize == metaData.ysize && bound.zsize == metaData.zsize;
        if (keepMask)
            zqGetLayerMask(m_renderer, 0, 0, &kept);
    }
    // The first volume bound on the software device creates a thread pool once; it stays for the
    // context's life, even if later volumes use another device.
    if (volume && !m_threadPool && zqGetRenderDeviceType(zqGetVolumeDevice(volume)) == softwareDevice) {
        m_threadPool = Tessal::createEngineThreadPool();
        if (m_threadPool)
            zqSetRendererThreadPool(m_renderer, m_threadPool);
    }
    // A volume the engine refuses (other dimensions or device than the one
    // bound) leaves the old binding.
    const ZqResult bound = zqSetRendererLayer(m_renderer, 0, volume, kept);
    // The fetched mask is freed here whether or not the bind succeeded.
    zqFree(kept);
    if (bound != ZQ_OK)
        return;
    // Only a successful bind replaces the model and mask editor; otherwise the context stays on
    // its old volume.
    m_boundModel = model;
    if (keepMask)
        m_maskEditor.rebind(metaData, shared);
    else
        m_maskEditor = model->maskEditor();
}

Result VolumeRenderContext::bindAndUpdate(const QJsonObject &settings, std::unique_lock<std::mutex> &lock)
{
    QString uid;
    // The volume is fetched before the lock is taken, so finding it never holds the context's
    // mutex. The lock handed back is held through binding and update, and render keeps it while it
    // draws.
    const Result fetched = fetchRequestedVolume(settings, uid);
    if (fetched.isError())
        return fetched;
    lock = std::unique_lock<std::mutex>(referenceMutex());
    bindCachedVolume(uid);
    // m_updating is set only for the length of update, so the progress callback can cancel an
    // update when that request's connection is cancelled or closed.
    m_updating = ServedConnection::current();
    const Result updated = update(settings);
    m_updating = ServedConnection();
    return updated;
}

Result VolumeRenderContext::init(const QJsonObject &settings)
{
    std::unique_lock<std::mutex> lock;
    return bindAndUpdate(settings, lock);
}

Result VolumeRenderContext::render(QImage &frame, const QJsonObject &settings)
{
    std::unique_lock<std::mutex> lock;
    const Result updated = bindAndUpdate(settings, lock);
    if (updated.isError())
        return updated;
    // An edit of this body is applied whatever becomes of the frame, and the
    // browser keeps its undo state from the Pragma.
    const auto withEdit = [&updated](Result result) {
        result.pragma = updated.pragma;
        return result;
    };
    if (!m_boundModel || !m_boundModel->isValid())
        return withEdit(Result::badRequest("no volume model"));
    if (renderTable().isNull())
        return withEdit(Result::badRequest("no clut"));
    if (const Result refused = frameRefusal(); refused.isError())
        return withEdit(refused);
    // Nothing to draw into before the first size: the null frame.
    if (m_frameImage.isNull()) {
        frame = QImage();
        return updated;
    }
    // A changed table or window clears m_clutApplied, so the table is loaded once per change, just
    // before the next draw.
    if (!m_clutApplied) {
        QElapsedTimer timer;
        timer.start();
        // Kinds that load their own tables report through the result.
        m_clutApplied = applyClut(0, 0, renderTable(), window());
        Tessal::Log::debug(QStringLiteral("clut apply time: %1 msec").arg(timer.elapsed()));
    }
    QElapsedTimer timer;
    timer.start();
    // The frame image is handed to the engine again before every draw, with a stride of four bytes
    // a pixel.
    zqSetRendererFrameBuffer(m_renderer, reinterpret_cast<uint32_t *>(m_frameImage.bits()), m_frameImage.width(),
                             m_frameImage.height(), m_frameImage.width() * 4);
    const ZqResult code = zqRenderFrame(m_renderer);
    if (code == ZQ_CANCELED)
        return withEdit(Result::failure());
    if (code != ZQ_OK)
        return withEdit(Result::internalError(QStringLiteral("volume render error: %1").arg(int(code))));
    Tessal::Log::debug(QStringLiteral("image render time: %1 msec").arg(timer.elapsed()));
    frame = m_frameImage;
    return updated;
}

bool VolumeRenderContext::applyClut(int layer, int mask, const Tessal::RenderTable &table,
                                    const Tessal::Window &window)
{
    if (!m_boundModel || !m_boundModel->volume())
        return false;
    ZqVolume *volume = m_boundModel->volume();
    const Tessal::ValueRange range{zqGetVolumeMinValue(volume), zqGetVolumeMaxValue(volume)};
    const Tessal::LinearTransform rescale = m_boundModel->metaData().rescale();
    const Tessal::Window used = window.isValid() ? window : Tessal::Window(127, 256, 0);
    auto *colors = static_cast<float *>(table.makeFloatRgbaLut(range, rescale, used));
    auto *lights = static_cast<float *>(table.makeLightingLut(range, rescale, used));
    if (colors) {
        for (int v = range.first; v <= range.last; ++v) {
            const float *c = colors + 4 * qint64(v - range.first);
            // Lighting entries take three floats a value, colour entries four, both offset from
            // the range's first value.
            const float *l = lights ? lights + 3 * qint64(v - range.first) : nullptr;
            // The lighting factors scale each value's colour, with ambient 1 and the rest 0 when
            // no lighting table is made: colour (0.8, 0.4, 0.2) with factors (0.5, 0.5, 0.3) gives
            // unlit and diffuse (0.4, 0.2, 0.1) and specular grey 0.3.
            const float ambient = l ? l[0] : 1.0f;
            const float diffuse = l ? l[1] : 0.0f;
            const float specular = l ? l[2] : 0.0f;
            zqSetLayerOpacity(m_renderer, layer, mask, v, c[3]);
            zqSetLayerColor(m_renderer, layer, mask, ZQ_COLOR_UNLIT, v, c[0] * ambient, c[1] * ambient,
                            c[2] * ambient);
            zqSetLayerColor(m_renderer, layer, mask, ZQ_COLOR_DIFFUSE, v, c[0] * diffuse, c[1] * diffuse,
                            c[2] * diffuse);
            zqSetLayerColor(m_renderer, layer, mask, ZQ_COLOR_SPECULAR, v, specular, specular, specular);
        }
    }
    std::free(colors);
    std::free(lights);
    // A positional light at the origin, and the shininess the table carries for this layer and
    // mask.
    zqSetLight(m_renderer, ZQ_LIGHT_POSITIONAL, 0, 0, 0);
    zqSetLayerShininess(m_renderer, layer, mask, float(table.shiny().toDouble()));
    m_clutApplied = true;
    return true;
}

void VolumeRenderContext::setSize(const QSize &size)
{
    RenderContext::setSize(size);
    // The image is reallocated only when the size changes, and the engine is told its new buffer
    // and stride at once.
    if (m_frameImage.size() == size)
        return;
    m_frameImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
    zqSetRendererFrameBuffer(m_renderer, reinterpret_cast<uint32_t *>(m_frameImage.bits()), m_frameImage.width(),
                             m_frameImage.height(), m_frameImage.width() * 4);
}

void VolumeRenderContext::setRenderTable(const Tessal::RenderTable &table)
{
    RenderContext::setRenderTable(table);
    // Forces applyClut before the next frame; setWindow does the same.
    m_clutApplied = false;
}

void VolumeRenderContext::setWindow(const Tessal::Window &window)
{
    RenderContext::setWindow(window);
    m_clutApplied = false;
}

Result VolumeRenderContext::update(const QJsonObject &settings)
{
    Result result = RenderContext::update(settings);
    if (result.isError())
        return result;
    result.merge(applyEditCommand(settings));
    if (result.isError())
        return result;
    const auto resample = settings.constFind(QLatin1String("imageResampleFactor"));
    if (resample != settings.constEnd()) {
        const double factor = resample->toDouble(0);
        // NaN fails the first test and lands on the low end.
        zqSetResampleFactor(m_renderer, factor > 2 ? 2.0 : (factor > 0.01 ? factor : 0.01));
    }
    const auto rayStep = settings.constFind(QLatin1String("rayStepFactor"));
    if (rayStep != settings.constEnd())
        zqSetRayStepFactor(m_renderer, qBound(0, rayStep->toInt(0), 3));
    return result;
}

Result VolumeRenderContext::applyEditCommand(const QJsonObject &settings)
{
    const auto entry = settings.constFind(QLatin1String("edit_command"));
    if (entry == settings.constEnd())
        return Result::ok();
    const QString command = entry->toString().toLower();
    bool edited = false;
    int code = 0;
    if (command == QLatin1String("cut_contour")) {
        const QJsonArray contour = settings.value(QLatin1String("contour")).toArray();
        // A contour needs at least three points to enclose an area.
        if (contour.size() < 3)
            return Result::badRequest("invalid contour");
        QVector<QPointF> points;
        points.reserve(contour.size());
        for (const QJsonValue &point : contour) {
            const QPointF p = pointFFromJson(point.toObject());
            // A point a million pixels off the frame is no drawing; in
            // single precision it would also overflow the outline tests.
            if (!(std::fabs(p.x()) <= farthestContourPoint && std::fabs(p.y()) <= farthestContourPoint))
                return Result::badRequest("invalid contour");
            points.append(p);
        }
        const bool inverse = settings.value(QLatin1String("cut_inverse")).toBool(false);
        edited = m_maskEditor.cutContour(m_renderer, points, code, false, inverse, 0);
        // Given up for an urgent request, a gone client or a stop: the mask
        // is as it was, and the request is abandoned as a frame would be.
        if (code == ZQ_CANCELED)
            return Result::failure();
    } else if (command == QLatin1String("undo")) {
        // Undo, redo and undo_all work on the mask history; edited takes each call's result.
        edited = m_maskEditor.undo(m_renderer, 0);
    } else if (command == QLatin1String("redo")) {
        edited = m_maskEditor.redo(m_renderer, 0);
    } else if (command == QLatin1String("undo_all")) {
        edited = m_maskEditor.undoAll(m_renderer, 0);
    } else if (command == QLatin1String("remove_table")) {
        if (m_boundModel) {
            const QSharedPointer<ZqMask> mask = m_maskEditor.currentMask();
            // remove_table looks for a table in the bound volume under the current mask and cuts
            // its voxels. With no model, or nothing found, the reply says edited is false.
            Tessal::TableDetector detector(m_boundModel.get(), mask.data());
            Tessal::VoxelBitmap table;
            detector.detect(table, nullptr);
            if (table.hasWords())
                edited = m_maskEditor.cutBitmap(m_renderer, table.words, code, false, 0);
        }
    } else {
        return Result::badRequest("invalid edit operation");
    }
    const auto flag = [](bool value) { return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"); };
    Result result = Result::ok();
    result.pragma = "edited=\"" + flag(edited) + "\"; canUndo=\"" + flag(m_maskEditor.canUndo())
                    + "\"; canRedo=\"" + flag(m_maskEditor.canRedo()) + "\"";
    return result;
}

Result VolumeRenderContext::applyTransform(const QJsonObject &settings)
{
    // Keys apply in the order model matrix, projection, translation; a later failure returns at
    // once and leaves the earlier ones applied.
    const auto matrixEntry = settings.constFind(QLatin1String("model_matrix"));
    if (matrixEntry != settings.constEnd()) {
        const Tessal::Matrix4x4d matrix = matrix4x4FromJson(matrixEntry->toArray());
        bool zero = true;
        bool held = true;
        // An all-zero matrix is refused, as is any entry beyond float range; the engine may refuse
        // the rest.
        for (int i = 0; i < 16; ++i) {
            zero = zero && matrix.constData()[i] == 0.0;
            held = held && fitsSinglePrecision({matrix.constData()[i]});
        }
        if (zero || !held || zqSetModelViewMatrix(m_renderer, matrix.constData()) != ZQ_OK)
            return Result::badRequest("invalid model matrix");
    }
    const auto projectionEntry = settings.constFind(QLatin1String("projection"));
    if (projectionEntry != settings.constEnd()) {
        const QJsonObject projection = projectionEntry->toObject();
        const QString type = projection.value(QLatin1String("type")).toString().toLower();
        int32_t kind = 0;
        // An unknown or missing type leaves kind at 0 and refuses the projection.
        if (type == QLatin1String("parallel"))
            kind = ZQ_PROJECTION_PARALLEL;
        else if (type == QLatin1String("perspective") || type == QLatin1String("persepective"))
            kind = ZQ_PROJECTION_PERSPECTIVE;
        const auto number = [&projection](const char *key) { return projection.value(QLatin1String(key)).toDouble(0); };
        const double left = number("left");
        const double right = number("right");
        const double bottom = number("bottom");
        const double top = number("top");
        const double nearPlane = number("near");
        const double farPlane = number("far");
        if (kind == 0 || !fitsSinglePrecision({left, right, bottom, top, nearPlane, farPlane})
            || zqSetProjectionFrustum(m_renderer, kind, left, right, bottom, top, nearPlane, farPlane) != ZQ_OK)
            return Result::badRequest("invalid projection");
    }
    const auto translateEntry = settings.constFind(QLatin1String("translate"));
    if (translateEntry != settings.constEnd()) {
        const Tessal::Vector3d t = vectorFromJson(translateEntry->toObject());
        if (!fitsSinglePrecision({t.x, t.y, t.z}) || zqTranslateModelView(m_renderer, t.x, t.y, t.z) != ZQ_OK)
            return Result::badRequest("invalid translation");
    }
    return Result::ok();
}

bool VolumeRenderContext::fitsSinglePrecision(std::initializer_list<double> values)
{
    // Compared as doubles: narrowing one past the float range is undefined.
    return std::all_of(values.begin(), values.end(),
                       [](double v) { return std::fabs(v) <= double(std::numeric_limits<float>::max()); });
}

Result VolumeRenderContext::info(const QJsonObject &settings)
{
    const Result base = RenderContext::info(settings);
    if (base.isError())
        return base;
    QJsonObject reply;
    // Only the fields the request names are answered. The volume fields need the request's uid to
    // match the bound model, and the y and z sizes further need a loaded volume.
    if (settings.contains(QLatin1String("renderDevicePerformance")))
        reply.insert(QStringLiteral("renderDevicePerformance"), devicePerformance());
    const QJsonObject volume = settings.value(QLatin1String("volume")).toObject();
    if (m_boundModel && volume.contains(QLatin1String("uid"))
        && volumeUidText(volume.value(QLatin1String("uid"))) == m_boundModel->uid()) {
        const Tessal::VolumeMetaData metaData = m_boundModel->metaData();
        if (volume.contains(QLatin1String("patientToVoxelMatrix")))
            reply.insert(QStringLiteral("patientToVoxelMatrix"), matrix4x4ToJson(metaData.patientToVoxel()));
        if (volume.contains(QLatin1String("sliceDistance")))
            reply.insert(QStringLiteral("sliceDistance"), m_boundModel->slicingInfo().sliceDistance);
        if (volume.contains(QLatin1String("xsize")))
            reply.insert(QStringLiteral("xsize"), metaData.xsize);
        if (m_boundModel->volume()) {
            if (volume.contains(QLatin1String("ysize")))
                reply.insert(QStringLiteral("ysize"), metaData.ysize);
            if (volume.contains(QLatin1String("zsize")))
                reply.insert(QStringLiteral("zsize"), metaData.zsize);
        }
    }
    return Result::ok(reply);
}

Result VolumeRenderContext::volumeHistogram()
{
    // A render may rebind the model meanwhile.
    std::lock_guard<std::mutex> lock(referenceMutex());
    if (!m_boundModel || !m_boundModel->volume())
        return Result::badRequest("invalid context state: no volume model");
    const Tessal::VolumeMetaData metaData = m_boundModel->metaData();
    const Tessal::StoredValueRange range = metaData.valueRange();
    int first = range.first;
    int last = range.second;
    // One bin per stored value from first to last inclusive, sized in 64 bits; an inverted range
    // gives no bins and skips the engine.
    std::vector<uint32_t> counts(last >= first ? size_t(qint64(last) - first + 1) : 0, 0);
    if (!counts.empty() && zqGetVolumeHistogram(m_boundModel->volume(), counts.data(), first, last) != ZQ_OK)
        return Result::internalError("volume histogram computing error");
    // Leading and trailing empty bins are trimmed, and begin and end move with them: counts [0, 0,
    // 5, 3, 0] over values 10 to 14 give [5, 3] with begin 12 and end 13. An all-empty histogram
    // keeps its full range.
    size_t begin = 0;
    while (begin < counts.size() && counts[begin] == 0)
        ++begin;
    size_t end = counts.size();
    while (end > begin && counts[end - 1] == 0)
        --end;
    if (end > begin) {
        last = first + int(end - 1);
        first += int(begin);
    } else {
        begin = 0;
        end = counts.size();
    }
    QJsonArray values;
    for (size_t i = begin; i < end; ++i)
        values.append(double(counts[i]));
    const Tessal::LinearTransform rescale = metaData.rescale();
    // end is inclusive: the last stored value the reply counts.
    return Result::ok(QJsonArray{QJsonObject{{"histogramm", values},
                                             {"begin", first},
                                             {"end", last},
                                             {"slope", rescale.slope()},
                                             {"intercept", rescale.intercept()}}});
}

std::array<double, 3> VolumeRenderContext::projectPoint(const QPointF &point, float opacityThreshold)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::array<double, 3> none = {nan, nan, nan};
    // Holding the context's mutex keeps frames from changing the renderer
    // while its rays are asked.
    std::lock_guard<std::mutex> lock(referenceMutex());
    if (!m_boundModel || !m_boundModel->volume() || m_frameImage.isNull())
        return none;
    double start[3], vector[3];
    // The pixel becomes a segment through layer 0, a start and a direction vector; the section
    // test takes it as two float end points.
    if (zqPixelToVolumeSegment(m_renderer, 0, point.x(), point.y(), start, vector) != ZQ_OK)
        return none;
    const float segment[6] = {float(start[0]),
                              float(start[1]),
                              float(start[2]),
                              float(start[0] + vector[0]),
                              float(start[1] + vector[1]),
                              float(start[2] + vector[2])};
    float t = -1.0f;
    // t is the hit's fraction along the segment, starting at -1 so that an unwritten t is refused.
    // A negative or NaN t means no hit; start (0, 0, 0), vector (0, 0, 100) and t = 0.25 give (0,
    // 0, 25).
    if (zqIntersectSection(m_renderer, -1, -1, opacityThreshold, 1, segment, &t, nullptr, nullptr) != ZQ_OK
        || !(t >= 0.0f))
        return none;
    return {start[0] + t * vector[0], start[1] + t * vector[1], start[2] + t * vector[2]};
}

int VolumeRenderContext::deviceType() const
{
    // 0 is returned when no volume is bound or loaded.
    if (!m_boundModel || !m_boundModel->volume())
        return 0;
    return zqGetRenderDeviceType(zqGetVolumeDevice(m_boundModel->volume()));
}

double VolumeRenderContext::devicePerformance() const
{
    if (!m_boundModel || !m_boundModel->volume())
        return 0;
    const int32_t device = zqGetVolumeDevice(m_boundModel->volume());
    double performance = zqGetRenderDevicePerformance(device);
    // Performance on the software device is scaled by the thread count, but only once a pool
    // exists.
    if (zqGetRenderDeviceType(device) == softwareDevice && m_threadPool)
        performance *= Tessal::Multiprocessing::ThreadPoolManager::threadCount();
    return performance;
}

} // namespace Nimbra
