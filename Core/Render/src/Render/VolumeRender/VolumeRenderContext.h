#pragma once

#include "Http/ServedConnection.h"
#include "Imaging/3D/VolumeMaskEditor.h"
#include "Render/RenderContext.h"
#include "VolumeEngine/ZqEngine.h"

#include <QHash>
#include <QImage>
#include <QPointF>
#include <QString>

#include <array>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace Nimbra {

class VolumeModel;

// A 3D view of one volume of the data context, drawn by the volume engine's
// renderer whose layer 0 holds the bound volume.
class VolumeRenderContext : public RenderContext
{
public:
    VolumeRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext);
    ~VolumeRenderContext() override;

    static QString typeName() { return QStringLiteral("volume"); }

    // Binds the body's "volume", then updates.
    Result init(const QJsonObject &settings) override;
    Result render(QImage &frame, const QJsonObject &settings) override;
    void setSize(const QSize &size) override;
    void setRenderTable(const Tessal::RenderTable &table) override;
    void setWindow(const Tessal::Window &window) override;
    Result update(const QJsonObject &settings) override;
    Result info(const QJsonObject &settings) override;
    // "model_matrix", "projection", then "translate".
    Result applyTransform(const QJsonObject &settings) override;

    // The 3D point under a frame position; NaNs when nothing is hit.
    virtual std::array<double, 3> projectPoint(const QPointF &point, float opacityThreshold);
    // Loads the engine's per-value tables of the layer's mask.
    virtual bool applyClut(int layer, int mask, const Tessal::RenderTable &table, const Tessal::Window &window);

    Result volumeHistogram();
    // 0 without an engine volume.
    int deviceType() const;
    double devicePerformance() const;

    // The uid text of a "volume" or "uid" value: an object's compact JSON
    // text, a string, or empty.
    static QString volumeUidText(const QJsonValue &value);

protected:
    // Fetches the body's "volume" into the cache, without the context's
    // mutex; uid stays empty when the body names none.
    Result fetchRequestedVolume(const QJsonObject &settings, QString &uid);
    // With the context's mutex held.
    void bindCachedVolume(const QString &uid);
    // Fetches and binds the body's volume, then updates; the context's
    // mutex stays held in lock after the fetch.
    Result bindAndUpdate(const QJsonObject &settings, std::unique_lock<std::mutex> &lock);
    ZqRenderer *renderer() const { return m_renderer; }
    std::shared_ptr<VolumeModel> boundModel() const { return m_boundModel; }
    // Why the settings so far cannot make a frame, as a refusal; success when
    // they can. With the context's mutex held.
    virtual Result frameRefusal() const { return Result::ok(); }
    // Whether every value stays finite in single precision, the engine's:
    // a camera, slab or curve number past that could never make a frame.
    static bool fitsSinglePrecision(std::initializer_list<double> values);

private:
    Result fetchVolume(const QString &uid);
    void setVolume(const std::shared_ptr<VolumeModel> &model);
    Result applyEditCommand(const QJsonObject &settings);
    static int32_t abortRequested(void *context);

    ZqRenderer *m_renderer = nullptr;
    ZqThreadPool *m_threadPool = nullptr;
    // Guarded by the context's mutex.
    std::shared_ptr<VolumeModel> m_boundModel;
    // The bound volume's cut mask with its edit/undo queue.
    Tessal::VolumeMaskEditor m_maskEditor;
    bool m_clutApplied = false;
    QImage m_frameImage;
    // Every volume fetched, kept alive while the context lives.
    QHash<QString, std::shared_ptr<VolumeModel>> m_volumeCache;
    // The connection whose update runs, for the engine's abort test: its
    // client gone or the server stopping ends a long edit. Guarded by the
    // context's mutex, read by the engine's workers while it is held.
    ServedConnection m_updating;
    // Milliseconds of the last look at the client's socket.
    mutable std::atomic<qint64> m_peerCheckedAt {0};
};

} // namespace Nimbra
