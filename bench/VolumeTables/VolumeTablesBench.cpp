// The volume view's table refresh: an opacity and three colours set for
// every voxel value, then the mask prepared for a frame at ray step 0 and 3,
// over a 12-bit CT range and the full 16-bit range. Beside it, in the same
// run, numpy's float32 cumsum of tables of the same size and VTK's
// vtkColorTransferFunction and vtkPiecewiseFunction GetTable at 65536
// entries (python3 with python3-numpy and python3-vtk9 from the
// distribution). Figures are microseconds on one thread.
//
// Usage: volume-tables-bench [repetitions]   (default 7)

#include "VolumeEngine/ZqEngine.h"
#include "../BenchSupport.h"

#include <QCoreApplication>
#include <QHash>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using BenchSupport::bestSeconds;

const char *pythonScript = R"(
import sys, timeit, numpy as np, vtk
reps = int(sys.argv[1])
def best(f):
    return min(timeit.repeat(f, number=1, repeat=reps))
for n in (4096, 65536):
    a = np.random.rand(n).astype(np.float32)
    c = np.random.rand(n, 3, 3).astype(np.float32)
    def integrate():
        s = np.cumsum(a, dtype=np.float32)
        j = np.cumsum(a[:, None, None] * c, axis=0, dtype=np.float32)
    print('numpy-%d' % n, best(integrate))
colours = vtk.vtkColorTransferFunction()
opacity = vtk.vtkPiecewiseFunction()
for v in range(0, 65536, 4096):
    colours.AddRGBPoint(v, v / 65535.0, 0.5, 1 - v / 65535.0)
    opacity.AddPoint(v, (v % 8192) / 8192.0)
o = np.zeros(65536, dtype=np.float32)
c = np.zeros(65536 * 3, dtype=np.float64)
def tables():
    colours.GetTable(0, 65535, 65536, c)
    opacity.GetTable(0, 65535, 65536, o)
print('vtk-65536', best(tables))
)";

struct Refresh
{
    std::unique_ptr<ZqVolume, void (*)(ZqVolume *)> volume {nullptr, zqFreeVolume};
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer {nullptr, zqDestroyRenderer};
    int32_t lowest = 0;
    int32_t highest = 0;
};

Refresh makeRefresh(int32_t lowest, int32_t highest)
{
    Refresh r;
    r.lowest = lowest;
    r.highest = highest;
    r.volume.reset(zqCreateVolumeBuilder());
    zqSetVolumeValueOffset(r.volume.get(), 1);
    zqSetVolumeValueRange(r.volume.get(), lowest, highest);
    zqSetVolumeGrid(r.volume.get(), 8, 8, 8, 1.0, 1.0, 1.0);
    zqCreateVolumeStorage(r.volume.get(), 0, 0);
    r.renderer.reset(zqCreateRenderer(nullptr));
    zqSetRendererLayer(r.renderer.get(), 0, r.volume.get(), nullptr);
    zqSetLight(r.renderer.get(), ZQ_LIGHT_POSITIONAL, 0, 0, 0);
    return r;
}

// What the volume view does when its table changes: every voxel value gets
// its opacity and three colours, then the mask is prepared for a frame.
void refresh(Refresh &r, int32_t step, float phase)
{
    ZqRenderer *renderer = r.renderer.get();
    zqSetRayStepFactor(renderer, step);
    for (int32_t v = r.lowest; v <= r.highest; ++v) {
        const float t = float(v - r.lowest) / float(r.highest - r.lowest + 1);
        zqSetLayerOpacity(renderer, 0, 0, v, std::fmod(t + phase, 1.0f) * 0.02f);
        zqSetLayerColor(renderer, 0, 0, ZQ_COLOR_UNLIT, v, t, 0.5f, 1.0f - t);
        zqSetLayerColor(renderer, 0, 0, ZQ_COLOR_DIFFUSE, v, 0.6f * t, 0.3f, 0.6f * (1.0f - t));
        zqSetLayerColor(renderer, 0, 0, ZQ_COLOR_SPECULAR, v, 0.2f, 0.2f, 0.2f + phase);
    }
    zqPrepareLayerMask(renderer, 0, 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    QHash<QString, double> yardstick;
    for (const QString &line : BenchSupport::runPython(pythonScript, {QString::number(repetitions)})) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            yardstick[parts[0]] = parts[1].toDouble();
    }

    std::printf("%-30s %6s %10s %12s %8s  %s\n", "table refresh", "step", "ours us", "yardstick us", "ratio",
                "yardstick");
    const struct
    {
        const char *name;
        int32_t lowest, highest;
        const char *integration;
    } ranges[] = {{"12-bit CT, -1024..3071", -1024, 3071, "numpy-4096"}, {"16-bit, 0..65534", 0, 65534, "numpy-65536"}};
    for (const auto &range : ranges) {
        Refresh r = makeRefresh(range.lowest, range.highest);
        for (int32_t step : {0, 3}) {
            float phase = 0.0f;
            const double ours = bestSeconds(repetitions, [&] {
                phase = phase > 0.5f ? 0.0f : phase + 0.1f;
                refresh(r, step, phase);
            }) * 1e6;
            for (const char *reference : {range.integration, "vtk-65536"}) {
                const double theirs = yardstick.value(QString::fromLatin1(reference)) * 1e6;
                std::printf("%-30s %6d %10.0f %12.0f %7.2fx  %s\n", range.name, step, ours, theirs,
                            ours > 0 ? theirs / ours : 0.0, reference);
            }
        }
        // The integration alone, as numpy's cumsum does it.
        const double integration = bestSeconds(repetitions, [&] {
            zqSetLayerMaskOpacity(r.renderer.get(), 0, 0, 0.5f);
            zqSetLayerMaskOpacity(r.renderer.get(), 0, 0, 1.0f);
            zqIntegrateLayerMaskTables(r.renderer.get(), 0, 0);
        }) * 1e6;
        const double numpy = yardstick.value(QStringLiteral("numpy-65536")) * 1e6;
        std::printf("%-30s %6s %10.0f %12.0f %7.2fx  %s\n", "integration of 65536 values", "-", integration, numpy,
                    integration > 0 ? numpy / integration : 0.0, "numpy-65536");
    }
    return 0;
}
