#pragma once

// The CT-like phantom of the volume benches: an ellipsoid of about 1040 with
// a sine pattern in air of 24, light noise, stored as engine values; and the
// engine volume built from it slice by slice.

#include "VolumeEngine/ZqEngine.h"
#include "BenchSupport.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace CtPhantom {

inline std::vector<uint16_t> values(int X, int Y, int Z)
{
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-20, 20);
    size_t i = 0;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) {
                const double dx = (x - (X - 1) / 2.0) / (X * 200.0 / 512.0);
                const double dy = (y - (Y - 1) / 2.0) / (Y * 160.0 / 512.0);
                const double dz = (z - (Z - 1) / 2.0) / (Z * 140.0 / 300.0);
                const double r2 = dx * dx + dy * dy + dz * dz;
                int v = r2 < 1.0 ? 1040 + int(300 * std::sin(x / 17.0) * std::cos(y / 23.0)) : 24;
                values[i++] = uint16_t(std::max(0, v + noise(random)));
            }
    return values;
}

inline ZqVolume *buildVolume(const std::vector<uint16_t> &values, int X, int Y, int Z)
{
    ZqVolume *volume = zqCreateVolumeBuilder();
    zqSetVolumeValueOffset(volume, 0);
    zqSetVolumeValueRange(volume, 0, 65535);
    zqSetVolumeGrid(volume, X, Y, Z, 1.0, 1.0, 1.0);
    if (zqCreateVolumeStorage(volume, 0, 0) != ZQ_OK)
        return volume;
    for (int z = 0; z < Z; ++z)
        zqAddVolumeSlice(volume, values.data() + size_t(z) * X * Y, ZQ_VOXEL_UINT16);
    return volume;
}

// Builds the values, saving them at path for the yardstick.
inline std::vector<uint16_t> valuesSavedTo(const QString &path, int X, int Y, int Z)
{
    std::printf("building a %d x %d x %d phantom...\n", X, Y, Z);
    std::vector<uint16_t> phantom = values(X, Y, Z);
    BenchSupport::saveFile(path, phantom.data(), qint64(phantom.size() * 2));
    return phantom;
}

// The phantom, saved at path for the yardstick, as the engine volume on
// layer 0 of a renderer that draws into a square frame of side pixels.
struct PhantomView
{
    std::unique_ptr<ZqVolume, void (*)(ZqVolume *)> volume;
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer;
    std::vector<uint32_t> frame;

    PhantomView(const QString &path, int X, int Y, int Z, int side)
        : volume(buildVolume(valuesSavedTo(path, X, Y, Z), X, Y, Z), zqFreeVolume),
          renderer(zqCreateRenderer(nullptr), zqDestroyRenderer), frame(size_t(side) * side)
    {
        zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr);
        zqSetRendererFrameBuffer(renderer.get(), frame.data(), side, side, side * 4);
    }
};

} // namespace CtPhantom
