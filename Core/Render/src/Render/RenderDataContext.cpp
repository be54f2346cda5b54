/*
 * Keeps the images, waveforms and volumes of one render data context, each table keyed by uid and
 * guarded by m_dataMutex. Images and waveforms are announced in batches, sorted into loaded and
 * required lists, then uploaded one at a time. A volume is announced with its slices and built
 * slice by slice in the order nextRequiredSlice names. When the volume cache is on and a source is
 * given, the volume is shared with other data contexts through an object cache entry that this
 * context either fills or waits on. Slow work runs outside the mutex, and a per-volume busy flag
 * keeps one request at a time on a volume.
 */
#include "Render/RenderDataContext.h"

#include "Context/ContextManager.h"
#include "Render/ContextKind.h"
#include "Render/Implementation/Image.h"
#include "Render/Implementation/Waveform.h"
#include "Render/PageContext.h"
#include "Render/RenderDevices.h"
#include "Render/RenderSettings.h"
#include "Render/VolumeLoadingContext.h"
#include "Render/VolumeModelContext.h"

#include "Log/Log.h"
#include "ObjectCache/ObjectCache.h"
#include "VolumeEngine/ZqEngine.h"

#include <chrono>

namespace Nimbra {

namespace {

// Objects that hold their bytes stay, unless they came from another source
// (a re-import); the others are created afresh and count as loaded when the
// object cache still has the bytes of their source.
template <typename Object, typename Uid, typename MetaData>
void sortAnnounced(QHash<QString, std::shared_ptr<Object>> &table, const QList<Uid> &uids,
                   const QList<MetaData> &metaDatas, const QStringList &sources, QList<Uid> &loaded,
                   QList<Uid> &required)
{
    // Stops at the shorter of uids and metaDatas; a missing source reads as an empty string.
    for (int i = 0; i < uids.size() && i < metaDatas.size(); ++i) {
        const Uid &uid = uids.at(i);
        const std::shared_ptr<Object> existing = table.value(uid.toString());
        // Bytes uploaded unannounced came with this page's upload and have no source.
        if (existing && existing->hasData()
            && (existing->source().isEmpty() || existing->source() == sources.value(i))) {
            loaded.append(uid);
            continue;
        }
        // Anything else, such as an object with no bytes yet or one from another source, is
        // replaced by a fresh object.
        auto created = std::make_shared<Object>(metaDatas.at(i), sources.value(i));
        (created->attachFromCache(uid) ? loaded : required).append(uid);
        // The fresh object takes the uid's slot, dropping any earlier one.
        table.insert(uid.toString(), created);
    }
}

// An upload for an object never announced creates it from valid metadata;
// with no source named, its bytes stay its own.
template <typename Object, typename Uid, typename MetaData>
std::shared_ptr<Object> findOrCreate(QHash<QString, std::shared_ptr<Object>> &table, const Uid &uid,
                                     const MetaData &metaData)
{
    // An existing object is returned whatever metaData says; invalid metadata only blocks
    // creation, so the upload then gets null and fails.
    std::shared_ptr<Object> found = table.value(uid.toString());
    if (found || !metaData.isValid())
        return found;
    found = std::make_shared<Object>(metaData, QString());
    table.insert(uid.toString(), found);
    return found;
}

} // namespace

RenderDataContext::RenderDataContext(qint64 id, const std::shared_ptr<Render::PageContext> &pageContext)
    : Context(id, pageContext)
{
}

std::unique_ptr<ContextManager> RenderDataContext::createManager()
{
    return ContextManager::create(contextTypeName(), Render::PageContext::contextTypeName());
}

std::shared_ptr<RenderDataContext> RenderDataContext::create(qint64 id,
                                                             const std::shared_ptr<Render::PageContext> &pageContext)
{
    return Render::addContext(std::make_shared<RenderDataContext>(id, pageContext));
}

std::shared_ptr<RenderDataContext> RenderDataContext::find(qint64 id)
{
    return Render::findContext<RenderDataContext>(id);
}

bool RenderDataContext::release(qint64 id)
{
    return Render::releaseContext<RenderDataContext>(id);
}

bool RenderDataContext::addImages(const QList<DicomImageUid> &uids, const QList<Tessal::ImageMetaData> &metaDatas,
                                  const QStringList &sources, QList<DicomImageUid> &loaded,
                                  QList<DicomImageUid> &required)
{
    // Always true; the outcome is carried in loaded and required.
    std::lock_guard<std::mutex> lock(m_dataMutex);
    sortAnnounced(m_images, uids, metaDatas, sources, loaded, required);
    return true;
}

bool RenderDataContext::setImagePixels(const DicomImageUid &uid, const Tessal::ImageMetaData &metaData,
                                       const QJsonObject &description, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    const ImagePointer image = findOrCreate(m_images, uid, metaData);
    // Fails when the uid is unknown and the metadata invalid, or when store refuses the bytes.
    return image && image->store(uid, bytes, description);
}

std::shared_ptr<Render::Image> RenderDataContext::image(const DicomImageUid &uid) const
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_images.value(uid.toString());
}

QJsonArray RenderDataContext::imageDescriptions(const QList<DicomImageUid> &uids) const
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    QJsonArray descriptions;
    for (const DicomImageUid &uid : uids) {
        const ImagePointer image = m_images.value(uid.toString());
        // An unknown uid gives an empty object, keeping the array aligned with uids.
        descriptions.append(image ? image->description() : QJsonObject());
    }
    return descriptions;
}

bool RenderDataContext::addWaveforms(const QList<DicomWaveformUid> &uids,
                                     const QList<Tessal::WaveformMetaData> &groupInfos, const QStringList &sources,
                                     QList<DicomWaveformUid> &loaded, QList<DicomWaveformUid> &required)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    sortAnnounced(m_waveforms, uids, groupInfos, sources, loaded, required);
    return true;
}

bool RenderDataContext::setWaveformSamples(const DicomWaveformUid &uid, const Tessal::WaveformMetaData &groupInfo,
                                           const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    const WaveformPointer waveform = findOrCreate(m_waveforms, uid, groupInfo);
    return waveform && waveform->store(uid, bytes);
}

std::shared_ptr<Render::Waveform> RenderDataContext::waveform(const DicomWaveformUid &uid) const
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_waveforms.value(uid.toString());
}

namespace {

QString volumeKeyName(const QString &uid, const QString &source)
{
    // Keyed by uid and source, so the same uid from another source is a different cache entry.
    return QStringLiteral("volume#%1#%2").arg(uid, source);
}

// A fill that shows no new slice for this long counts as abandoned: those
// waiting for it build the volume themselves.
constexpr std::chrono::seconds volumeFillStallLimit(5);

// What the engine really holds for the volume on the render device: whole
// bricks and pages, several times the voxels' bytes for a thin grid.
qint64 volumeBytes(const Tessal::VolumeMetaData &metaData)
{
    // When the engine reports a negative size, two bytes per voxel are assumed: 512x512x300 gives
    // 157,286,400; casting the first factor keeps the product in 64 bits.
    const qint64 stored = zqVolumeStorageBytes(metaData.xsize, metaData.ysize, metaData.zsize, Render::chosenDevice());
    return stored >= 0 ? stored : qint64(metaData.xsize) * metaData.ysize * metaData.zsize * 2;
}

} // namespace

Result RenderDataContext::addVolume(const QString &uid, const QString &source, const QList<DicomImageUid> &sliceUids,
                                    const QList<Tessal::ImageMetaData> &sliceMetaDatas,
                                    const QStringList &sliceSources, QList<DicomImageUid> &loaded,
                                    QList<DicomImageUid> &required)
{
    VolumeContextPointer context;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        VolumeContextPointer known = m_volumes.value(uid);
        // A finished volume of other files (a re-import) makes way for the new one.
        if (known && known->model && known->source != source) {
            m_volumes.remove(uid);
            known.reset();
        }
        // A known entry decides the reply: a built model means every slice counts as loaded, while
        // a loading or busy entry means a second announce came too early.
        if (known) {
            if (known->model) {
                loaded = sliceUids;
                return Result::ok();
            }
            if (known->loadingContext)
                return Result::internalError(QStringLiteral("Volume loading context uid=%1 already exists").arg(uid));
            if (known->busy)
                return Result::badRequest(QStringLiteral("invalid request order for volume uid=%1").arg(uid));
            return Result::internalError("unknown error");
        }
        // Inserted busy before the lock drops, so slices or a second announce for this uid are
        // refused until loading is set up.
        context = std::make_shared<VolumeModelContext>();
        context->source = source;
        context->busy = true;
        m_volumes.insert(uid, context);
    }

    // Another data context may be filling the same entry: wait for it with no
    // mutex of ours held, so its slices and our renders go on meanwhile. The
    // fill belongs to this context, whichever threads its requests come on.
    Tessal::ObjectCache *cache = Tessal::ObjectCache::instance();
    // The cache is used only with the setting on, a cache present and a named source; otherwise
    // the volume is built for this context alone.
    if (Render::volumeCacheEnabled() && cache && !source.isEmpty()) {
        bool stalled = false;
        // The key also names the device, so the same volume on another device is a separate entry.
        Tessal::ObjectCacheEntry *entry = cache->insert(Tessal::ObjectCacheKey(volumeKeyName(uid, source), Render::chosenDevice()),
                                                        context.get(), volumeFillStallLimit, &stalled);
        // No entry and no stall means the cache failed; the placeholder is removed so the uid can
        // be announced again.
        if (!entry && !stalled) {
            std::lock_guard<std::mutex> lock(m_dataMutex);
            m_volumes.remove(uid);
            return Result::internalError("failed to lock volume model in object cache");
        }
        if (stalled)
            Tessal::Log::warning(
                QStringLiteral("volume uid=%1: another load of it shows no progress, building it apart").arg(uid));
        // Stalled, there is no entry: the volume is built apart from the cache.
        context->cacheRef = Tessal::CacheableDataRef::adopt(entry);
        // An entry that already holds an object was filled elsewhere: the model is built from it
        // and no slices are needed.
        if (entry && entry->object()) {
            auto model = std::make_shared<Implementation::VolumeModel>(uid, context->cacheRef);
            std::lock_guard<std::mutex> lock(m_dataMutex);
            context->cacheRef.release();
            context->model = model;
            context->busy = false;
            loaded = sliceUids;
            return Result::ok();
        }
        // An entry without an object is this context's to fill; every failure below calls endFill
        // on the context.
        context->fillEntry = entry;
    }

    auto loading = std::make_shared<VolumeLoadingContext>(uid, sliceUids, sliceMetaDatas, sliceSources);
    if (!loading->isValid()) {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        context->endFill();
        context->busy = false;
        return Result::internalError(QStringLiteral("Unable to create volume loading context for uid=%1").arg(uid));
    }
    const QString tooLarge = loading->sizeRefusal(Render::maxVolumeVoxels());
    if (!tooLarge.isEmpty()) {
        // Refused before anything was allocated; announcing it again gets
        // the same answer.
        std::lock_guard<std::mutex> lock(m_dataMutex);
        context->endFill();
        m_volumes.remove(uid);
        return Result::badRequest(tooLarge);
    }
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        // Published under the lock so addVolumeSlice can find it, while busy still keeps slices
        // out until reportProgress clears it.
        context->loadingContext = loading;
    }
    // Runs without the mutex, because allocating the volume and copying cached slices can take
    // long.
    const Result started = startLoading(*context, *loading, loaded);
    std::lock_guard<std::mutex> lock(m_dataMutex);
    if (started.isError()) {
        context->endFill();
        return started;
    }
    // With the mutex held, reportProgress either names the next slice or, if cached slices already
    // completed the grid, builds the model.
    return reportProgress(uid, *context, required);
}

Result RenderDataContext::startLoading(VolumeModelContext &context, VolumeLoadingContext &loading,
                                       QList<DicomImageUid> &loaded)
{
    Tessal::ObjectCache *cache = Tessal::ObjectCache::instance();
    // Only a filler reserves cache memory, sized by volumeBytes for this grid; without an entry
    // nothing is reserved.
    if (context.fillEntry) {
        const qint64 bytes = volumeBytes(loading.geometry());
        if (!cache->reserve(context.fillEntry->key().pool(), bytes))
            return Result::internalError("cache memory limit exceeded");
        // Kept for reportProgress, which hands it to the entry as its size.
        context.reservedBytes = bytes;
    }
    QString error;
    if (!loading.createVolume(Render::chosenDevice(), &error))
        return Result::internalError(error);
    // Slices the object cache already holds go into the volume now and are reported as loaded.
    if (!loading.addCachedSlices(loaded))
        return Result::internalError("reconstruction error");
    return Result::ok();
}

Result RenderDataContext::addVolumeSlice(const QString &uid, const DicomImageUid &sliceUid, const QByteArray &bytes,
                                         QList<DicomImageUid> &loaded, QList<DicomImageUid> &required)
{
    VolumeContextPointer context;
    std::shared_ptr<VolumeLoadingContext> loading;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        context = m_volumes.value(uid);
        if (!context || !context->loadingContext)
            return Result::badRequest("no volume loading context");
        loading = context->loadingContext;
        // Anything but the one required slice would land at the wrong depth.
        if (context->busy || !(loading->nextRequiredSlice() == sliceUid))
            return Result::badRequest(QStringLiteral("invalid request order for volume uid=%1").arg(uid));
        // Too few bytes are refused before busy is set; more than needed pass.
        if (bytes.size() < loading->nextSliceBytes())
            return Result::badRequest("slice adding error: invalid slice size");
        // Keeps other requests off this volume while the slice is added outside the lock.
        context->busy = true;
    }
    // After the slice, any following slices found in the cache are added too, so one upload can
    // advance several depths.
    const bool added = loading->addSlice(sliceUid, bytes, loaded) && loading->addCachedSlices(loaded);
    std::lock_guard<std::mutex> lock(m_dataMutex);
    // Reporting progress tells the cache this fill is alive, so those waiting on it do not reach
    // the stall limit.
    if (added && context->fillEntry)
        Tessal::ObjectCache::instance()->fillProgressed(context->fillEntry);
    if (!added) {
        context->endFill();
        return Result::internalError(QStringLiteral("slice adding error: %1").arg(loading->errorString()));
    }
    return reportProgress(uid, *context, required);
}

Result RenderDataContext::reportProgress(const QString &uid, VolumeModelContext &context,
                                         QList<DicomImageUid> &required)
{
    // Both callers hold m_dataMutex when calling this.
    if (!context.loadingContext)
        return Result::internalError(QStringLiteral("missing loading context for volume uid=%1").arg(uid));
    const DicomImageUid next = context.loadingContext->nextRequiredSlice();
    // While slices are missing, only the next one is asked for, and the volume opens to receive
    // it.
    if (next.isValid()) {
        required.append(next);
        context.busy = false;
        return Result::ok();
    }

    std::unique_ptr<Implementation::VolumeModel::Data> data = context.loadingContext->makeVolumeData();
    if (!data) {
        // Loading ended short of a whole volume: nothing may be built on it.
        context.endFill();
        return Result::internalError("reconstruction error");
    }
    if (context.fillEntry) {
        // The reservation was made for this very grid: it becomes the entry's size.
        context.fillEntry->setObject(std::move(data), context.reservedBytes);
        context.reservedBytes = 0;
        // The model reads through the cache reference, so the grid lives in the cache entry.
        context.model = std::make_shared<Implementation::VolumeModel>(uid, context.cacheRef);
        context.endFill();
    } else {
        // With no cache entry, the model is built straight from the loaded data.
        context.model = std::make_shared<Implementation::VolumeModel>(uid, *data);
    }
    // With the loading context gone and a model set, later announces report every slice as loaded.
    context.loadingContext.reset();
    context.busy = false;
    return Result::ok();
}

std::shared_ptr<VolumeModel> RenderDataContext::volumeModel(const QString &uid) const
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    const VolumeContextPointer context = m_volumes.value(uid);
    // Null for an unknown uid and while the volume is still loading.
    return context ? context->model : nullptr;
}

} // namespace Nimbra
