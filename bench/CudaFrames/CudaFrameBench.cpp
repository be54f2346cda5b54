// CUDA volume frames. With a CUDA device: milliseconds per 512 x 512 frame
// of a 256^3 phantom in modes 1005, 1003 and 1001, octrees on and off,
// beside VTK's vtkGPUVolumeRayCastMapper (python3-vtk9 under xvfb-run, same
// data and table) in the same run, ratio printed.
//
// Without a device no kernel can be timed: the bench says so, runs the cast
// kernels on the CPU harness over a smaller phantom and prints what they do
// per pixel (texture fetches, steps skipped by octrees, rays ended at the
// termination opacity) beside the software device's samples per pixel (one
// per slice its rays cross).
//
// Usage: cuda-frame-bench [repetitions]   (default 3)

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Runtime/CudaRuntime.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/ZqEngine.h"
#include "../BenchSupport.h"
#include "../CtPhantom.h"

#include "Cuda/FakeCudaRuntime.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int OpacityLow = 900, OpacityHigh = 1400;
constexpr float OpacityTop = 0.05f;

struct Mode
{
    const char *name;
    int32_t option;
    bool lit;
};

const Mode modes[] = {{"1005", ZQ_OPTION_MAXIMUM_PROJECTION, false},
                      {"1003", 0, false},
                      {"1001", 0, true}};

// A renderer looking along z at the whole volume, parallel, frame of side
// pixels; the bench's ramp table, lit with a directional light for 1001.
ZqRenderer *makeRenderer(ZqVolume *volume, int n, int side, std::vector<uint32_t> &frame, const Mode &mode)
{
    ZqRenderer *r = zqCreateRenderer(nullptr);
    zqSetRendererLayer(r, 0, volume, nullptr);
    for (int v = OpacityLow; v <= 4095; ++v) {
        const float t = std::fmin(1.0f, float(v - OpacityLow) / float(OpacityHigh - OpacityLow));
        zqSetLayerOpacity(r, 0, 0, v, OpacityTop * t);
        zqSetLayerColor(r, 0, 0, ZQ_COLOR_UNLIT, v, mode.lit ? 0.5f * t : t, mode.lit ? 0.5f * t : t,
                        mode.lit ? 0.5f * t : t);
        if (mode.lit)
            zqSetLayerColor(r, 0, 0, ZQ_COLOR_DIFFUSE, v, 0.5f * t, 0.5f * t, 0.5f * t);
    }
    if (mode.lit)
        zqSetLight(r, ZQ_LIGHT_DIRECTIONAL, 0.0, 0.0, 1.0);
    if (mode.option)
        zqEnableRendererOption(r, mode.option);
    double m[16];
    zqGetLayerMatrix(r, 0, m);
    zqInvertMatrix4(m);
    zqSetModelViewMatrix(r, m);
    zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -0.5, n - 0.5, -0.5, n - 0.5, -10.0 * n, 10.0 * n);
    frame.assign(size_t(side) * side, 0);
    zqSetRendererFrameBuffer(r, frame.data(), side, side, side * 4);
    return r;
}

ZqVolume *deviceVolume(const std::vector<uint16_t> &values, int n, int device)
{
    ZqVolume *volume = zqCreateVolumeBuilder();
    zqSetVolumeValueOffset(volume, 0);
    zqSetVolumeValueRange(volume, 0, 65535);
    zqSetVolumeGrid(volume, n, n, n, 1.0, 1.0, 1.0);
    if (zqCreateVolumeStorage(volume, device, device) == ZQ_OK)
        zqCudaWriteVolume(volume, values.data());
    return volume;
}

int harness()
{
    std::printf("no CUDA device: kernels cannot be timed here; counts of the cast kernels on the CPU harness\n");
    static FakeCudaRuntime cuda;
    cuda.addTuringDevice();
    zqSetCudaRuntime(&cuda);
    const int n = 128, side = 256;
    std::printf("phantom %d^3, frame %d x %d, along z, parallel\n", n, side, side);
    const std::vector<uint16_t> values = CtPhantom::values(n, n, n);
    ZqVolume *volume = deviceVolume(values, n, 1);
    // Every ray crosses all n slices, and the software device samples once
    // per slice it crosses. A skipped step is one fetch fewer: skipped steps
    // lie in empty cells, where no gradient is fetched either.
    std::printf("%-6s %-8s %16s %20s %17s %26s\n", "mode", "octrees", "fetches / pixel", "steps skipped / pixel",
                "rays ended early", "software samples / pixel");
    for (const Mode &mode : modes) {
        double walked = 0.0;
        for (const bool octrees : {false, true}) {
            std::vector<uint32_t> frame;
            ZqRenderer *r = makeRenderer(volume, n, side, frame, mode);
            if (!octrees)
                zqEnableRendererOption(r, ZQ_OPTION_NO_OCTREES);
            const EmulatedTexture3D *texture = cuda.texture(zqCudaVolumeStorage(volume)->textureA);
            const int64_t before = texture ? texture->fetchCount() : 0;
            const ZqResult result = zqRenderFrame(r);
            const double fetches = double(texture ? texture->fetchCount() - before : 0) / double(frame.size());
            if (!octrees)
                walked = fetches;
            // A ray ended early reached the termination opacity: alpha 254 or 255.
            int64_t ended = 0;
            for (uint32_t p : frame)
                ended += (p >> 24) >= 254;
            std::printf("%-6s %-8s %16.1f %20.1f %17lld %26d%s\n", mode.name, octrees ? "on" : "off", fetches,
                        octrees ? walked - fetches : 0.0, static_cast<long long>(ended), n,
                        result == ZQ_OK ? "" : "  (frame failed)");
            zqDestroyRenderer(r);
        }
    }
    zqFreeVolume(volume);
    zqSetCudaRuntime(nullptr);
    return 0;
}

// VTK's GPU ray caster over the same phantom and table: seconds per frame.
const char *vtkScript = R"(
import sys, timeit, numpy as np, vtk
from vtk.util import numpy_support
path, reps, n, side = sys.argv[1], int(sys.argv[2]), 256, 512
vol = np.fromfile(path, dtype='<u2').reshape(n, n, n)
image = vtk.vtkImageData()
image.SetDimensions(n, n, n)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(vol.ravel(), deep=True, array_type=vtk.VTK_UNSIGNED_SHORT))
opacity = vtk.vtkPiecewiseFunction()
opacity.AddPoint(0, 0); opacity.AddPoint(900, 0); opacity.AddPoint(1400, 0.05); opacity.AddPoint(65535, 0.05)
colour = vtk.vtkColorTransferFunction()
colour.AddRGBPoint(0, 0, 0, 0); colour.AddRGBPoint(1400, 1, 1, 1); colour.AddRGBPoint(65535, 1, 1, 1)
window = vtk.vtkRenderWindow()
window.SetOffScreenRendering(1)
window.SetSize(side, side)
renderer = vtk.vtkRenderer()
window.AddRenderer(renderer)
for mode in ('1005', '1003', '1001'):
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    if mode == '1001':
        prop.ShadeOn(); prop.SetAmbient(0.5); prop.SetDiffuse(0.5); prop.SetSpecular(0)
    mapper = vtk.vtkGPUVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetBlendModeToMaximumIntensity() if mode == '1005' else mapper.SetBlendModeToComposite()
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetSampleDistance(1.0)
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)
    renderer.RemoveAllViewProps()
    renderer.AddVolume(volume)
    camera = renderer.GetActiveCamera()
    camera.ParallelProjectionOn()
    renderer.ResetCamera()
    window.Render()
    print(mode, min(timeit.repeat(window.Render, number=1, repeat=reps)))
)";

int timed(int repetitions)
{
    const int n = 256, side = 512;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phantom.raw"));
    const std::vector<uint16_t> values = CtPhantom::valuesSavedTo(path, n, n, n);
    int device = 0;
    for (int d = 0; d < zqGetRenderDeviceCount(); ++d)
        if (zqGetRenderDeviceType(d) == ZQ_DEVICE_CUDA) {
            device = d;
            break;
        }
    ZqVolume *volume = deviceVolume(values, n, device);
    QHash<QString, double> vtk;
    for (const QString &line : BenchSupport::runPython(vtkScript, {path, QString::number(repetitions)})) {
        const QStringList parts = line.split(' ');
        if (parts.size() == 2)
            vtk.insert(parts[0], parts[1].toDouble());
    }
    std::printf("%-6s %-8s %12s %12s %8s\n", "mode", "octrees", "ms / frame", "VTK GPU ms", "ratio");
    for (const Mode &mode : modes)
        for (const bool octrees : {true, false}) {
            std::vector<uint32_t> frame;
            ZqRenderer *r = makeRenderer(volume, n, side, frame, mode);
            if (!octrees)
                zqEnableRendererOption(r, ZQ_OPTION_NO_OCTREES);
            zqRenderFrame(r);
            const double seconds = BenchSupport::bestSeconds(repetitions, [r] { zqRenderFrame(r); });
            const double theirs = vtk.value(QString::fromLatin1(mode.name), 0.0);
            std::printf("%-6s %-8s %12.2f %12.2f %8.2f\n", mode.name, octrees ? "on" : "off", seconds * 1000.0,
                        theirs * 1000.0, theirs > 0.0 ? seconds / theirs : 0.0);
            zqDestroyRenderer(r);
        }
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
