// 2D rendering of a 512 x 512 CT-like slice through the grey-level render
// table (window 40/400) into Gray8 and into ARGB over black, as signed16 and
// as signed32 (the per-call table build included), on the calling thread
// (mode 0) and on all threads (mode 1); beside numpy windowing the same
// array in the same run (clip, scale, astype(uint8)).
//
// Usage: render2d-bench [repetitions]   (default 30)

#include "Imaging/2D/Render/RenderKernels.h"
#include "Imaging/2D/Render/RenderOperations.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace Tessal;

// Times the grey-level render table with window 40/400 against numpy windowing of the same slice,
// on a synthetic 512 x 512 slice that is deterministic because its noise is seeded. The slice is
// written to a temporary folder as int16 and int32 raw files, and a python3 child windows both and
// prints one best time per line. Each kernel call is then timed through bestSeconds, for both
// pixel types, both outputs and both modes, and report prints it against the matching numpy
// figure. In mode 0 the table build alone is also timed, first over the slice's value range and
// then over the type's full range.
template <typename F>
double bestSeconds(int repetitions, F work)
{
    // Starts above any real duration so the first run always sets the minimum; with zero
    // repetitions this value is returned unchanged, which main prevents by clamping to at least 1.
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// One best time in seconds per line: int16 array, then int32 array.
const char *numpyScript = R"(
import sys, timeit, numpy as np
folder, reps = sys.argv[1], int(sys.argv[2])
lo, hi = 40 - 200, 40 + 200
def window(a):
    return ((np.clip(a, lo, hi) - lo) * (255.0 / (hi - lo))).astype(np.uint8)
for name, dtype in (('s16.raw', '<i2'), ('s32.raw', '<i4')):
    a = np.fromfile(folder + '/' + name, dtype=dtype).reshape(512, 512)
    print(min(timeit.repeat(lambda: window(a), number=1, repeat=reps)))
)";

void report(const char *what, double ours, double numpy)
{
    // The ratio is numpy over ours, so a value above 1 means our call was faster; 2 ms against
    // numpy's 6 ms prints 3.00x.
    std::printf("%-46s %8.3f ms   numpy %8.3f ms   ratio %6.2fx\n", what, ours * 1e3, numpy * 1e3, numpy / ours);
}

// A body-like disc of soft tissue with bone and air, plus noise.
std::vector<std::int16_t> ctLikeSlice()
{
    // A fixed seed makes every run render the same pixels, so timings from separate runs compare
    // like for like.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 20);
    std::vector<std::int16_t> slice(512 * 512);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const double r = std::hypot(x - 255.5, y - 255.5);
            // Inside radius 200 of the centre is soft tissue at 40 and outside is air at -1000.
            // The ring from 180 to 200 then overrides it with bone at 1200, and the disc of radius
            // 40 around (200, 230) with -800.
            double hu = r < 200 ? 40 : -1000;
            if (r > 180 && r < 200)
                hu = 1200;
            if (std::hypot(x - 200.0, y - 230.0) < 40)
                hu = -800;
            // Gaussian noise with a standard deviation of 20 is added before rounding, so the
            // tissue values spread around 40 rather than all sitting on one table entry.
            slice[size_t(y) * 512 + x] = std::int16_t(std::lround(hu + noise(random)));
        }
    }
    return slice;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const std::vector<std::int16_t> s16 = ctLikeSlice();
    // The int32 copy holds exactly the int16 values, so both pixel types render the same image and
    // face the same numpy workload.
    const std::vector<std::int32_t> s32(s16.begin(), s16.end());
    const auto save = [&](const char *name, const void *data, size_t bytes) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly) && file.write(static_cast<const char *>(data), qint64(bytes)) == qint64(bytes);
    };
    // numpy reads these files as little-endian '<i2' and '<i4' and reshapes them to 512 x 512, so
    // the byte counts must be 2 and 4 per pixel.
    if (!save("s16.raw", s16.data(), s16.size() * 2) || !save("s32.raw", s32.data(), s32.size() * 4))
        return 1;

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(numpyScript),
                                                       folder.path(), QString::number(repetitions)});
    if (!python.waitForFinished(-1) || python.exitCode() != 0) {
        std::fprintf(stderr, "numpy run failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    // The script prints the int16 time first and the int32 time second; empty lines are dropped,
    // so a trailing newline does not count as a third entry.
    const QStringList numpy = QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (numpy.size() < 2)
        return 1;
    const double numpy16 = numpy.at(0).toDouble();
    const double numpy32 = numpy.at(1).toDouble();

    const QSize size(512, 512);
    const PixData pixels16 = PixData::create(size, PixelType::Signed16, LinearTransform(1, 0), s16.data());
    const PixData pixels32 = PixData::create(size, PixelType::Signed32, LinearTransform(1, 0), s32.data());
    const RenderTable table = RenderTable::greyLevel(false);
    const Window window(40, 400, 0);
    QImage gray(size, QImage::Format_Grayscale8);
    QImage argb(size, QImage::Format_ARGB32_Premultiplied);
    // Touches the pool singleton before any timing, so its first-use setup falls outside the mode
    // 1 measurements.
    Multiprocessing::ThreadPoolManager::instance();

    std::printf("%d logical processors, best of %d\n", QThread::idealThreadCount(), repetitions);
    for (int mode : {0, 1}) {
        char label[96];
        // The same gray and argb images are overwritten on every repetition. Both outputs of one
        // pixel type are compared with the same numpy time, since numpy produces only the windowed
        // bytes.
        auto run = [&](const char *what, const PixData &pixels, bool toGray, double yardstick) {
            std::snprintf(label, sizeof label, "%s, mode %d", what, mode);
            const double ours = bestSeconds(repetitions, [&] {
                if (toGray)
                    Imaging::renderIntoGrayImage(gray, pixels, table, window, mode);
                else
                    Imaging::renderOverBackground(argb, pixels, table, window, 0xFF000000u, mode);
            });
            report(label, ours, yardstick);
            return ours;
        };
        run("s16 512x512 -> Gray8", pixels16, true, numpy16);
        run("s16 512x512 -> ARGB over black", pixels16, false, numpy16);
        const double gray32 = run("s32 512x512 -> Gray8", pixels32, true, numpy32);
        const double argb32 = run("s32 512x512 -> ARGB over black", pixels32, false, numpy32);
        if (mode == 0) {
            // The kernels build the table over the values the slice holds
            // (the walk still starts at the type's first value).
            const ValueRange full = Imaging::tableValueRange(PixelType::Signed32);
            // The used range comes from the int32 copy's actual minimum and maximum, so the build
            // covers only the values the slice holds.
            const auto [low, high] = std::minmax_element(s32.begin(), s32.end());
            const ValueRange used{*low, *high};
            auto build = [&](RenderTable::LutLayout layout, const ValueRange &part) {
                return bestSeconds(repetitions, [&] {
                    // makeLut hands back a buffer that the caller releases with std::free; it is
                    // freed inside the timed lambda, so each repetition's timing includes the
                    // release.
                    std::free(table.makeLut(layout, full, LinearTransform(1, 0), window, part));
                });
            };
            const double grayUsed = build(RenderTable::LutLayout::Gray8, used);
            const double colourUsed = build(RenderTable::LutLayout::Bgra8, used);
            // The percentages divide each build time by the mode 0 call time of the same output; a
            // 0.2 ms build inside a 1 ms Gray8 call prints 20%.
            std::printf("  s32 table build over the slice's %lld values: Gray8 %.3f ms (%.0f%% of the call), "
                        "Bgra8 %.3f ms (%.0f%%)\n",
                        used.size(), grayUsed * 1e3, 100 * grayUsed / gray32, colourUsed * 1e3,
                        100 * colourUsed / argb32);
            std::printf("  over all 2^20 values it would be: Gray8 %.3f ms, Bgra8 %.3f ms\n",
                        build(RenderTable::LutLayout::Gray8, full) * 1e3, build(RenderTable::LutLayout::Bgra8, full) * 1e3);
        }
    }
    return 0;
}
