#pragma once

#include "Imaging/3D/VoxelBitmap.h"
#include "VolumeEngine/ZqEngine.h"

#include <QtGlobal>

#include <functional>

namespace Tessal {

class MethodController;
class VolumeModel;

// Finds the patient table of a CT volume: large, thin objects apart from the
// body that touch the air connected to the faces of the volume box. The
// result is a bitmap of the table voxels, or the empty bitmap when there is
// none, on failure and on cancellation.
class TableDetector
{
public:
    // The voxels whose rescaled value is at or above the threshold, over the
    // whole volume (rows may be widened to whole words, the box holds the
    // volume); the empty bitmap when they cannot be read.
    using DenseVoxels = std::function<VoxelBitmap(int threshold)>;

    // spacing: the volume's x spacing in millimetres.
    TableDetector(DenseVoxels denseVoxels, double spacing);
    // Over the model's visible voxels under the mask (may be null), at the
    // model's x spacing; the engine volume is held while the detector lives.
    TableDetector(const VolumeModel *model, const ZqMask *mask);

    VoxelBitmap &detect(VoxelBitmap &output, const MethodController *controller);
    VoxelBitmap &detectAtThreshold(VoxelBitmap &output, int threshold, double aspectLimit, qint64 *visibleCount,
                                   qint64 *tableCount);
    VoxelBitmap &findTable(VoxelBitmap &output, const VoxelBitmap &dense, double aspectLimit, qint64 *tableCount);

    double maximumThickness() const { return m_maximumThickness; }
    double minimumArea() const { return m_minimumArea; }

private:
    bool spacingUsable() const;
    qint64 minimumVoxelCount() const;
    int marginRadius() const;

    DenseVoxels m_denseVoxels;
    double m_spacing = 0.0;
    double m_maximumThickness = 6.0;
    double m_minimumArea = 500.0;
};

} // namespace Tessal
