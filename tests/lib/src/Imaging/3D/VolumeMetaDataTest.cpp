/*
 * Tests VolumeMetaData: validity, voxel type queries and rescale, and geometry and spacing
 * comparison with a tolerance. It also checks the voxel-to-patient matrix and its inverse,
 * VoxelBox intersection, and bitmaps whose rows are padded to 32 voxels. volume() builds a
 * 10x20x30 grid with a tilted x axis, a y axis along -z and unequal spacing, so every term of the
 * transform shows in the results.
 */
#include "Imaging/3D/VolumeMetaData.h"
#include "Imaging/3D/VoxelBitmap.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tessal;

namespace {

VolumeMetaData volume()
{
    VolumeMetaData v;
    v.xsize = 10;
    v.ysize = 20;
    v.zsize = 30;
    v.voxelType = 104;
    const double origin[3] = {-100, 50, 7};
    // The x axis has unit length, and the y axis is perpendicular to it.
    const double x[3] = {0.6, 0.8, 0};
    const double y[3] = {0, 0, -1};
    const double spacing[3] = {0.5, 0.7, 2.5};
    for (int i = 0; i < 3; ++i) {
        v.origin[i] = origin[i];
        v.xAxis[i] = x[i];
        v.yAxis[i] = y[i];
        v.spacing[i] = spacing[i];
    }
    return v;
}

} // namespace

TEST(VolumeMetaData, ValidityTypesAndRescale)
{
    // A default instance is invalid; xsize 5 with type 102 is enough to make it valid.
    EXPECT_FALSE(VolumeMetaData().isValid());
    VolumeMetaData v;
    v.xsize = 5;
    v.voxelType = 102;
    EXPECT_TRUE(v.isValid());
    EXPECT_EQ(v.pixelType(), PixelType::Unsigned8);
    EXPECT_EQ(VolumeMetaData::valueRange(103), StoredValueRange(-32768, 32767));
    v.voxelType = 105;
    v.rescaleSlope = 2;
    v.rescaleIntercept = 3;
    EXPECT_EQ(v.pixelType(), 0);
    EXPECT_EQ(v.bytesPerVoxel(), 0);
    EXPECT_EQ(v.valueRange(), StoredValueRange(1, 0));
    // The empty stored range (1, 0) rescaled with slope 2 and intercept 3 gives (5, 3).
    EXPECT_EQ(v.rescaledValueRange(), RescaledValueRange(5.0f, 3.0f));
    v.rescaleSlope = 0;
    // A zero slope reads as 1 through rescale(), and setRescale with slope 0 stores 1.
    EXPECT_EQ(v.rescale().slope(), 1.0);
    v.setRescale(LinearTransform(0, 4));
    EXPECT_EQ(v.rescaleSlope, 1.0f);
    // 10*20*30 voxels at 2 bytes each give 12000.
    EXPECT_EQ(volume().byteSize16(), 10LL * 20 * 30 * 2);
}

TEST(VolumeMetaData, GeometryComparisons)
{
    VolumeMetaData a = volume();
    VolumeMetaData b = volume();
    b.voxelType = 101;
    b.rescaleIntercept = -1024;
    EXPECT_TRUE(a.sameGeometry(b, 0.001));
    // Voxel type and rescale do not count as geometry; moving origin z by 0.0025, which is 0.001
    // of the z spacing, already counts as a difference.
    b.origin[2] += 0.001 * a.spacing[2];
    EXPECT_FALSE(a.sameGeometry(b, 0.001));
    VolumeMetaData c = volume();
    VolumeMetaData d = volume();
    c.spacing[0] = 1.0;
    d.spacing[0] = 1.0005;
    // 1.0 and 1.0005 differ by 0.0005, within 0.001.
    EXPECT_TRUE(c.sameSpacing(d, 0.001));
}

TEST(VolumeMetaData, PatientToVoxelInvertsVoxelToPatient)
{
    const VolumeMetaData v = volume();
    EXPECT_TRUE(Matrix4x4d::fuzzyCompare(v.voxelToPatient() * v.patientToVoxel(), Matrix4x4d(), 1e-12));
    const Vector3d p = v.voxelToPatient().map(1, 2, 3);
    const Vector3d n = v.normal();
    // x = origin -100, plus 1 step of 0.5 along x axis x 0.6, plus 2 y steps along an axis with no
    // x part, plus 3 slices of 2.5 along the normal.
    EXPECT_NEAR(p.x, -100 + 0.5 * 0.6 + 3 * 2.5 * n.x, 1e-12);
    // The y axis points along -z, so 2 steps of 0.7 lower z by 1.4.
    EXPECT_NEAR(p.z, 7 - 2 * 0.7 + 3 * 2.5 * n.z, 1e-12);
    const double a[3] = {0, 0, 0};
    const double b[3] = {2, 0, 1};
    // Voxel steps 2 in x and 1 in z give 1 and 2.5 in patient units, so the distance is sqrt(1 +
    // 6.25).
    EXPECT_FLOAT_EQ(v.distance(a, b), float(std::sqrt(1.0 + 2.5 * 2.5)));
}

TEST(VoxelBox, Intersection)
{
    EXPECT_EQ(VoxelBox(0, 0, 0, 9, 9, 9).intersected(VoxelBox(5, 5, 5, 20, 20, 20)), VoxelBox(5, 5, 5, 9, 9, 9));
    const VoxelBox apart = VoxelBox(0, 0, 0, 3, 3, 3).intersected(VoxelBox(5, 5, 5, 9, 9, 9));
    // Disjoint boxes give a box whose low corner lies beyond its high corner, which is not valid.
    EXPECT_EQ(apart, VoxelBox(5, 5, 5, 3, 3, 3));
    EXPECT_FALSE(apart.isValid());
    const VoxelBox none = VoxelBox(0, 0, 0, 3, 3, 3).intersected(VoxelBox());
    // A default box makes the intersection empty, with int max low and int min high corners.
    EXPECT_EQ(none.x0, std::numeric_limits<int>::max());
    EXPECT_EQ(none.z1, std::numeric_limits<int>::min());
}

TEST(VolumeMetaData, CreateBitmapAlignsRowsTo32Voxels)
{
    VolumeMetaData v;
    v.xsize = 33;
    v.ysize = 2;
    v.zsize = 3;
    VoxelBitmap b = v.createBitmap();
    // 33 voxels pad the rows to 64 bits, while box keeps the real extent 0..32.
    EXPECT_EQ(b.x1, 63);
    EXPECT_EQ(b.box.x1, 32);
    EXPECT_EQ(b.margin, 2);
    v.xsize = 0;
    // Zero xsize still gets one word of row.
    EXPECT_EQ(v.createBitmap().x1, 31);
    v.ysize = 0;
    // Zero ysize gives no words at all.
    EXPECT_FALSE(v.createBitmap().hasWords());
}

TEST(VolumeMetaData, ZeroOrNaNSpacingHasNoPatientToVoxel)
{
    VolumeMetaData v = volume();
    v.spacing[2] = 0;
    // Zero or NaN spacing gives the all-zero matrix.
    EXPECT_FALSE(v.patientToVoxel().isNonZero());
    v.spacing[2] = std::nan("");
    EXPECT_FALSE(v.patientToVoxel().isNonZero());
}
