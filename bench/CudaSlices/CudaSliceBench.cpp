// Device slices and histograms. With a CUDA device: microseconds for a
// 512 x 512 oblique maximum slab 20 voxels thick through a 512 x 512 x 300
// phantom, and milliseconds for the histogram of its stored values beside
// CCCL's cub::DeviceHistogram on the same data in the same run, ratio
// printed.
//
// Without a device no kernel can be timed: the bench says so, runs the
// kernels on the CPU harness over a smaller phantom and prints the texture
// fetches per output pixel (and per voxel for the histogram).
//
// Usage: cuda-slice-bench [repetitions]   (default 3)

#include "CudaHost/Emulation/EmulatedTexture3D.h"
#include "CudaHost/Runtime/CudaRuntime.h"
#include "CudaHost/Sites/ZqCudaMeasures.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Slices/SliceBackend.h"
#include "VolumeEngine/ZqEngine.h"
#include "../BenchSupport.h"
#include "../CtPhantom.h"

#include "Cuda/FakeCudaRuntime.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef VISTREL_CUB_YARDSTICK
double cubHistogramMilliseconds(const uint16_t *values, size_t count, int bins, int repetitions);
#endif

namespace {

constexpr int Bins = 4096;

ZqVolume *deviceVolume(const std::vector<uint16_t> &values, int x, int y, int z, int device)
{
    ZqVolume *volume = zqCreateVolumeBuilder();
    zqSetVolumeValueOffset(volume, 0);
    zqSetVolumeValueRange(volume, 0, 65535);
    zqSetVolumeGrid(volume, x, y, z, 1.0, 1.0, 1.0);
    if (zqCreateVolumeStorage(volume, device, device) == ZQ_OK)
        zqCudaWriteVolume(volume, values.data());
    return volume;
}

// An oblique plane through the middle of the volume, side pixels a side.
struct Plane
{
    double origin[3];
    double xAxis[3];
    double yAxis[3];
};

Plane obliquePlane(int x, int y, int z, int side)
{
    const double scale = double(std::min(x, y)) / side;
    return {{x * 0.1, y * 0.05, z * 0.3}, {0.8 * scale, 0.1 * scale, 0.1 * scale}, {0.0, 0.9 * scale, 0.2 * scale}};
}

int harness()
{
    std::printf("no CUDA device: kernels cannot be timed here; counts of the slice and histogram kernels on the CPU "
                "harness\n");
    static FakeCudaRuntime cuda;
    cuda.addTuringDevice();
    zqSetCudaRuntime(&cuda);
    const int x = 128, y = 128, z = 75, side = 128;
    const float thickness = 20.0f;
    std::printf("phantom %d x %d x %d, slice %d x %d, maximum slab %.0f voxels thick\n", x, y, z, side, side,
                double(thickness));
    const std::vector<uint16_t> values = CtPhantom::values(x, y, z);
    ZqVolume *volume = deviceVolume(values, x, y, z, 1);
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage) {
        std::printf("the harness could not hold the volume\n");
        return 1;
    }
    const Plane p = obliquePlane(x, y, z, side);
    std::vector<uint16_t> out(size_t(side) * side);
    std::printf("%-22s %14s\n", "kernel", "fetches/pixel");
    for (const int32_t mode : {ZQ_RENDER_THIN, ZQ_RENDER_MAXIMUM, ZQ_RENDER_AVERAGE}) {
        const int64_t before = cuda.texture(storage->textureA)->fetchCount();
        zqCudaGetSlice(volume, nullptr, p.origin, p.xAxis, p.yAxis, side, side, mode,
                       mode == ZQ_RENDER_THIN ? 0.0f : thickness, 0, 0.0f, out.data());
        const double perPixel = double(cuda.texture(storage->textureA)->fetchCount() - before) / (double(side) * side);
        std::printf("%-22s %14.2f\n", mode == ZQ_RENDER_THIN ? "slice 1006" : mode == ZQ_RENDER_MAXIMUM ? "slab 1005"
                                                                                                 : "slab 1008",
                    perPixel);
    }
    std::vector<uint32_t> counts(Bins);
    const int64_t before = cuda.texture(storage->textureB)->fetchCount();
    zqCudaGetHistogram(volume, counts.data(), 0, Bins - 1, nullptr);
    const double perVoxel = double(cuda.texture(storage->textureB)->fetchCount() - before) / double(values.size());
    // Above 4084 bins the shared-memory kernel runs once per chunk of bins, each reading every voxel.
    std::printf("%-22s %14.2f (per voxel, %d bins in chunks of 4084)\n", "histogram", perVoxel, Bins);
    zqFreeVolume(volume);
    zqSetCudaRuntime(nullptr);
    return 0;
}

int timed(int repetitions)
{
    const int x = 512, y = 512, z = 300, side = 512;
    const float thickness = 20.0f;
    const std::vector<uint16_t> values = CtPhantom::values(x, y, z);
    int device = 0;
    for (int d = 0; d < zqGetRenderDeviceCount(); ++d)
        if (zqGetRenderDeviceType(d) == ZQ_DEVICE_CUDA) {
            device = d;
            break;
        }
    ZqVolume *volume = deviceVolume(values, x, y, z, device);
    if (!zqCudaVolumeStorage(volume)) {
        std::printf("the device could not hold the volume\n");
        return 1;
    }
    const Plane p = obliquePlane(x, y, z, side);
    std::vector<uint16_t> out(size_t(side) * side);
    auto slab = [&] {
        zqCudaGetSlice(volume, nullptr, p.origin, p.xAxis, p.yAxis, side, side, ZQ_RENDER_MAXIMUM, thickness, 0, 0.0f,
                       out.data());
    };
    slab();
    const double slabSeconds = BenchSupport::bestSeconds(repetitions, slab);
    std::printf("oblique slab 1005, %d^2, %.0f thick: %.1f us\n", side, double(thickness), slabSeconds * 1e6);

    std::vector<uint32_t> counts(Bins);
    auto histogram = [&] { zqCudaGetHistogram(volume, counts.data(), 0, Bins - 1, nullptr); };
    histogram();
    const double ours = BenchSupport::bestSeconds(repetitions, histogram) * 1000.0;
#ifdef VISTREL_CUB_YARDSTICK
    const double theirs = cubHistogramMilliseconds(values.data(), values.size(), Bins, repetitions);
#else
    const double theirs = 0.0;
#endif
    std::printf("%-28s %10s %14s %8s\n", "histogram", "ms", "cub ms", "ratio");
    std::printf("%-28s %10.2f %14.2f %8.2f\n", "4096 bins, 512x512x300", ours, theirs,
                theirs > 0.0 ? ours / theirs : 0.0);
    zqFreeVolume(volume);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Asked of the runtime itself: the engine keeps the devices of its first
    // query, and the harness must be bound before that.
    int32_t count = 0;
    if (zqCudaRuntime()->deviceCount(&count) != 0 || count == 0)
        return harness();
    return timed(repetitions);
}
