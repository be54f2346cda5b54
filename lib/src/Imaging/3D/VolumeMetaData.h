#pragma once

#include "Imaging/2D/LinearTransform.h"
#include "Imaging/2D/PixelType.h"
#include "Imaging/3D/Matrix4x4d.h"
#include "Imaging/3D/Vector3d.h"
#include "Imaging/3D/VoxelBox.h"

#include <QPair>

namespace Tessal {

class VoxelBitmap;

// One volume: its voxel grid, the engine voxel type of its stored values, the
// rescale to real values and where the grid lies in patient space. Voxel z
// runs along xAxis x yAxis.
struct VolumeMetaData
{
    int xsize = 0;
    int ysize = 0;
    int zsize = 0;
    int voxelType = 0;
    float rescaleSlope = 1.0f;
    float rescaleIntercept = 0.0f;
    double origin[3] = {0, 0, 0};
    double xAxis[3] = {0, 0, 0};
    double yAxis[3] = {0, 0, 0};
    double spacing[3] = {0, 0, 0};

    bool isValid() const;
    LinearTransform rescale() const { return LinearTransform(rescaleSlope, rescaleIntercept); }
    void setRescale(const LinearTransform &t);
    // The x spacing, as one representative voxel size.
    double voxelSpacing() const { return spacing[0]; }
    qint64 voxelCount() const { return qint64(xsize) * ysize * zsize; }
    qint64 byteSize16() const { return voxelCount() * 2; }
    VoxelBox voxelBox() const { return VoxelBox(0, 0, 0, xsize - 1, ysize - 1, zsize - 1); }
    Vector3d normal() const;

    int pixelType() const { return pixelType(voxelType); }
    int bytesPerVoxel() const { return bytesPerVoxel(voxelType); }
    StoredValueRange valueRange() const { return valueRange(voxelType); }
    static int pixelType(int voxelType);
    static int bytesPerVoxel(int voxelType);
    static StoredValueRange valueRange(int voxelType);
    RescaledValueRange rescaledValueRange() const;

    bool sameOrientation(const VolumeMetaData &other, double tolerance) const;
    bool sameSpacing(const VolumeMetaData &other, double tolerance) const;
    bool sameGeometry(const VolumeMetaData &other, double tolerance) const;

    float distance(const double *a, const double *b) const;
    float distance(const float *a, const float *b) const;

    Matrix4x4d voxelToPatient() const;
    // The zero matrix when a spacing is not positive and finite.
    Matrix4x4d patientToVoxel() const;

    VoxelBitmap createBitmap() const;
};

} // namespace Tessal
