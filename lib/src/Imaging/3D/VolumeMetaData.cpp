/*
 * Derives what a volume's description implies: validity, the pixel type and stored range of its
 * engine voxel type, the rescaled value range, geometry comparisons under tolerances, distances
 * between voxel positions, the transforms between voxel indices and patient space, and an empty
 * whole-volume bitmap. The static voxel-type helpers feed the instance ones, and
 * rescaledValueRange pushes the stored range through rescale().
 */
#include "Imaging/3D/VolumeMetaData.h"

#include "Imaging/3D/VoxelBitmap.h"

#include <algorithm>
#include <cmath>

namespace Tessal {

namespace {

// Reads the first three entries of a raw axis array, so every caller must pass at least three.
Vector3d vec(const double *v)
{
    return {v[0], v[1], v[2]};
}

} // namespace

bool VolumeMetaData::isValid() const
{
    // At least one size must be nonzero and a voxel type set, so sizes 0, 0, 1 with a type already
    // count as valid.
    return (xsize != 0 || ysize != 0 || zsize != 0) && voxelType != 0;
}

void VolumeMetaData::setRescale(const LinearTransform &t)
{
    // Both parts are kept as float, so precision beyond float is lost in the round trip through
    // rescale().
    rescaleSlope = float(t.slope());
    rescaleIntercept = float(t.intercept());
}

Vector3d VolumeMetaData::normal() const
{
    // Not normalised: the result has unit length only when the two axes are orthonormal.
    return vec(xAxis).cross(vec(yAxis));
}

int VolumeMetaData::pixelType(int voxelType)
{
    // Voxel types 101 through 104 map to a pixel type by subtracting 98 (101 gives 3). Any other
    // value gives PixelType::Invalid.
    return voxelType >= 101 && voxelType <= 104 ? voxelType - 98 : PixelType::Invalid;
}

int VolumeMetaData::bytesPerVoxel(int voxelType)
{
    return Tessal::bytesPerPixel(pixelType(voxelType));
}

StoredValueRange VolumeMetaData::valueRange(int voxelType)
{
    return Tessal::storedValueRange(pixelType(voxelType));
}

RescaledValueRange VolumeMetaData::rescaledValueRange() const
{
    const StoredValueRange range = valueRange();
    const LinearTransform t = rescale();
    // The ends are mapped one by one and not reordered, so a negative slope gives a first value
    // above the second.
    return {float(t.map(range.first)), float(t.map(range.second))};
}

bool VolumeMetaData::sameOrientation(const VolumeMetaData &other, double tolerance) const
{
    // Compares each dot product with 1, which treats both axes as unit vectors. An axis pointing
    // the opposite way gives -1 and fails.
    return std::abs(1.0 - vec(xAxis).dot(vec(other.xAxis))) < tolerance
        && std::abs(1.0 - vec(yAxis).dot(vec(other.yAxis))) < tolerance;
}

bool VolumeMetaData::sameSpacing(const VolumeMetaData &other, double tolerance) const
{
    // The tolerance is relative to the larger spacing on each axis, and the negated test also
    // fails on NaN. For example, 0.5 against 0.5004 with tolerance 0.001 passes, since 0.0004 is
    // below 0.0005.
    for (int k = 0; k < 3; ++k)
        if (!(std::abs(spacing[k] - other.spacing[k]) < tolerance * std::max(spacing[k], other.spacing[k])))
            return false;
    return true;
}

bool VolumeMetaData::sameGeometry(const VolumeMetaData &other, double tolerance) const
{
    if (xsize != other.xsize || ysize != other.ysize || zsize != other.zsize)
        return false;
    if (!sameOrientation(other, tolerance) || !sameSpacing(other, tolerance))
        return false;
    // Origins are compared in fractions of this volume's spacing: tolerance 0.01 with spacing 2
    // allows a shift of 0.02.
    for (int k = 0; k < 3; ++k)
        if (!(std::abs(origin[k] - other.origin[k]) < tolerance * spacing[k]))
            return false;
    return true;
}

float VolumeMetaData::distance(const double *a, const double *b) const
{
    // The arguments are voxel coordinates. Each index difference is scaled by its axis spacing
    // before the Euclidean length is taken.
    const double dx = (b[0] - a[0]) * spacing[0];
    const double dy = (b[1] - a[1]) * spacing[1];
    const double dz = (b[2] - a[2]) * spacing[2];
    return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

float VolumeMetaData::distance(const float *a, const float *b) const
{
    const double da[3] = {a[0], a[1], a[2]};
    const double db[3] = {b[0], b[1], b[2]};
    return distance(da, db);
}

Matrix4x4d VolumeMetaData::voxelToPatient() const
{
    // Composes translation(origin) * rotation(xAxis, yAxis, normal as columns) * scale(spacing). A
    // voxel index is scaled first, then turned onto the axes, then moved to the origin.
    const Vector3d n = normal();
    Matrix3x3d r;
    for (int i = 0; i < 3; ++i) {
        r(i, 0) = xAxis[i];
        r(i, 1) = yAxis[i];
    }
    r(0, 2) = n.x;
    r(1, 2) = n.y;
    r(2, 2) = n.z;
    Matrix3x3d s;
    for (int i = 0; i < 3; ++i)
        s(i, i) = spacing[i];
    Matrix4x4d tr;
    Matrix4x4d::translation(origin).multiply(Matrix4x4d::fromRotation(r), tr);
    Matrix4x4d result;
    tr.multiply(Matrix4x4d::fromRotation(s), result);
    return result;
}

Matrix4x4d VolumeMetaData::patientToVoxel() const
{
    // A spacing that cannot be divided by has no inverse: the zero matrix,
    // as for a singular one.
    for (double s : spacing) {
        if (!(s > 0) || !std::isfinite(s)) {
            Matrix4x4d zero;
            zero.setZero();
            return zero;
        }
    }
    // The axes become rows, which is the inverse rotation only for orthonormal axes. Each row is
    // divided by its spacing, and the result is applied after subtracting the origin.
    const Vector3d rows[3] = {vec(xAxis), vec(yAxis), normal()};
    Matrix3x3d m;
    for (int i = 0; i < 3; ++i) {
        m(i, 0) = rows[i].x / spacing[i];
        m(i, 1) = rows[i].y / spacing[i];
        m(i, 2) = rows[i].z / spacing[i];
    }
    Matrix4x4d result;
    Matrix4x4d::fromRotation(m).multiply(Matrix4x4d::translation(-origin[0], -origin[1], -origin[2]), result);
    return result;
}

VoxelBitmap VolumeMetaData::createBitmap() const
{
    VoxelBitmap bitmap;
    // Each row is widened to whole 32-bit words. For xsize 100, x1 is 3*32+31 = 127, giving 128
    // bits per row, while box keeps the true extent 0..99.
    const int x1 = ((xsize - 1) / 32) * 32 + 31;
    bitmap.setBounds(0, 0, 0, x1, ysize - 1, zsize - 1, 2, true);
    bitmap.box = VoxelBox(0, 0, 0, xsize - 1, ysize - 1, zsize - 1);
    return bitmap;
}

} // namespace Tessal
