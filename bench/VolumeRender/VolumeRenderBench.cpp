// Software volume frames of 512 x 512 pixels from a 512 x 512 x 300 CT-like
// phantom: maximum projection (1005), unshaded (1003) and shaded (1001)
// composites, image resample factors 1 and 0.5, along z and turned 30
// degrees, at 1 and 8 threads; beside VTK's vtkFixedPointVolumeRayCastMapper
// (python3-vtk9 under xvfb-run; same transfer function, sample distance 1,
// image sample distance 1 and 2, no auto-adjust, 1 and 8 threads, 512 x 512
// window) in the same run. Figures are frames per second, rendering only.
//
// Usage: volume-render-bench [repetitions [modes [novtk]]]
//   repetitions default 3; modes a comma list such as 1005 (default all);
//   "novtk" leaves the yardstick out (for profiling one mode).
// Every frame's FNV-1a hash is printed, so that a change to the kernels can
// be shown to leave the frames byte-identical, and the processors the frame
// kept busy (process CPU time over wall time of one more frame), which tells
// a poor split of row jobs from a machine shared with other work. With
// VOLUME_RENDER_FRAMES set to a folder, each frame is also written there as
// raw RGBA (<mode>-<angle>-<distance>-<threads>.rgba), so that two builds'
// frames can be compared pixel by pixel.

#include "Imaging/3D/EngineThreadPool.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "../BenchSupport.h"
#include "../CtPhantom.h"
#include "../VtkVolumeScene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using BenchSupport::bestSeconds;

constexpr int X = 512, Y = 512, Z = 300, Side = 512;
constexpr int OpacityLow = 900, OpacityHigh = 1400;
constexpr float OpacityTop = 0.05f;

// Prints "mode-angle-distance-threads seconds" per measurement, after the
// shared scene.
const char *vtkLoop = R"(
for mode in ('1005', '1003', '1001'):
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    show(mode, mapper)
    for angle in (0, 30):
        camera = renderer.GetActiveCamera()
        camera.ParallelProjectionOn()
        c = ((X - 1) / 2, (Y - 1) / 2, (Z - 1) / 2)
        camera.SetFocalPoint(*c)
        a = np.radians(angle)
        camera.SetPosition(c[0] + 1000 * np.sin(a), c[1], c[2] - 1000 * np.cos(a))
        camera.SetViewUp(0, -1, 0)
        camera.SetParallelScale(S / 2)
        renderer.ResetCameraClippingRange()
        for distance in (1, 2):
            mapper.SetImageSampleDistance(distance)
            for threads in (1, 8):
                mapper.SetNumberOfThreads(threads)
                window.Render()
                t = min(timeit.repeat(window.Render, number=1, repeat=reps))
                print('%s-%d-%d-%d %g' % (mode, angle, distance, threads, t))
)";

// The VTK tables: opacity rising from 900 to 1400, grey rising to white.
void setTables(ZqRenderer *renderer)
{
    for (int v = 1; v <= 2000; ++v) {
        const float a = v <= OpacityLow ? 0.0f
                        : v >= OpacityHigh ? OpacityTop
                                           : OpacityTop * float(v - OpacityLow) / (OpacityHigh - OpacityLow);
        const float g = std::min(1.0f, float(v) / OpacityHigh);
        zqSetLayerOpacity(renderer, 0, 0, v, a);
        zqSetLayerColor(renderer, 0, 0, ZQ_COLOR_UNLIT, v, 0.5f * g, 0.5f * g, 0.5f * g);
        zqSetLayerColor(renderer, 0, 0, ZQ_COLOR_DIFFUSE, v, 0.5f * g, 0.5f * g, 0.5f * g);
    }
}

// Looks along +z through the volume's centre, turned about y.
void setCamera(ZqRenderer *renderer, double degrees)
{
    double layer[16];
    zqGetLayerMatrix(renderer, 0, layer);
    zqInvertMatrix4(layer);
    double toCentre[16], turn[16], step[16], view[16];
    zqTranslationMatrix4(toCentre, -(X - 1) / 2.0, -(Y - 1) / 2.0, -(Z - 1) / 2.0);
    zqRotationMatrix4(turn, ZQ_AXIS_Y, degrees * M_PI / 180.0);
    zqMultiplyMatrix4(step, turn, toCentre);
    zqMultiplyMatrix4(view, step, layer);
    zqSetModelViewMatrix(renderer, view);
    zqSetProjectionFrustum(renderer, ZQ_PROJECTION_PARALLEL, -Side / 2.0, Side / 2.0, -Side / 2.0, Side / 2.0,
                           -1000.0, 1000.0);
}

uint64_t frameHash(const std::vector<uint32_t> &frame)
{
    uint64_t h = 1469598103934665603ull;
    const auto *bytes = reinterpret_cast<const uint8_t *>(frame.data());
    for (size_t i = 0; i < frame.size() * 4; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

double processSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QStringList only = argc > 2 ? QString::fromLatin1(argv[2]).split(QLatin1Char(',')) : QStringList();
    const bool withVtk = !(argc > 3 && QLatin1String(argv[3]) == QLatin1String("novtk"));
    const QString frameFolder = qEnvironmentVariable("VOLUME_RENDER_FRAMES");

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("volume.raw"));
    CtPhantom::PhantomView view(path, X, Y, Z, Side);
    ZqRenderer *r = view.renderer.get();
    setTables(r);

    const char *modes[] = {"1005", "1003", "1001"};
    QHash<QString, double> ours;
    QHash<QString, uint64_t> hashes;
    QHash<QString, double> busy;
    for (int threads : {1, 8}) {
        Tessal::Multiprocessing::ThreadPoolManager::destroyInstance();
        Tessal::Multiprocessing::ThreadPoolManager::setMaxThreadCount(threads);
        Tessal::Multiprocessing::ThreadPoolManager::instance();
        ZqThreadPool *pool = Tessal::createEngineThreadPool();
        zqSetRendererThreadPool(r, pool);
        for (const char *mode : modes) {
            if (!only.isEmpty() && !only.contains(QLatin1String(mode)))
                continue;
            const bool mip = mode[3] == '5';
            mip ? zqEnableRendererOption(r, ZQ_OPTION_MAXIMUM_PROJECTION)
                : zqDisableRendererOption(r, ZQ_OPTION_MAXIMUM_PROJECTION);
            zqSetLight(r, mode[3] == '1' ? ZQ_LIGHT_AT_EYE : ZQ_LIGHT_NONE, 0, 0, 0);
            for (int angle : {0, 30}) {
                setCamera(r, angle);
                for (int distance : {1, 2}) {
                    zqSetResampleFactor(r, 1.0 / distance);
                    zqRenderFrame(r);
                    const QString key = QStringLiteral("%1-%2-%3-%4").arg(QLatin1String(mode)).arg(angle).arg(distance).arg(threads);
                    hashes[key] = frameHash(view.frame);
                    if (!frameFolder.isEmpty()) {
                        QFile out(QDir(frameFolder).filePath(key + QStringLiteral(".rgba")));
                        if (out.open(QIODevice::WriteOnly))
                            out.write(reinterpret_cast<const char *>(view.frame.data()),
                                      qint64(view.frame.size() * sizeof(uint32_t)));
                    }
                    ours[key] = bestSeconds(repetitions, [&] { zqRenderFrame(r); });
                    const double cpu = processSeconds();
                    const double wall = bestSeconds(1, [&] { zqRenderFrame(r); });
                    busy[key] = (processSeconds() - cpu) / wall;
                }
            }
        }
        zqSetRendererThreadPool(r, nullptr);
        Tessal::destroyEngineThreadPool(pool);
    }

    QHash<QString, double> yardstick;
    QProcess vtk;
    if (withVtk)
        vtk.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                   QStringLiteral("X, Y, Z, S = %1, %2, %3, %4\n").arg(X).arg(Y).arg(Z).arg(Side)
                       + QString::fromLatin1(VtkVolumeScene::python) + QString::fromLatin1(vtkLoop),
                   path, QString::number(repetitions)});
    if (withVtk && (!vtk.waitForFinished(-1) || vtk.exitCode() != 0))
        std::fprintf(stderr, "vtk run failed: %s\n", vtk.readAllStandardError().constData());
    const QByteArray vtkLines = withVtk ? vtk.readAllStandardOutput() : QByteArray();
    for (const QString &line : QString::fromLatin1(vtkLines).split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            yardstick[parts[0]] = parts[1].toDouble();
    }

    std::printf("%-6s %6s %7s %8s %12s %12s %8s %6s  %s\n", "mode", "angle", "factor", "threads", "ours fps", "vtk fps",
                "ratio", "busy", "frame hash");
    for (const char *mode : modes)
        for (int angle : {0, 30})
            for (int distance : {1, 2})
                for (int threads : {1, 8}) {
                    const QString key = QStringLiteral("%1-%2-%3-%4").arg(QLatin1String(mode)).arg(angle).arg(distance).arg(threads);
                    const double o = ours.value(key), y = yardstick.value(key);
                    if (!ours.contains(key))
                        continue;
                    std::printf("%-6s %6d %7.1f %8d %12.2f %12.2f %7.2fx %6.2f  %016llx\n", mode, angle,
                                1.0 / distance, threads, o > 0 ? 1.0 / o : 0.0, y > 0 ? 1.0 / y : 0.0,
                                o > 0 && y > 0 ? y / o : 0.0, busy.value(key),
                                static_cast<unsigned long long>(hashes.value(key)));
                }
    return 0;
}
