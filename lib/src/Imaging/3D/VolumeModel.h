#pragma once

#include "Imaging/2D/Window.h"
#include "Imaging/3D/VolumeMetaData.h"
#include "Imaging/3D/VoxelBitmap.h"
#include "VolumeEngine/ZqEngine.h"

#include <QSharedPointer>

namespace Tessal {

class RenderTable;

// A volume held by the render engine, as the volume algorithms see it.
class VolumeModel
{
public:
    // What a layer shows: its mask (may be null), render table and window.
    struct LayerSettings
    {
        const ZqMask *mask;
        const RenderTable &renderTable;
        Window window;
    };

    VolumeModel() = default;
    virtual ~VolumeModel();
    VolumeModel(const VolumeModel &) = delete;
    VolumeModel &operator=(const VolumeModel &) = delete;

    virtual bool isValid() const;
    virtual VolumeMetaData metaData() const = 0;
    virtual QSharedPointer<ZqVolume> sharedVolume() const = 0;
    // Valid only while another owner keeps the volume: long readers hold
    // sharedVolume instead.
    virtual ZqVolume *volume() const;

    // A whole-volume bitmap (rows widened to words) of the voxels whose
    // opacity under the table and window exceeds the threshold and that the
    // mask leaves; the empty bitmap on failure.
    VoxelBitmap visibleVoxels(const ZqMask *mask, const RenderTable &renderTable, const Window &window,
                              float threshold) const;
    // The same; a null render table gives the empty bitmap.
    VoxelBitmap visibleVoxels(const LayerSettings &settings, float threshold) const;
    // The same for a volume a caller holds with its description.
    static VoxelBitmap visibleVoxels(const VolumeMetaData &metaData, const QSharedPointer<ZqVolume> &volume,
                                     const ZqMask *mask, const RenderTable &renderTable, const Window &window,
                                     float threshold);
    // A mask of this volume with every voxel set (released with zqFree), or
    // null.
    ZqMask *createFullMask() const;

private:
    static bool readVisibleVoxels(const VolumeMetaData &metaData, ZqVolume *volume, const ZqMask *mask,
                                  const RenderTable &renderTable, const Window &window, float threshold,
                                  std::uint32_t *words);
};

} // namespace Tessal
