/*
 * Checks the CPU emulation of CUDA 3D texture reads and surface writes against a small ramp volume
 * whose values encode each voxel's position. Each fetch case pairs a texture description
 * (addressing, filter, read type, normalised coordinates) with a coordinate and the value a
 * texture unit would return. The surface test writes by byte offset in x and checks that writes
 * outside the extent are dropped and counted.
 */
#include "CudaHost/Emulation/EmulatedSurface3D.h"
#include "CudaHost/Emulation/EmulatedTexture3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using D = CudaTextureDescription;

// 4 x 2 x 2 voxels, value = 1000 x (x + 1) + 100 x y + 10 x z.
std::vector<uint16_t> rampVolume()
{
    std::vector<uint16_t> voxels;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                voxels.push_back(uint16_t(1000 * (x + 1) + 100 * y + 10 * z));
    return voxels;
}

const CudaExtent rampExtent{4, 2, 2};

} // namespace

TEST(EmulatedTexture3D, ReadsAsTheTextureUnitDoes)
{
    struct Case
    {
        const char *what;
        D description;
        float x, y, z;
        float expected;
    };
    // Linear filtering weighs voxel centres at i + 0.5. At x 2.0 the centres of x 1 (2000) and x 2
    // (3000) are equally near, giving 2500. With border addressing, x 4.0 mixes x 3 (4000) half
    // and half with 0.
    const Case cases[] = {
        {"point, element, voxel centre", {D::Addressing::Clamp, D::Filter::Point, D::Read::Element, false},
         2.5f, 1.5f, 0.5f, 3100.0f},
        {"point takes the voxel the coordinate lies in", {D::Addressing::Clamp, D::Filter::Point, D::Read::Element, false},
         2.99f, 0.0f, 1.0f, 3010.0f},
        {"clamp repeats the edge voxel", {D::Addressing::Clamp, D::Filter::Point, D::Read::Element, false},
         -3.0f, 9.0f, 9.0f, 1110.0f},
        {"border reads 0 outside", {D::Addressing::Border, D::Filter::Point, D::Read::Element, false},
         4.0f, 0.5f, 0.5f, 0.0f},
        {"normalised float reads divide by 65535", {D::Addressing::Clamp, D::Filter::Point, D::Read::NormalisedFloat, false},
         0.5f, 0.5f, 0.5f, 1000.0f / 65535.0f},
        {"normalised coordinates scale by the extent", {D::Addressing::Clamp, D::Filter::Point, D::Read::Element, true},
         0.625f, 0.75f, 0.25f, 3100.0f},
        {"linear halfway between centres", {D::Addressing::Clamp, D::Filter::Linear, D::Read::Element, false},
         2.0f, 0.5f, 0.5f, 2500.0f},
        {"linear on three axes", {D::Addressing::Clamp, D::Filter::Linear, D::Read::Element, false},
         2.0f, 1.0f, 1.0f, 2555.0f},
        // 0.3 of a voxel becomes 77/256 with 8 fractional weight bits.
        {"linear weights keep 8 fractional bits", {D::Addressing::Clamp, D::Filter::Linear, D::Read::Element, false},
         1.8f, 0.5f, 0.5f, 2000.0f + 1000.0f * 77.0f / 256.0f},
        {"linear with a border fades to 0 past the edge", {D::Addressing::Border, D::Filter::Linear, D::Read::Element, false},
         4.0f, 0.5f, 0.5f, 2000.0f},
        {"linear with clamp stays at the edge value", {D::Addressing::Clamp, D::Filter::Linear, D::Read::Element, false},
         4.0f, 0.5f, 0.5f, 4000.0f},
    };
    const std::vector<uint16_t> voxels = rampVolume();
    for (const Case &c : cases) {
        const EmulatedTexture3D texture(voxels.data(), rampExtent, c.description);
        // The tolerance is relative to the expected value, with a floor of 1e-4.
        EXPECT_NEAR(texture.fetch(c.x, c.y, c.z), c.expected, 1e-4f * std::max(1.0f, c.expected)) << c.what;
    }
}

TEST(EmulatedTexture3D, StoredValueComesBackFromTheNormalisedBorderTexture)
{
    // The kernels' own read of texture A: ((i + 0.5) / size) x 65535, truncated.
    const std::vector<uint16_t> voxels = rampVolume();
    const EmulatedTexture3D texture(voxels.data(), rampExtent,
                                    {D::Addressing::Border, D::Filter::Linear, D::Read::NormalisedFloat, true});
    for (int x = 0; x < 4; ++x) {
        // These coordinates land on the voxel centres of row y 1, z 0, so linear filtering returns
        // a single voxel, stored at index 4 + x.
        const float value = texture.fetch((x + 0.5f) / 4, 1.5f / 2, 0.5f / 2) * 65535.0f;
        EXPECT_EQ(uint16_t(value), voxels[size_t(4 + x)]) << x;
    }
}

TEST(EmulatedSurface3D, WritesByByteOffsetAndDropsWritesOutside)
{
    std::vector<uint16_t> voxels(4 * 2 * 2, 7);
    EmulatedSurface3D surface(voxels.data(), rampExtent);
    // x is a byte offset: 6 bytes at two bytes per voxel is x 3, so the write lands at index (1 *
    // 2 + 1) * 4 + 3 = 15.
    surface.write(9, 6, 1, 1);
    EXPECT_EQ(voxels[(1 * 2 + 1) * 4 + 3], 9);
    EXPECT_EQ(surface.read(6, 1, 1), 9);
    surface.write(1, 8, 0, 0);
    surface.write(1, 0, 2, 0);
    // Byte 8 lies past x 3, y 2 past y 1, and byte -2 before x 0, so each of these writes is
    // dropped and counted.
    surface.write(1, -2, 0, 0);
    EXPECT_EQ(surface.outOfBoundsCount(), 3);
    // Only the one in-range write changed a voxel.
    EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 7), 15);
}
