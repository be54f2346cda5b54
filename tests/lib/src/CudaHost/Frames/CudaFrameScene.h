#pragma once

// Scenes drawn through the engine on the software device and on the fake
// CUDA device with the same volume, tables and camera.

#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Volumes/ZqVolumes.h"
#include "VolumeEngine/Masks/ZqMasks.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/ZqEngine.h"

#include "Cuda/FakeCudaRuntime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

FakeCudaRuntime &frameCuda();

constexpr int32_t softwareDevice = 0;
constexpr int32_t cudaDevice = 1;
constexpr int32_t secondCudaDevice = 2;

using VolumeHandle = std::unique_ptr<ZqVolume, void (*)(ZqVolume *)>;
using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;

// A smooth phantom in a cube of n voxels: neighbours differ by at most 16,
// values up to about 4096, two voxels of 0 around it.
inline std::vector<uint16_t> smoothPhantom(int32_t n)
{
    std::vector<uint16_t> values(size_t(n) * n * n, 0);
    const double c = (n - 1) / 2.0;
    for (int32_t z = 2; z < n - 2; ++z)
        for (int32_t y = 2; y < n - 2; ++y)
            for (int32_t x = 2; x < n - 2; ++x) {
                const double r2 = ((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) / (c * c);
                values[(size_t(z) * n + y) * n + x] = uint16_t(std::lround(4096.0 - 1200.0 * r2 + 8.0 * std::sin(x / 3.0)));
            }
    return values;
}

// Values rising along z in a cube of n voxels, with peaks of 5000 at z 9
// and 12 on the line x = y = 10.
inline std::vector<uint16_t> risingWithTwoPeaks(int32_t n)
{
    std::vector<uint16_t> values(size_t(n) * n * n);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(1000 + 10 * (i / (size_t(n) * n)));
    for (int32_t z : {9, 12})
        values[(size_t(z) * n + 10) * n + 10] = 5000;
    return values;
}

// A volume of stored values equal to voxel values on a device, filled slice
// by slice.
inline VolumeHandle sceneVolume(int32_t device, int32_t n, const std::vector<uint16_t> &values)
{
    VolumeHandle volume(zqCreateVolumeBuilder(), zqFreeVolume);
    EXPECT_EQ(zqSetVolumeValueOffset(volume.get(), 0), ZQ_OK);
    EXPECT_EQ(zqSetVolumeValueRange(volume.get(), 0, 65535), ZQ_OK);
    EXPECT_EQ(zqSetVolumeGrid(volume.get(), n, n, n, 1.0, 1.0, 1.0), ZQ_OK);
    EXPECT_EQ(zqCreateVolumeStorage(volume.get(), device, device), ZQ_OK);
    for (int32_t k = 0; k < n; ++k)
        EXPECT_EQ(zqAddVolumeSlice(volume.get(), values.data() + size_t(k) * n * n, ZQ_VOXEL_UINT16), ZQ_OK);
    return volume;
}

struct SceneCamera
{
    int32_t projection;
    double turnDegrees;
};

// One renderer over one volume: a colour ramp up to 4096 (half emission,
// half diffuse when lit), the corner x, y < 8 cut away, the camera turned about y around the
// volume's centre.
struct Scene
{
    VolumeHandle volume;
    RendererHandle renderer{zqCreateRenderer(nullptr), zqDestroyRenderer};
    int32_t width;
    int32_t height;
    std::vector<uint32_t> frame;

    Scene(int32_t device, int32_t n, const std::vector<uint16_t> &values, int32_t w, int32_t h,
          const SceneCamera &camera, bool lit)
        : volume(sceneVolume(device, n, values)), width(w), height(h), frame(size_t(w) * h, 0)
    {
        ZqRenderer *r = renderer.get();
        EXPECT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
        for (int32_t v = 1; v <= 4400; ++v) {
            const float g = std::fmin(float(v) / 4096.0f, 1.0f);
            EXPECT_EQ(zqSetLayerOpacity(r, 0, 0, v, 0.04f * g), ZQ_OK);
            // Lit, emission and diffuse together stay within 1, so colour
            // stays within opacity on both devices.
            const float e = lit ? 0.5f * g : g;
            EXPECT_EQ(zqSetLayerColor(r, 0, 0, ZQ_COLOR_UNLIT, v, e, 0.8f * e, 0.6f * e), ZQ_OK);
            if (lit) {
                EXPECT_EQ(zqSetLayerColor(r, 0, 0, ZQ_COLOR_DIFFUSE, v, 0.5f * g, 0.5f * g, 0.5f * g), ZQ_OK);
            }
        }
        if (lit) {
            EXPECT_EQ(zqSetLight(r, ZQ_LIGHT_DIRECTIONAL, 0.3, 0.2, 1.0), ZQ_OK);
        }
        const int64_t rowWords = (n + 31) / 32;
        std::vector<uint32_t> cut(size_t(rowWords) * n * n, 0);
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < 8; ++y)
                cut[(size_t(z) * n + y) * rowWords] = 0xffu;
        EXPECT_EQ(zqSetLayerMaskBits(r, 0, 0, cut.data()), ZQ_OK);

        double layer[16], centred[16], turned[16], view[16];
        EXPECT_EQ(zqGetLayerMatrix(r, 0, layer), ZQ_OK);
        EXPECT_EQ(zqInvertMatrix4(layer), ZQ_OK);
        const double c = (n - 1) / 2.0, a = camera.turnDegrees * M_PI / 180.0;
        const double distance = camera.projection == ZQ_PROJECTION_PARALLEL ? 0.0 : 3.0 * n;
        const double shift[16] = {1, 0, 0, -c, 0, 1, 0, -c, 0, 0, 1, -c, 0, 0, 0, 1};
        const double turn[16] = {std::cos(a), 0, std::sin(a), 0, 0, 1, 0, 0, -std::sin(a), 0, std::cos(a), distance,
                                 0, 0, 0, 1};
        zqMultiplyMatrix4(centred, shift, layer);
        zqMultiplyMatrix4(turned, turn, centred);
        std::memcpy(view, turned, sizeof view);
        EXPECT_EQ(zqSetModelViewMatrix(r, view), ZQ_OK);
        const double half = 0.75 * n;
        if (camera.projection == ZQ_PROJECTION_PARALLEL) {
            EXPECT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -half, half, -half, half, -1000, 1000), ZQ_OK);
        } else {
            const double near = 1.5 * n, scale = near / distance;
            EXPECT_EQ(zqSetProjectionFrustum(r, camera.projection, -half * scale, half * scale, -half * scale,
                                             half * scale, near, 10.0 * n),
                      ZQ_OK);
        }
        EXPECT_EQ(zqSetRendererFrameBuffer(r, frame.data(), w, h, w * 4), ZQ_OK);
    }

    ZqRenderer *get() { return renderer.get(); }

    uint8_t byte(size_t pixel, int channel) const
    {
        return reinterpret_cast<const uint8_t *>(&frame[pixel])[channel];
    }
};

// Curves through a cube of n voxels, 9 floats a point: position, across
// vector, ray vector. The straight one runs along x with rays along z.
inline std::vector<float> straightCurve(int32_t n)
{
    const float c = float(n - 1) / 2.0f;
    return {3.0f, c, c, 0, 1, 0, 0, 0, 1, float(n) - 4.0f, c, c, 0, 1, 0, 0, 0, 1};
}

// An arc in the x-z plane with rays along its radius, across vectors of
// growing length and one point without an across vector, which borrows its
// neighbours'.
inline std::vector<float> bentCurve(int32_t n)
{
    const float c = float(n - 1) / 2.0f, radius = 0.4f * float(n);
    std::vector<float> curve;
    for (int k = 0; k < 5; ++k) {
        const float a = float((k - 2) * 25.0 * M_PI / 180.0);
        const float across = k == 2 ? 0.0f : 1.0f + 0.15f * float(k);
        const float point[9] = {c + radius * std::sin(a), c, c + radius * std::cos(a) - radius,
                                0, across, 0, std::sin(a), 0, std::cos(a)};
        curve.insert(curve.end(), point, point + 9);
    }
    return curve;
}

// Makes a scene's renderer a curved view of the curve with grid x within 0.6
// of the centre (the path ends inside the frame) and grid y within half.
inline void curveScene(Scene &scene, const std::vector<float> &curve, int32_t projection, double half = 0.6)
{
    ZqRenderer *r = scene.get();
    EXPECT_EQ(zqSetRendererCurve(r, 0, curve.data(), int32_t(curve.size() / 9)), ZQ_OK);
    EXPECT_EQ(zqEnableRendererOption(r, ZQ_OPTION_CURVED), ZQ_OK);
    if (projection == ZQ_PROJECTION_PARALLEL) {
        EXPECT_EQ(zqSetProjectionFrustum(r, projection, -0.6, 0.6, -half, half, -1000, 1000), ZQ_OK);
    } else {
        EXPECT_EQ(zqSetProjectionFrustum(r, projection, -0.6, 0.6, -half, half, 40.0, 400.0), ZQ_OK);
    }
}
