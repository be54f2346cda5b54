/*
 * Holds the view settings a render reads, namely image size, render table, pixel filter and
 * window, plus the gates that order requests on one view. Settings change only through update,
 * which init, applyQueuedUpdates and the request path each run under the context's mutex. A
 * request waiting at a gate that a newer one pushes out leaves its settings in a queue. The next
 * request granted after waiting applies that queue before it renders.
 */
#include "Render/RenderContext.h"

#include "Context/ContextManager.h"
#include "Json/ValueCodecs.h"
#include "Log/Log.h"
#include "Render/RenderDataContext.h"
#include "Render/RenderSettings.h"

#include <mutex>

namespace Nimbra {

RenderContext::RenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext)
    : Context(id, dataContext)
{
    // The rate is set once here from the render settings.
    bandwidthLimiter().setBitsPerSecond(Render::renderBandwidth());
}

RenderContext::~RenderContext() = default;

std::unique_ptr<ContextManager> RenderContext::createManager()
{
    return ContextManager::create(contextTypeName(), RenderDataContext::contextTypeName());
}

Result RenderContext::init(const QJsonObject &settings)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return update(settings);
}

Result RenderContext::update(const QJsonObject &settings)
{
    const auto sizeEntry = settings.constFind(QLatin1String("size"));
    if (sizeEntry != settings.constEnd()) {
        const QSize size = sizeFromJson(sizeEntry->toObject());
        // A zero or negative axis is refused before anything changes, for example 0x512.
        if (size.width() <= 0 || size.height() <= 0)
            return Result::badRequest("invalid image size");
        // Either axis over the configured maximum is refused and logged; with a 4096x4096 limit,
        // 5000x100 fails.
        const QSize largest = Render::maxRenderImageSize();
        if (size.width() > largest.width() || size.height() > largest.height()) {
            Tessal::Log::error(
                QStringLiteral("requested image size %1x%2 too big").arg(size.width()).arg(size.height()));
            return Result::badRequest("image size too big");
        }
        setSize(size);
    }
    const Result clut = applyClutSettings(settings);
    if (clut.isError())
        return clut;
    return applyTransform(settings);
}

Result RenderContext::info(const QJsonObject &) { return Result::ok(); }

Result RenderContext::applyClutSettings(const QJsonObject &settings)
{
    const auto clut = settings.constFind(QLatin1String("clut"));
    if (clut != settings.constEnd()) {
        const Tessal::RenderTable table = Tessal::RenderTable::fromJson(clut->toObject());
        if (table.isNull())
            return Result::badRequest("invalid clut");
        setRenderTable(table);
    }
    const auto filter = settings.constFind(QLatin1String("pixel_filter"));
    if (filter != settings.constEnd()) {
        // Names map to 1..7 in table order, for example "lanczos3" to 5; an unknown name gives 0
        // and is refused, leaving the filter as it was.
        const int kind = pixelFilterFromName(filter->toString());
        if (kind == 0)
            return Result::badRequest("invalid pixel filter");
        m_pixelFilter = kind;
    }
    const auto window = settings.constFind(QLatin1String("window"));
    if (window != settings.constEnd())
        setWindow(windowFromJson(window->toObject()));
    return Result::ok();
}

Result RenderContext::applyTransform(const QJsonObject &) { return Result::ok(); }

int RenderContext::pixelFilterFromName(const QString &name)
{
    // Matching is exact and case-sensitive, so "Bilinear" gives 0.
    static const QString names[] = {QStringLiteral("bilinear"),   QStringLiteral("bspline"),  QStringLiteral("mitchel"),
                                    QStringLiteral("catmullrom"), QStringLiteral("lanczos3"), QStringLiteral("lanczos5"),
                                    QStringLiteral("lanczos7")};
    for (int i = 0; i < int(std::size(names)); ++i) {
        if (name == names[i])
            return i + 1;
    }
    return 0;
}

bool RenderContext::acquireGate(int index, RenderCondition *condition, bool urgent)
{
    // The unsigned compare also sends negative indices outside; indices 0 to 3 each have a gate.
    if (unsigned(index) >= unsigned(GateCount))
        return true;
    RequestGate &gate = m_gates[std::size_t(index)];
    QMutexLocker lock(&gate.mutex);
    // A free gate is taken at once without onGranted, so queued updates run only for a request
    // that got in after waiting.
    if (!gate.busy) {
        gate.busy = true;
        return true;
    }
    // Only one request may wait: the one already waiting is woken with granted false and so
    // expires.
    if (gate.waiter) {
        gate.waiter->m_granted = false;
        gate.waiter->m_woken = true;
        gate.waiter->m_condition.wakeOne();
    }
    gate.waiter = condition;
    // The urgent flag stays set until the next releaseGate, even if this waiter is itself expired
    // later.
    if (urgent)
        gate.urgent.store(1);
    // Granted stays true unless a newer request displaces this one; the loop ends only on m_woken,
    // so spurious wakeups go back to waiting.
    condition->m_granted = true;
    condition->m_woken = false;
    while (!condition->m_woken)
        condition->m_condition.wait(&gate.mutex);
    // The callback runs with the gate's mutex still held, which is why the gate comes before the
    // context in the lock order.
    if (condition->m_granted)
        condition->onGranted();
    else
        condition->onExpired();
    return condition->m_granted;
}

void RenderContext::releaseGate(int index)
{
    if (unsigned(index) >= unsigned(GateCount))
        return;
    RequestGate &gate = m_gates[std::size_t(index)];
    QMutexLocker lock(&gate.mutex);
    gate.urgent.store(0);
    if (gate.waiter) {
        // The gate passes to the waiter and stays busy.
        gate.waiter->m_woken = true;
        gate.waiter->m_condition.wakeOne();
    } else {
        gate.busy = false;
    }
    gate.waiter = nullptr;
}

bool RenderContext::hasWaiter(int index)
{
    if (unsigned(index) >= unsigned(GateCount))
        return false;
    RequestGate &gate = m_gates[std::size_t(index)];
    QMutexLocker lock(&gate.mutex);
    return gate.waiter != nullptr;
}

void RenderContext::queueUpdate(const QJsonObject &settings)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    m_queuedUpdates.append(settings);
}

void RenderContext::applyQueuedUpdates()
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    // Queued updates apply in arrival order and their results are dropped; a failing one keeps
    // what it applied before its error.
    for (const QJsonObject &settings : qAsConst(m_queuedUpdates))
        update(settings);
    m_queuedUpdates.clear();
}

Result RenderContext::lockedInfo(const QJsonObject &settings)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return info(settings);
}

namespace Render {

ImageRenderCondition::ImageRenderCondition(RenderContext &context, const QJsonObject &settings)
    : m_context(context)
    , m_settings(settings)
{
}

void ImageRenderCondition::onExpired() { m_context.queueUpdate(m_settings); }

void ImageRenderCondition::onGranted() { m_context.applyQueuedUpdates(); }

} // namespace Render

} // namespace Nimbra
