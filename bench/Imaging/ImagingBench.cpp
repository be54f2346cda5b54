// Pixel conversions, ROI statistics on a 512 x 512 16-bit slice and the
// 32-bit vertical filter pass, beside numpy doing the same work on the same
// data in the same run (python3 with numpy from the distribution).
//
// Usage: imaging-bench [repetitions]   (default 20)

#include "Imaging/2D/PixData.h"
#include "Imaging/2D/Roi/EllipticalRoi.h"
#include "Imaging/Kernels/FilterPass32.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "../BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using BenchSupport::bestSeconds;
using namespace Tessal;

// The same work in numpy; prints one best time in seconds per line.
const char *numpyScript = R"(
import sys, timeit, numpy as np
folder, reps = sys.argv[1], int(sys.argv[2])
big = np.fromfile(folder + '/big.raw', dtype='<u2').reshape(4096, 4096)
def best(f):
    return min(timeit.repeat(f, number=1, repeat=reps))
print(best(lambda: np.floor(big * 0.37 - 12.5 + 0.5).astype(np.int32)))
slice_ = np.fromfile(folder + '/slice.raw', dtype='<u2').reshape(512, 512)
ys, xs = np.mgrid[0:512, 0:512]
inside = ((xs - 255.5) / 250.0) ** 2 + ((ys - 255.5) / 250.0) ** 2 <= 1
def stats():
    v = slice_[inside].astype(np.float64)
    return v.min(), v.max(), v.mean(), v.std()
print(best(stats))
src = np.fromfile(folder + '/src32.raw', dtype='<i4').reshape(2048 + 3, 2048)
w = [-60, 600, 600, -116]
def vertical():
    c = np.clip(src, -524288, 524287).astype(np.int64)
    acc = w[0] * c[0:2048] + w[1] * c[1:2049] + w[2] * c[2:2050] + w[3] * c[3:2051]
    return ((np.clip(acc, -0x20000000, 0x1FFFFC00) + 512) >> 10).astype(np.int32)
print(best(vertical))
)";

// Times arrive in seconds and are printed in milliseconds; the ratio is numpy over ours, so above
// 1 means ours is faster, e.g. ours 2 ms against numpy 6 ms prints 3.00x.
void report(const char *what, double ours, double numpy)
{
    std::printf("%-44s %9.3f ms   numpy %9.3f ms   ratio %5.2fx\n", what, ours * 1e3, numpy * 1e3, numpy / ours);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, which the max lifts to one repetition.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // The fixed seed gives the same data on every run; big, slice and src32 draw from one stream
    // in that order, so each depends on the draws before it.
    std::mt19937 random(1);

    std::vector<quint16> big(4096 * 4096);
    for (quint16 &v : big)
        v = quint16(random() % 4096);
    std::vector<quint16> slice(512 * 512);
    for (quint16 &v : slice)
        v = quint16(random() % 4096);
    // The three extra rows feed the four taps: output row y reads source rows y to y + 3, so 2048
    // outputs need 2051 rows, as numpy's c[0:2048] to c[3:2051].
    std::vector<std::int32_t> src32((2048 + 3) * 2048);
    // The values span -524288 to 524287, exactly numpy's clip bounds, so that clip changes
    // nothing.
    for (std::int32_t &v : src32)
        v = int(random() % 1048576) - 524288;
    const auto save = [&](const char *name, const void *data, size_t bytes) {
        return BenchSupport::saveFile(folder.filePath(QString::fromLatin1(name)), data, qint64(bytes));
    };
    // Sizes are in bytes: two per 16-bit pixel, four per 32-bit value.
    if (!save("big.raw", big.data(), big.size() * 2) || !save("slice.raw", slice.data(), slice.size() * 2)
        || !save("src32.raw", src32.data(), src32.size() * 4))
        return 1;

    // numpy runs before our timings and prints one line per measurement in script order:
    // conversion, statistics, vertical pass.
    const QStringList numpy = BenchSupport::runPython(numpyScript, {folder.path(), QString::number(repetitions)});
    // Fewer than three lines, as when python3 or numpy cannot run, ends the run with status 1.
    if (numpy.size() < 3)
        return 1;

    const PixData bigImage = PixData::create(QSize(4096, 4096), PixelType::Unsigned16, 1.0f, 0.0f, big.data());
    std::vector<std::int32_t> converted(big.size());
    for (int threads : {1, 0}) {
        // Pools keep the worker count they were made with.
        Multiprocessing::ThreadPoolManager::destroyInstance();
        Multiprocessing::ThreadPoolManager::setMaxThreadCount(threads);
        // The pool is made here, outside the timed lambda, so its start-up is not measured.
        Multiprocessing::ThreadPoolManager::instance();
        // The factor 0.37 and offset -12.5 mirror numpy's big * 0.37 - 12.5, which numpy rounds
        // with floor(x + 0.5).
        const double ours = bestSeconds(repetitions, [&] { bigImage.toInt32(converted.data(), LinearTransform(0.37, -12.5)); });
        report(threads == 1 ? "toInt32 4096x4096 u16, 1 thread" : "toInt32 4096x4096 u16, all threads", ours,
               numpy.at(0).toDouble());
    }

    ImageMetaData meta(QSize(512, 512), PixelType::Unsigned16, 1.0f, -1024.0f);
    meta.setPixelSpacing(QSizeF(1, 1));
    const PixData slicePixels = PixData::create(meta, slice.data());
    EllipticalRoi<> roi;
    // The two points span a box centred on 255.5 with half-width (505.5 - 5.5) / 2 = 250, the same
    // ellipse as numpy's inside mask.
    roi.setPoints({QPointF(5.5, 5.5), QPointF(505.5, 505.5)});
    // Writing each result into a volatile keeps the statistics call from being dropped as unused.
    volatile float sink = 0;
    const double stats = bestSeconds(repetitions, [&] { sink = sink + roi.statistics(slicePixels, QTransform()).stdDev; });
    report("ROI statistics 512x512 u16 ellipse", stats, numpy.at(1).toDouble());

    Imaging::ResizeWeights weights;
    // The weights sum to -60 + 600 + 600 - 116 = 1024, so numpy's (acc + 512) >> 10 rounds acc /
    // 1024 and leaves flat input unchanged.
    weights.weights = {-60, 600, 600, -116};
    for (int y = 0; y < 2048; ++y)
        weights.spans.append({y, 0, 4});
    weights.lastOutput = 2047;
    std::vector<std::int32_t> out(2048 * 2048);
    const double pass = bestSeconds(repetitions, [&] {
        Imaging::filterRows32(PixelType::Signed32, out.data(), QRect(0, 0, 2048, 2048), QRect(0, 0, 2048, 2048),
                              src32.data(), QRect(0, 0, 2048, 2048 + 3), QRect(0, 0, 2048, 2048 + 3), weights);
    });
    // The label says one thread, and the shared pool was last built with the all-threads setting.
    report("vertical pass s32 2048x2048, 4 taps, 1 thread", pass, numpy.at(2).toDouble());
    return 0;
}
