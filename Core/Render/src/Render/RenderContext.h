#pragma once

#include "Context/Context.h"
#include "Http/Result.h"
#include "Imaging/2D/Window.h"
#include "Imaging/RenderTable/RenderTable.h"

#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <memory>

namespace Nimbra {

class ContextManager;
class RenderDataContext;

// One view of a data context's contents. Render requests pass its gates: at
// most one renders and one waits per gate; a newer request expires the one
// that waits, whose settings are queued for the next render.
//
// Lock order: a gate's mutex, then the context's mutex (referenceMutex()),
// then the data context's.
class RenderContext : public Context
{
public:
    // What one request waits on at a gate.
    class RenderCondition
    {
    public:
        virtual ~RenderCondition() = default;
        virtual void onExpired() {}
        virtual void onGranted() {}

    private:
        friend class RenderContext;
        QWaitCondition m_condition;
        bool m_granted = true;
        bool m_woken = false;
    };

    enum Gate : int { RenderGate = 0, EncodeGate = 1, GateCount = 4 };

    RenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext);
    ~RenderContext() override;

    static QString contextTypeName() { return QStringLiteral("RenderContext"); }
    static std::unique_ptr<ContextManager> createManager();

    // init runs update under the context's mutex.
    virtual Result init(const QJsonObject &settings);
    virtual Result render(QImage &image, const QJsonObject &settings) = 0;
    virtual void setSize(const QSize &size) { m_imageSize = size; }
    virtual void setRenderTable(const Tessal::RenderTable &table) { m_renderTable = table; }
    virtual void setWindow(const Tessal::Window &window) { m_window = window; }
    // "size", then the clut settings, then the transform; the first error
    // ends it, with what came before applied.
    virtual Result update(const QJsonObject &settings);
    virtual Result info(const QJsonObject &settings);
    virtual Result applyClutSettings(const QJsonObject &settings);
    virtual Result applyTransform(const QJsonObject &settings);

    // False when a newer request expired the caller's while it waited. An
    // index outside the gates is always granted.
    bool acquireGate(int index, RenderCondition *condition, bool urgent);
    void releaseGate(int index);
    // Whether an urgent request waits for the render gate; long renders
    // poll it to give up their frame.
    bool isUrgentWaiting() const { return m_gates[RenderGate].urgent.load() != 0; }
    bool hasWaiter(int index);

    void queueUpdate(const QJsonObject &settings);
    void applyQueuedUpdates();
    Result lockedInfo(const QJsonObject &settings);

    // 0 for an unknown name.
    static int pixelFilterFromName(const QString &name);

    QSize imageSize() const { return m_imageSize; }
    const Tessal::RenderTable &renderTable() const { return m_renderTable; }
    const Tessal::Window &window() const { return m_window; }
    int pixelFilter() const { return m_pixelFilter; }

private:
    struct RequestGate
    {
        QMutex mutex;
        bool busy = false;
        std::atomic<int> urgent{0};
        RenderCondition *waiter = nullptr;
    };

    QSize m_imageSize;
    Tessal::RenderTable m_renderTable;
    Tessal::Window m_window;
    int m_pixelFilter = 1;
    QVector<QJsonObject> m_queuedUpdates;
    std::array<RequestGate, GateCount> m_gates;
};

namespace Render {

// A render request at a gate: expired, it leaves its settings for the next
// render; granted after waiting, it applies those left before it.
class ImageRenderCondition : public RenderContext::RenderCondition
{
public:
    ImageRenderCondition(RenderContext &context, const QJsonObject &settings);
    void onExpired() override;
    void onGranted() override;

private:
    RenderContext &m_context;
    const QJsonObject m_settings;
};

} // namespace Render

} // namespace Nimbra
