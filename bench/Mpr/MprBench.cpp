// Planar, slab and curved slices of a 512 x 512 x 300 CT-like phantom beside
// VTK's vtkImageReslice (linear; slab max and mean over 20 slices; the
// faster of its SMP on and off) and scipy.ndimage.map_coordinates (order 1)
// cutting the same planes of the same data in the same run (python3 with
// python3-vtk9 and python3-scipy from the distribution). Figures are
// microseconds per 512 x 512 image, at 1 and 8 threads.
//
// Usage: mpr-bench [repetitions]   (default 5)

#include "Imaging/3D/EngineThreadPool.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "VolumeEngine/ZqEngine.h"
#include "../BenchSupport.h"
#include "../CtPhantom.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using BenchSupport::bestSeconds;

// Side is the edge of each output image, the script's S.
constexpr int X = 512, Y = 512, Z = 300, Side = 512;
// 30 degrees in radians, the script's math.radians(30).
constexpr double Turn = 30.0 * M_PI / 180.0;

// Prints "name seconds" per measurement.
const char *pythonScript = R"(
import sys, timeit, math, numpy as np
from scipy import ndimage
import vtk
from vtk.util import numpy_support
path, reps = sys.argv[1], int(sys.argv[2])
X, Y, Z, S = 512, 512, 300, 512
vol = np.fromfile(path, dtype='<u2').reshape(Z, Y, X)
def best(f):
    return min(timeit.repeat(f, number=1, repeat=reps))
a = math.radians(30)
c = np.array([(X - 1) / 2, (Y - 1) / 2, (Z - 1) / 2])
ax = np.array([math.cos(a), 0, -math.sin(a)]); ay = np.array([0, 1, 0.0])
origin = c - (S - 1) / 2 * ax - (S - 1) / 2 * ay
j, i = np.meshgrid(np.arange(S), np.arange(S))
p = origin[:, None, None] + ax[:, None, None] * j + ay[:, None, None] * i
coords = [p[2], p[1], p[0]]
print('scipy-thin', best(lambda: ndimage.map_coordinates(vol, coords, order=1, mode='nearest')))
image = vtk.vtkImageData()
image.SetDimensions(X, Y, Z)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(vol.ravel(), deep=True, array_type=vtk.VTK_UNSIGNED_SHORT))
def reslicer(slab):
    r = vtk.vtkImageReslice()
    r.SetInputData(image)
    r.SetInterpolationModeToLinear()
    r.SetOutputDimensionality(2)
    n = np.cross(ax, ay)
    r.SetResliceAxesDirectionCosines(*ax, *ay, *n)
    r.SetResliceAxesOrigin(*c)
    r.SetOutputExtent(0, S - 1, 0, S - 1, 0, 0)
    r.SetOutputOrigin(-(S - 1) / 2, -(S - 1) / 2, 0)
    if slab:
        r.SetSlabNumberOfSlices(20)
        if slab == 'max':
            r.SetSlabModeToMax()
        else:
            r.SetSlabModeToMean()
    return r
for name, slab in (('thin', None), ('max', 'max'), ('mean', 'mean')):
    times = []
    for smp in (False, True):
        r = reslicer(slab)
        r.SetEnableSMP(smp)
        def run():
            r.Modified()
            r.Update()
        times.append(best(run))
    print('vtk-' + name, min(times))
)";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A non-numeric argument gives atoi 0, lifted to one repetition.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("volume.raw"));
    // The same file is passed to the script as its path argument.
    const std::vector<uint16_t> values = CtPhantom::valuesSavedTo(path, X, Y, Z);
    std::unique_ptr<ZqVolume, void (*)(ZqVolume *)> volume(CtPhantom::buildVolume(values, X, Y, Z), zqFreeVolume);

    // The voxel-grid centre: (255.5, 255.5, 149.5).
    const double centre[3] = {(X - 1) / 2.0, (Y - 1) / 2.0, (Z - 1) / 2.0};
    // The x axis is turned 30 degrees about y, about (0.866, 0, -0.5), the script's ax.
    const double xAxis[3] = {std::cos(Turn), 0.0, -std::sin(Turn)};
    const double yAxis[3] = {0.0, 1.0, 0.0};
    double origin[3];
    // Stepping back 255.5 along each axis puts the image centre on the volume centre; along y that
    // gives 255.5 - 255.5 = 0.
    for (int k = 0; k < 3; ++k)
        origin[k] = centre[k] - (Side - 1) / 2.0 * xAxis[k] - (Side - 1) / 2.0 * yAxis[k];
    // A sine curve across the volume in the plane z = centre, rows along y.
    std::vector<float> curve;
    // 65 points, x from 20 to 492 in steps of 7.375, y at 255.5 plus or minus 120 over one full
    // sine period.
    for (int i = 0; i <= 64; ++i) {
        const float x = 20.0f + i * 472.0f / 64.0f;
        const float y = 255.5f + 120.0f * std::sin(i / 64.0f * 2.0f * float(M_PI));
        // Nine floats per point: the position, then (0, 0, 1) and (0, 1, 0); curve.size() / 9
        // later gives the 65 points.
        const float frame[9] = {x, y, float(centre[2]), 0, 0, 1, 0, 1, 0};
        curve.insert(curve.end(), frame, frame + 9);
    }

    QHash<QString, double> ours;
    std::vector<uint16_t> out(size_t(Side) * Side);
    // The manager is destroyed and rebuilt so each thread count takes effect before the engine
    // pool is made from it.
    for (int threads : {1, 8}) {
        Tessal::Multiprocessing::ThreadPoolManager::destroyInstance();
        Tessal::Multiprocessing::ThreadPoolManager::setMaxThreadCount(threads);
        Tessal::Multiprocessing::ThreadPoolManager::instance();
        ZqThreadPool *pool = Tessal::createEngineThreadPool();
        // The engine pool is attached to the volume for every slice of this pass and detached and
        // destroyed at the end.
        zqSetVolumeThreadPool(volume.get(), pool);
        const QString t = QString::number(threads);
        // Keys combine the kind and thread count, e.g. thin-1 or max-8, and are read back the same
        // way in the table loop.
        ours[QStringLiteral("thin-") + t] = bestSeconds(repetitions, [&] {
            zqGetSlice(volume.get(), nullptr, origin, xAxis, yAxis, Side, Side, ZQ_RENDER_THIN, 0.0f, out.data(),
                       ZQ_VOXEL_UINT16);
        });
        // A slab of 20, matching the script's SetSlabNumberOfSlices(20).
        ours[QStringLiteral("max-") + t] = bestSeconds(repetitions, [&] {
            zqGetSlice(volume.get(), nullptr, origin, xAxis, yAxis, Side, Side, ZQ_RENDER_MAXIMUM, 20.0f, out.data(),
                       ZQ_VOXEL_UINT16);
        });
        ours[QStringLiteral("mean-") + t] = bestSeconds(repetitions, [&] {
            zqGetSlice(volume.get(), nullptr, origin, xAxis, yAxis, Side, Side, ZQ_RENDER_AVERAGE, 20.0f, out.data(),
                       ZQ_VOXEL_UINT16);
        });
        ours[QStringLiteral("curved-") + t] = bestSeconds(repetitions, [&] {
            zqGetCurvedSlice(volume.get(), nullptr, curve.data(), int32_t(curve.size() / 9), 0.0f, 1.0f, -255.5f,
                             255.5f, Side, Side, ZQ_RENDER_THIN, 0.0f, out.data(), ZQ_VOXEL_UINT16);
        });
        // Detaching before destroying leaves the volume with no pointer to the freed pool.
        zqSetVolumeThreadPool(volume.get(), nullptr);
        Tessal::destroyEngineThreadPool(pool);
    }

    QHash<QString, double> yardstick;
    // Only "name seconds" lines are kept; a missing name later reads as 0.
    for (const QString &line : BenchSupport::runPython(pythonScript, {path, QString::number(repetitions)})) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            yardstick[parts[0]] = parts[1].toDouble();
    }

    std::printf("%-28s %10s %10s %12s %8s\n", "512 x 512 image", "threads", "ours us", "yardstick us", "ratio");
    const struct
    {
        const char *name;
        const char *key;
        const char *reference;
    } rows[] = {{"thin, turned 30 deg", "thin", "vtk-thin"},
                {"slab max, 20 voxels", "max", "vtk-max"},
                {"slab mean, 20 voxels", "mean", "vtk-mean"},
                {"curved, sine curve", "curved", "vtk-thin"}};
    // The curved row is set against vtk-thin, as the script cuts no curved slice.
    for (const auto &row : rows) {
        for (int threads : {1, 8}) {
            // Seconds become microseconds, both ours and the reference.
            const double us = ours.value(QString::fromLatin1(row.key) + QLatin1Char('-') + QString::number(threads)) * 1e6;
            const double reference = yardstick.value(QString::fromLatin1(row.reference)) * 1e6;
            // The ratio is reference over ours, so above 1 means ours is faster; 0 when our time
            // is 0.
            std::printf("%-28s %10d %10.0f %12.0f %7.2fx  (%s)\n", row.name, threads, us, reference,
                        us > 0 ? reference / us : 0.0, row.reference);
        }
    }
    // scipy has one figure and no counterpart of ours, so its row leaves the thread and ours
    // columns empty.
    std::printf("%-28s %10s %10s %12.0f %8s  (scipy map_coordinates order 1)\n", "thin, turned 30 deg", "-", "-",
                yardstick.value(QStringLiteral("scipy-thin")) * 1e6, "");
    return 0;
}
