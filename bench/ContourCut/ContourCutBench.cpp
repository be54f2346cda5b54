// Cut by contour, two cases beside numpy projecting every voxel centre and
// matplotlib.path.Path.contains_points on them (python3-numpy and
// python3-matplotlib from the distribution, one thread):
// - a 50-point contour over half of a 512 x 512 frame, seen obliquely
//   through a parallel projection, cut into a 512 x 512 x 300 CT phantom
//   whose mask already holds a random cut;
// - a 13,000-point zigzag across a 64 x 64 frame over a 64 x 64 x 64
//   phantom, the outline a careless or hostile client may send.
// Each gives the selection alone and the whole layer edit (selection,
// delta, record, bricks, octree), on 1 and 8 threads. Figures are
// milliseconds. The voxel counts agree up to the few voxels whose
// projection falls on the outline, where the two point tests differ.
//
// Usage: contour-cut-bench [repetitions]   (default 5)

#include "VolumeEngine/ZqEngine.h"
#include "../BenchSupport.h"
#include "../CtPhantom.h"
#include "VoxelLookAt.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryFile>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using BenchSupport::bestSeconds;

const char *pythonScript = R"(
import sys, time, numpy as np
from matplotlib.path import Path
nx, ny, nz = (int(v) for v in sys.argv[3:6])
rows = np.array(sys.argv[1].split(','), dtype=np.float32).reshape(4, 4)
poly = np.array(open(sys.argv[2]).read().split(','), dtype=np.float32).reshape(-1, 2)
path = Path(poly)
start = time.perf_counter()
y, x = np.mgrid[0:ny, 0:nx].astype(np.float32)
count = 0
for z0 in range(0, nz, 10):
    z = np.arange(z0, min(nz, z0 + 10), dtype=np.float32)[:, None, None]
    w = rows[3, 0] * x + rows[3, 1] * y + rows[3, 2] * z + rows[3, 3]
    px = (rows[0, 0] * x + rows[0, 1] * y + rows[0, 2] * z + rows[0, 3]) / w
    py = (rows[1, 0] * x + rows[1, 1] * y + rows[1, 2] * z + rows[1, 3]) / w
    inside = path.contains_points(np.column_stack([px.ravel(), py.ravel()]))
    count += int(np.count_nonzero(inside & (w.ravel() > 0)))
print('numpy', time.perf_counter() - start)
print('count', count)
)";

int64_t countBits(const std::vector<uint32_t> &words)
{
    int64_t n = 0;
    for (uint32_t w : words)
        n += __builtin_popcount(w);
    return n;
}

struct Case
{
    const char *name;
    int X;
    int Y;
    int Z;
    int side;
    // Frame points of the contour, given the frame side and a random source.
    std::vector<double> (*contour)(int side, std::mt19937 &random);
};

// 50 points around the frame centre covering about half the frame.
std::vector<double> roundContour(int side, std::mt19937 &random)
{
    std::vector<double> points;
    std::uniform_real_distribution<double> jitter(0.92, 1.08);
    const double radius = std::sqrt(0.5 * side * side / M_PI);
    for (int k = 0; k < 50; ++k) {
        const double angle = 2.0 * M_PI * k / 50;
        const double r = radius * jitter(random);
        points.push_back(side / 2.0 + r * std::cos(angle));
        points.push_back(side / 2.0 + r * std::sin(angle));
    }
    return points;
}

// 13,000 points going up and down across the frame.
std::vector<double> zigzagContour(int side, std::mt19937 &)
{
    std::vector<double> points;
    const int count = 13000;
    for (int k = 0; k < count; ++k) {
        points.push_back(1.0 + (side - 2.0) * k / count);
        points.push_back(k % 2 ? side - 1.0 : 1.0);
    }
    return points;
}

int runCase(const Case &c, int repetitions)
{
    const int X = c.X, Y = c.Y, Z = c.Z, side = c.side;
    std::printf("%s: building a %d x %d x %d phantom...\n", c.name, X, Y, Z);
    ZqVolume *volume = CtPhantom::buildVolume(CtPhantom::values(X, Y, Z), X, Y, Z);
    ZqRenderer *renderer = zqCreateRenderer(nullptr);
    std::vector<uint32_t> pixels(size_t(side) * side);
    if (zqSetRendererLayer(renderer, 0, volume, nullptr) != ZQ_OK
        || zqSetRendererFrameBuffer(renderer, pixels.data(), side, side, 4 * side) != ZQ_OK) {
        std::fprintf(stderr, "cannot bind the phantom\n");
        return 1;
    }

    // An oblique parallel view that fits the volume into the frame.
    const double centre[3] = {(X - 1) / 2.0, (Y - 1) / 2.0, (Z - 1) / 2.0};
    const double eye[3] = {centre[0] - 400.0 * X / 512.0, centre[1] - 250.0 * Y / 512.0,
                           centre[2] - 700.0 * Z / 300.0};
    const double up[3] = {0.0, 1.0, 0.0};
    const double half = 300.0 * X / 512.0;
    double voxelView[16], layer[16], modelView[16];
    voxelLookAt(eye, centre, up, voxelView);
    zqGetLayerMatrix(renderer, 0, layer);
    zqInvertMatrix4(layer);
    zqMultiplyMatrix4(modelView, voxelView, layer);
    zqSetModelViewMatrix(renderer, modelView);
    zqSetProjectionFrustum(renderer, ZQ_PROJECTION_PARALLEL, -half, half, -half, half, -2000.0, 2000.0);

    // A random cut already in the mask: a few hundred boxes.
    std::mt19937 random(9);
    {
        const int64_t wordsPerRow = (X + 31) / 32;
        const int box = std::max(2, X * 30 / 512);
        std::vector<uint32_t> cut(size_t(wordsPerRow) * Y * Z, 0u);
        for (int b = 0; b < 300; ++b) {
            const int x0 = int(random() % (X - box - 10)), y0 = int(random() % (Y - box - 10)),
                      z0 = int(random() % (Z - box - 10));
            for (int z = z0; z < z0 + box; ++z)
                for (int y = y0; y < y0 + box; ++y)
                    for (int x = x0; x < x0 + box; ++x)
                        cut[size_t((int64_t(z) * Y + y) * wordsPerRow + x / 32)] |= 1u << (x & 31);
        }
        zqSetLayerMaskBits(renderer, 0, 0, cut.data());
    }

    const std::vector<double> points = c.contour(side, random);
    const int32_t count = int32_t(points.size() / 2);

    double matrix[16];
    zqGetLayerViewProjectionMatrix(renderer, 0, matrix);
    QStringList rows;
    for (double v : matrix)
        rows << QString::number(float(v), 'g', 9);
    QStringList polygon;
    for (double v : points)
        polygon << QString::number(float(v * 2.0 / side - 1.0), 'g', 9);
    // A long outline does not fit in one command-line argument.
    QTemporaryFile outline;
    if (!outline.open() || outline.write(polygon.join(',').toLatin1()) < 0 || !outline.flush()) {
        std::fprintf(stderr, "cannot write the outline\n");
        return 1;
    }
    const QStringList lines = BenchSupport::runPython(
        pythonScript, {rows.join(','), outline.fileName(), QString::number(X), QString::number(Y), QString::number(Z)});
    if (lines.size() < 2) {
        std::fprintf(stderr, "yardstick failed\n");
        return 1;
    }
    const double numpy = lines[0].section(' ', 1).toDouble();
    std::printf("%s: numpy + Path.contains_points: %.1f ms, %lld voxels inside\n", c.name, numpy * 1e3,
                lines[1].section(' ', 1).toLongLong());

    std::vector<uint32_t> selection(size_t((X + 31) / 32) * Y * Z);
    for (const int threads : {1, 8}) {
        ZqThreadPool *pool = zqCreateThreadPool(threads);
        if (pool)
            zqStartThreadPool(pool);
        zqSetRendererThreadPool(renderer, pool);
        const double select = bestSeconds(repetitions, [&] {
            std::fill(selection.begin(), selection.end(), 0u);
            zqRasterizeContour(renderer, 0, points.data(), count, selection.data());
        });
        // The cut alone; its revert between the runs is not timed.
        double edit = 1e30;
        for (int r = 0; r < repetitions; ++r) {
            ZqMask *record = nullptr;
            const auto start = std::chrono::steady_clock::now();
            zqCutLayerMaskByContour(renderer, volume, 0, points.data(), count, &record, 0);
            edit = std::min(edit, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (record)
                zqApplyLayerMask(renderer, volume, 0, record);
            zqFree(record);
        }
        std::printf("%s, threads %d: selection %.1f ms (%lld voxels), ratio %.0fx; whole cut by contour (record, "
                    "bricks, octree) %.1f ms\n",
                    c.name, threads, select * 1e3, (long long)countBits(selection), numpy / select, edit * 1e3);
        zqSetRendererThreadPool(renderer, nullptr);
        zqDestroyThreadPool(pool);
    }

    zqDestroyRenderer(renderer);
    zqFreeVolume(volume);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const Case cases[] = {{"50-point contour", 512, 512, 300, 512, roundContour},
                          {"13,000-point zigzag", 64, 64, 64, 64, zigzagContour}};
    for (const Case &c : cases)
        if (const int failed = runCase(c, repetitions))
            return failed;
    return 0;
}
