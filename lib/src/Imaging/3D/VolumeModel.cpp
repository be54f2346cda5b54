/*
 * Implements VolumeModel's shared operations on top of the subclass accessors metaData and
 * sharedVolume. One operation finds the voxels that a render table and window make visible, and
 * the other builds a mask with every voxel set. Visible voxels are read by a temporary
 * single-layer engine renderer that writes into a bitmap made by VolumeMetaData::createBitmap.
 * Every failure on that path is logged with its source line and gives the empty bitmap.
 */
#include "Imaging/3D/VolumeModel.h"

#include "Imaging/3D/EngineThreadPool.h"
#include "Imaging/RenderTable/RenderTable.h"
#include "Log/Log.h"

#include <cstdlib>

namespace Tessal {

namespace {

const QString logSource = QStringLiteral("lib/src/Imaging/3D/VolumeModel");

// Prefixes each message with the module path and the line passed in, so a log entry points back to
// its origin.
void logError(int line, const QString &text)
{
    Log::error(QStringLiteral("%1:%2 %3").arg(logSource).arg(line).arg(text));
}

} // namespace

VolumeModel::~VolumeModel() = default;

bool VolumeModel::isValid() const
{
    // Valid exactly when the subclass's sharedVolume currently holds a volume.
    return volume() != nullptr;
}

ZqVolume *VolumeModel::volume() const
{
    return sharedVolume().data();
}

VoxelBitmap VolumeModel::visibleVoxels(const ZqMask *mask, const RenderTable &renderTable, const Window &window,
                                       float threshold) const
{
    // Held for the whole reading: the caller's owners may let go meanwhile.
    return visibleVoxels(metaData(), sharedVolume(), mask, renderTable, window, threshold);
}

VoxelBitmap VolumeModel::visibleVoxels(const VolumeMetaData &metaData, const QSharedPointer<ZqVolume> &volume,
                                       const ZqMask *mask, const RenderTable &renderTable, const Window &window,
                                       float threshold)
{
    // The bitmap is allocated before the engine is involved; a bitmap without words means the
    // allocation failed.
    VoxelBitmap bitmap = metaData.createBitmap();
    if (!bitmap.hasWords()) {
        logError(__LINE__, QStringLiteral("not enough memory to allocate bitmap"));
        return VoxelBitmap();
    }
    // The engine writes straight into bitmap.words. The caller's shared pointer keeps the volume
    // alive throughout.
    if (!readVisibleVoxels(metaData, volume.data(), mask, renderTable, window, threshold, bitmap.words)) {
        logError(__LINE__, QStringLiteral("volume visible voxels reading error"));
        return VoxelBitmap();
    }
    return bitmap;
}

VoxelBitmap VolumeModel::visibleVoxels(const LayerSettings &settings, float threshold) const
{
    // A null render table returns before any bitmap or renderer is created.
    if (settings.renderTable.isNull())
        return VoxelBitmap();
    return visibleVoxels(settings.mask, settings.renderTable, settings.window, threshold);
}

bool VolumeModel::readVisibleVoxels(const VolumeMetaData &meta, ZqVolume *engineVolume, const ZqMask *mask,
                                    const RenderTable &renderTable, const Window &window, float threshold,
                                    std::uint32_t *words)
{
    // A fresh renderer for each call, created with no device. From here on, every path destroys it
    // before returning.
    ZqRenderer *renderer = zqCreateRenderer(nullptr);
    if (!renderer)
        return false;
    ZqThreadPool *pool = nullptr;
    // A thread pool is made only for volumes on the software device; otherwise the renderer gets a
    // null pool.
    if (engineVolume && zqGetRenderDeviceType(zqGetVolumeDevice(engineVolume)) == ZQ_DEVICE_SOFTWARE)
        pool = createEngineThreadPool();
    zqSetRendererThreadPool(renderer, pool);
    // One layer holds the volume and the mask, with octrees turned off for this renderer.
    zqSetRendererLayerCount(renderer, 1);
    zqEnableRendererOption(renderer, ZQ_OPTION_NO_OCTREES);
    zqSetRendererLayer(renderer, 0, engineVolume, mask);
    zqSetLayerMaskGradientThreshold(renderer, 0, 0, float(window.gradientThreshold()));

    // Every stored code, so the engine looks values up without rescaling.
    const int low = zqGetVolumeMinValue(engineVolume);
    // low..low+65535 spans 65536 codes starting at the volume minimum.
    void *table = renderTable.makeOpacityLut(ValueRange{low, low + 65535}, meta.rescale(), window);
    const int32_t box[6] = {0, 0, 0, meta.xsize - 1, meta.ysize - 1, meta.zsize - 1};
    const int32_t pitch = meta.xsize > 0 ? alignSizeTo32(meta.xsize) : 0;
    // A table that could not be made is reported as ZQ_OUT_OF_MEMORY. The table, renderer and pool
    // are released before the result is checked.
    const ZqResult code = table ? zqReadVisibleVoxels(renderer, static_cast<const float *>(table), 0, 0, threshold,
                                                      words, box, pitch)
                                : ZQ_OUT_OF_MEMORY;
    std::free(table);
    zqDestroyRenderer(renderer);
    destroyEngineThreadPool(pool);
    if (code != ZQ_OK) {
        logError(__LINE__, QStringLiteral("error: %1").arg(code));
        return false;
    }
    return true;
}

ZqMask *VolumeModel::createFullMask() const
{
    // Inverting the cleared whole-volume bitmap gives the set bits for the new mask; no words
    // means the allocation failed.
    const VoxelBitmap full = metaData().createBitmap().inverted();
    if (!full.hasWords())
        return nullptr;
    const QSharedPointer<ZqVolume> shared = sharedVolume();
    ZqMask *mask = nullptr;
    // The local shared pointer keeps the volume alive during the call; an engine failure gives
    // null.
    if (zqCreateMask(shared.data(), full.words, &mask) != ZQ_OK)
        return nullptr;
    return mask;
}

} // namespace Tessal
