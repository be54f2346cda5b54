// Ray queries of the software engine on a 512 x 512 x 300 CT-like phantom:
// point projection (pixel segment, then section intersection at opacity
// 0.1) for 1000 random pixels of a 512 x 512 frame looking along z, with the
// layer-mask octree and without (option 1601), beside VTK's vtkVolumePicker
// (isovalue 0.1, same transfer function and camera; python3-vtk9 under
// xvfb-run); and layer correlation 3101 and 3102 at f = 0.25 against a copy
// shifted 3 voxels along x, beside scipy.ndimage.map_coordinates (order 1)
// and numpy.corrcoef. Same run, ratios printed.
//
// Usage: volume-queries-bench [repetitions]   (default 3)

#include "Imaging/3D/EngineThreadPool.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "../BenchSupport.h"
#include "../CtPhantom.h"

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using BenchSupport::bestSeconds;

// The yardstick script hard-codes the same 512 x 512 x 300 volume and the 512 frame side.
constexpr int X = 512, Y = 512, Z = 300, Side = 512, Points = 1000;
// Opacity rises from 0 at 500 to 1 at 1000: the phantom's body is opaque,
// its air clear.
constexpr int OpacityLow = 500, OpacityHigh = 1000;
// This isovalue matches the VTK picker's SetVolumeOpacityIsovalue(0.1), so both sides stop at the
// same opacity.
constexpr float Isovalue = 0.1f;

// Prints "name seconds" per measurement.
const char *yardstickScript = R"(
import sys, time, timeit, numpy as np, vtk
from scipy import ndimage
from vtk.util import numpy_support
path, reps, points = sys.argv[1], int(sys.argv[2]), sys.argv[3]
X, Y, Z, S = 512, 512, 300, 512
vol = np.fromfile(path, dtype='<u2').reshape(Z, Y, X)

image = vtk.vtkImageData()
image.SetDimensions(X, Y, Z)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(vol.ravel(), deep=True, array_type=vtk.VTK_UNSIGNED_SHORT))
opacity = vtk.vtkPiecewiseFunction()
opacity.AddPoint(0, 0); opacity.AddPoint(500, 0); opacity.AddPoint(1000, 1); opacity.AddPoint(65535, 1)
prop = vtk.vtkVolumeProperty()
prop.SetScalarOpacity(opacity)
prop.SetInterpolationTypeToLinear()
mapper = vtk.vtkFixedPointVolumeRayCastMapper()
mapper.SetInputData(image)
volume = vtk.vtkVolume()
volume.SetMapper(mapper)
volume.SetProperty(prop)
window = vtk.vtkRenderWindow()
window.SetOffScreenRendering(1)
window.SetSize(S, S)
renderer = vtk.vtkRenderer()
window.AddRenderer(renderer)
renderer.AddVolume(volume)
camera = renderer.GetActiveCamera()
camera.ParallelProjectionOn()
c = ((X - 1) / 2, (Y - 1) / 2, (Z - 1) / 2)
camera.SetFocalPoint(*c)
camera.SetPosition(c[0], c[1], c[2] - 1000)
camera.SetViewUp(0, -1, 0)
camera.SetParallelScale(S / 2)
renderer.ResetCameraClippingRange()
window.Render()
picker = vtk.vtkVolumePicker()
picker.SetVolumeOpacityIsovalue(0.1)
picker.PickCroppingPlanesOff()
xy = np.fromfile(points, dtype='<f4').reshape(-1, 2)
def pick_all():
    for x, y in xy:
        picker.Pick(float(x), float(y), 0, renderer)
print('pick %g' % (min(timeit.repeat(pick_all, number=1, repeat=reps)) / len(xy)))

f = vol.astype(np.float64)
grid = np.mgrid[0:Z:4, 0:Y:4, 4:X:4].astype(np.float64)
def values():
    a = f[0:Z:4, 0:Y:4, 4:X:4].ravel()
    b = ndimage.map_coordinates(f, [grid[0].ravel(), grid[1].ravel(), grid[2].ravel() - 3], order=1)
    return np.corrcoef(a, b)[0, 1]
def gradients():
    g = np.gradient(f)
    a = np.sqrt(sum(c[0:Z:4, 0:Y:4, 4:X:4] ** 2 for c in g)).ravel()
    b = np.sqrt(sum(ndimage.map_coordinates(c, [grid[0].ravel(), grid[1].ravel(), grid[2].ravel() - 3], order=1) ** 2
                    for c in g))
    return np.corrcoef(a, b)[0, 1]
for name, work in (('3101', values), ('3102', gradients)):
    t = min(timeit.repeat(work, number=1, repeat=reps))
    print('%s %g' % (name, t))
    print('%s-r %.9f' % (name, work()))
)";

void setTables(ZqRenderer *renderer, int32_t layer)
{
    // Values 1..65535 all get a linear opacity ramp and an equal grey unlit colour. For example, v
    // = 750 gives (750 - 500) / 500 = 0.5. Value 0 is left untouched.
    for (int v = 1; v <= 65535; ++v) {
        const float a = v <= OpacityLow ? 0.0f
                        : v >= OpacityHigh ? 1.0f
                                           : float(v - OpacityLow) / float(OpacityHigh - OpacityLow);
        zqSetLayerOpacity(renderer, layer, 0, v, a);
        zqSetLayerColor(renderer, layer, 0, ZQ_COLOR_UNLIT, v, a, a, a);
    }
}

// Pixel centres on voxel centres, looking along +z.
void setCamera(ZqRenderer *renderer)
{
    double layer[16];
    // Inverting layer 0's matrix undoes the layer's placement. The half-pixel margins then put
    // pixel i's centre at view coordinate i (pixel 0 spans -0.5..0.5), and the depth of ±1000
    // covers all 300 slices.
    zqGetLayerMatrix(renderer, 0, layer);
    zqInvertMatrix4(layer);
    zqSetModelViewMatrix(renderer, layer);
    zqSetProjectionFrustum(renderer, ZQ_PROJECTION_PARALLEL, -0.5, Side - 0.5, -0.5, Side - 0.5, -1000.0, 1000.0);
}

// The point under each pixel, as the render node projects it.
int projectAll(ZqRenderer *renderer, const std::vector<float> &pixels)
{
    int hits = 0;
    // pixels holds alternating x and y values. The i + 1 bound keeps a trailing odd value from
    // being read.
    for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
        double start[3], vector[3];
        // A pixel that cannot be mapped to a volume segment is skipped and counts as a miss.
        if (zqPixelToVolumeSegment(renderer, 0, pixels[i], pixels[i + 1], start, vector) != ZQ_OK)
            continue;
        // The segment runs from start to start + vector and is narrowed to float for the
        // intersection call.
        const float segment[6] = {float(start[0]), float(start[1]), float(start[2]),
                                  float(start[0] + vector[0]), float(start[1] + vector[1]), float(start[2] + vector[2])};
        float t = -1;
        // A hit needs both an OK status and t >= 0, so a call that succeeds but leaves t at its
        // initial -1 is not counted.
        if (zqIntersectSection(renderer, -1, -1, Isovalue, 1, segment, &t, nullptr, nullptr) == ZQ_OK && t >= 0)
            ++hits;
    }
    return hits;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("volume.raw"));
    // The phantom is written to path, which the yardstick script later reads as little-endian
    // unsigned 16-bit.
    CtPhantom::PhantomView view(path, X, Y, Z, Side);
    ZqRenderer *r = view.renderer.get();
    setTables(r, 0);
    setCamera(r);

    // The fixed seed 5 makes the same 1000 pixels every run. Coordinates fall in [0, 511), and
    // points.raw passes exactly these pixels to the VTK picker.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(0.0f, float(Side - 1));
    std::vector<float> pixels(2 * Points);
    for (float &p : pixels)
        p = coordinate(random);
    const QString pointsPath = folder.filePath(QStringLiteral("points.raw"));
    BenchSupport::saveFile(pointsPath, pixels.data(), qint64(pixels.size() * sizeof(float)));

    // The first call brings the tables and octree flags up to date.
    const int hits = projectAll(r, pixels);
    // This is the time per point: the best time for all 1000 pixels divided by Points, so 2 ms
    // gives 2 µs.
    const double withOctree = bestSeconds(repetitions, [&] { projectAll(r, pixels); }) / Points;
    zqEnableRendererOption(r, ZQ_OPTION_NO_OCTREES);
    // As with the octree timing, one untimed pass follows the option change before the timed
    // passes.
    projectAll(r, pixels);
    const double withoutOctree = bestSeconds(repetitions, [&] { projectAll(r, pixels); }) / Points;
    // The option is switched off again so that the correlation below runs with the octrees.
    zqDisableRendererOption(r, ZQ_OPTION_NO_OCTREES);

    // The same volume on a second layer, moved 3 voxels along x.
    zqAddRendererLayer(r);
    // Layer 1 shows the same volume object as layer 0, so only its placement differs.
    zqSetRendererLayer(r, 1, view.volume.get(), nullptr);
    double layerMatrix[16], shift[16];
    zqGetLayerMatrix(r, 1, layerMatrix);
    // layerMatrix[0] scales the shift so that it spans 3 voxels along x in the layer's units; for
    // example, a scale of 0.5 gives a shift of 1.5.
    zqTranslationMatrix4(shift, 3 * layerMatrix[0], 0, 0);
    zqSetLayerMatrix(r, 1, shift);
    // This pool is attached only for the correlation and is detached before it is destroyed.
    ZqThreadPool *pool = Tessal::createEngineThreadPool();
    zqSetRendererThreadPool(r, pool);
    QHash<QString, double> correlation, coefficient;
    for (int32_t measure : {ZQ_CORRELATION_VALUES, ZQ_CORRELATION_GRADIENTS}) {
        const QString key = QString::number(measure);
        double result = 0;
        // result keeps the coefficient from the last timed call, measured at f = 0.25 between
        // layers 0 and 1.
        correlation[key] = bestSeconds(repetitions, [&] {
            zqComputeLayersCorrelationFull(r, measure, 0.25, 0, 1, &result);
        });
        coefficient[key] = result;
    }
    zqSetRendererThreadPool(r, nullptr);
    Tessal::destroyEngineThreadPool(pool);

    QHash<QString, double> yardstick;
    QProcess python;
    // xvfb-run -a supplies a display to the VTK script. A failed run only prints its error output,
    // and any rows it did not produce read as 0 below.
    python.start(QStringLiteral("xvfb-run"),
                 {QStringLiteral("-a"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                  QString::fromLatin1(yardstickScript), path, QString::number(repetitions), pointsPath});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        std::fprintf(stderr, "yardstick run failed: %s\n", python.readAllStandardError().constData());
    // Lines such as "pick 2e-05", "3101 0.4" and "3101-r 0.98" are kept as name and value pairs.
    for (const QString &line : QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            yardstick[parts[0]] = parts[1].toDouble();
    }

    // This is the pool manager's thread count, printed with the correlation rows.
    const int threads = Tessal::Multiprocessing::ThreadPoolManager::threadCount();
    std::printf("point projection, %d random pixels of %dx%d, %d hit the body\n", Points, Side, Side, hits);
    const double pick = yardstick.value(QStringLiteral("pick"));
    std::printf("%-28s %12s %12s %8s\n", "", "ours us", "vtk us", "ratio");
    // The ratio here is VTK time over ours, so values above 1 mean ours is faster; for example, 20
    // µs against 5 µs prints 4.00x. It shows 0 when either time is missing.
    for (const auto &row : {std::make_pair("with octree", withOctree), std::make_pair("without octree (1601)", withoutOctree)})
        std::printf("%-28s %12.1f %12.1f %7.2fx\n", row.first, row.second * 1e6, pick * 1e6,
                    row.second > 0 && pick > 0 ? pick / row.second : 0.0);
    std::printf("layer correlation at f = 0.25 against a copy moved 3 voxels (%d threads)\n", threads);
    std::printf("%-8s %12s %12s %8s %14s %14s\n", "measure", "ours ms", "numpy ms", "ratio", "ours r", "numpy r");
    for (const char *measure : {"3101", "3102"}) {
        const QString key = QLatin1String(measure);
        // Times print in milliseconds with the same VTK-over-ours ratio, and each coefficient is
        // shown beside numpy's "-r" value.
        const double o = correlation.value(key), y = yardstick.value(key);
        std::printf("%-8s %12.1f %12.1f %7.2fx %14.9f %14.9f\n", measure, o * 1e3, y * 1e3, o > 0 && y > 0 ? y / o : 0.0,
                    coefficient.value(key), yardstick.value(key + QStringLiteral("-r")));
    }
    return 0;
}
