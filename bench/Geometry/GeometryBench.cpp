// Resizes, a rotation and a ball dilation beside OpenCV (cv2.resize,
// cv2.warpAffine), Pillow (reductions) and scipy.ndimage.binary_dilation
// doing the same work on the same data in the same run (python3 with
// python3-opencv, python3-pil and python3-scipy from the distribution).
// Figures are output megapixels (megavoxels) per second, one thread and all.
//
// Usage: geometry-bench [repetitions]   (default 5)

#include "Imaging/2D/Geometry/PixDataTransform.h"
#include "Imaging/3D/VoxelBitmap.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "../BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QThread>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using BenchSupport::bestSeconds;
using namespace Tessal;

// Prints "name seconds" per measurement; threads 1 and all for OpenCV.
const char *pythonScript = R"(
import os, sys, timeit, numpy as np, cv2
from PIL import Image
from scipy import ndimage
folder, reps = sys.argv[1], int(sys.argv[2])
def best(f):
    return min(timeit.repeat(f, number=1, repeat=reps))
u16 = np.fromfile(folder + '/u16.raw', dtype='<u2').reshape(512, 512)
rgba = np.fromfile(folder + '/rgba.raw', dtype=np.uint8).reshape(1080, 1920, 4)
u8 = np.fromfile(folder + '/u8.raw', dtype=np.uint8).reshape(512, 512)
rgb = np.fromfile(folder + '/rgb.raw', dtype=np.uint8).reshape(540, 960, 3)
flags = {1: cv2.INTER_LINEAR, 4: cv2.INTER_CUBIC, 7: cv2.INTER_LANCZOS4}
pil = {1: Image.BILINEAR, 4: Image.BICUBIC, 7: Image.LANCZOS}
cases = [('u16', u16, n, n) for n in (1024, 768, 256)] + [('rgba', rgba, 1280, 720), ('rgba', rgba, 3840, 2160)]
cases += [('u8', u8, 1024, 1024), ('rgb', rgb, 1920, 1080)]
for threads in (1, os.cpu_count()):
    cv2.setNumThreads(threads)
    for name, image, w, h in cases:
        for k, f in flags.items():
            print('cv-%s-%d-%d-%d-%d' % (name, w, h, k, threads), best(lambda: cv2.resize(image, (w, h), interpolation=f)))
    m = cv2.getRotationMatrix2D((255.5, 255.5), 30, 1.0)
    for k, f in flags.items():
        print('cv-rot-%d-%d' % (k, threads), best(lambda: cv2.warpAffine(u16, m, (512, 512), flags=f)))
for name, image, w, h in cases:
    if w < image.shape[1]:
        im = Image.fromarray(image if name == 'rgba' else image.astype(np.int32), 'RGBA' if name == 'rgba' else 'I')
        for k, f in pil.items():
            print('pil-%s-%d-%d-%d' % (name, w, h, k), best(lambda: im.resize((w, h), f)))
mask = np.fromfile(folder + '/mask.raw', dtype=np.uint8).reshape(400, 512, 512).astype(bool)
r = 3
z, y, x = np.mgrid[-r:r + 1, -r:r + 1, -r:r + 1]
ball = x * x + y * y + z * z <= r * r
print('scipy-ball', best(lambda: ndimage.binary_dilation(mask, structure=ball)))
)";

// Each line shows both rates in megapixels per second (output size over best seconds) and the
// ratio theirs / ours, so above 1 means this code is faster. For example, 1.0 MP done in 0.01 s
// here and 0.02 s there prints 100.0 and 50.0 MP/s with ratio 2.00x. A missing yardstick figure
// arrives as 0 seconds, which prints as inf MP/s and ratio 0.00x.
void report(const QString &what, double megapixels, double ours, double theirs, const char *yardstick)
{
    std::printf("%-46s %8.1f MP/s   %-7s %8.1f MP/s   ratio %5.2fx\n", qPrintable(what), megapixels / ours, yardstick,
                megapixels / theirs, theirs / ours);
}

void useThreads(int threads)
{
    // Pools keep the worker count they were made with.
    Multiprocessing::ThreadPoolManager::destroyInstance();
    Multiprocessing::ThreadPoolManager::setMaxThreadCount(threads);
    // The pool is asked for here, so the one with the new count is requested outside any timed
    // lambda.
    Multiprocessing::ThreadPoolManager::instance();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which the max lifts to 1 repetition.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // A fixed seed gives the same noise, and so the same files and images, on every run.
    std::mt19937 random(1);

    // A smooth 16-bit image and a colour photo-like frame, so that the
    // filters see edges and gradients rather than noise.
    std::vector<quint16> u16(512 * 512);
    // Values stay within 16 bits: 2048 ± 1500 plus noise 0..63 spans about 548 to 3611.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            u16[size_t(y * 512 + x)] = quint16(2048 + 1500 * std::sin(x * 0.05) * std::cos(y * 0.031) + random() % 64);
    std::vector<quint8> rgba(1920 * 1080 * 4);
    // Alpha bytes (every fourth) are 255. Colour bytes rise with the column i / 4 % 1920 and the
    // row i / 7680 (7680 bytes per 1920-pixel row), plus noise 0..15, and wrap every 256 through
    // the mask.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = quint8((i % 4 == 3) ? 255 : (i / 4 % 1920 + i / 7680 + random() % 16) & 0xFF);
    // The same scenes as 8-bit grey and as rgb at half size.
    std::vector<quint8> u8(u16.size());
    // Dropping four bits maps the 16-bit range onto 8 bits, so 2048 becomes 128.
    for (size_t i = 0; i < u8.size(); ++i)
        u8[i] = quint8(u16[i] >> 4);
    std::vector<quint8> rgb(960 * 540 * 3);
    // A pixel here is 3 bytes and a 960-pixel row is 2880 bytes. Column and row are doubled so the
    // gradient climbs across the frame as far as in the 1920-wide one.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = quint8((i / 3 % 960 * 2 + i / 2880 * 2 + random() % 16) & 0xFF);
    // A table-like slab and a few blobs.
    const int sx = 512, sy = 512, sz = 400;
    // Bytes are in z, y, x order to match the script's reshape(400, 512, 512). The same voxels
    // also go into the VoxelBitmap that this side dilates.
    std::vector<quint8> mask(size_t(sx) * sy * sz);
    VoxelBitmap bitmap(VoxelBox(0, 0, 0, sx - 1, sy - 1, sz - 1), false, 2);
    for (int z = 0; z < sz; ++z)
        for (int y = 0; y < sy; ++y)
            for (int x = 0; x < sx; ++x) {
                const bool slab = y >= 400 && y < 420 && x >= 40 && x < 470 && z >= 10 && z < 390;
                const double dx = x - 256.0, dy = y - 220.0, dz = z - 200.0;
                // The blob is a hollow shell around (256, 220, 200): inside the outer ellipsoid,
                // which the 1.6 divisor stretches along x, and outside the inner one.
                const bool blob = dx * dx / 1.6 + dy * dy + dz * dz * 0.6 < 130.0 * 130.0
                    && dx * dx + dy * dy + dz * dz * 0.6 > 118.0 * 118.0;
                if (slab || blob) {
                    mask[(size_t(z) * sy + size_t(y)) * sx + size_t(x)] = 1;
                    bitmap.setBit(x, y, z, true);
                }
            }
    const auto save = [&](const char *name, const void *data, size_t bytes) {
        return BenchSupport::saveFile(folder.filePath(QString::fromLatin1(name)), data, qint64(bytes));
    };
    // u16 takes two bytes per sample. Any failed write ends the run with status 1 before Python is
    // started.
    if (!save("u16.raw", u16.data(), u16.size() * 2) || !save("rgba.raw", rgba.data(), rgba.size())
        || !save("u8.raw", u8.data(), u8.size()) || !save("rgb.raw", rgb.data(), rgb.size())
        || !save("mask.raw", mask.data(), mask.size()))
        return 1;

    // The script receives the folder and the repetition count. If no lines come back, the
    // yardstick run failed and the program stops with status 1.
    const QStringList lines = BenchSupport::runPython(pythonScript, {folder.path(), QString::number(repetitions)});
    if (lines.isEmpty())
        return 1;
    QHash<QString, double> theirs;
    // Each line is "name seconds"; lines that do not split into exactly two parts are skipped.
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            theirs.insert(parts.at(0), parts.at(1).toDouble());
    }

    const PixData u16Image = PixData::create(QSize(512, 512), PixelType::Unsigned16, 1.0f, 0.0f, u16.data());
    const PixData rgbaImage = PixData::create(QSize(1920, 1080), PixelType::Rgba8, 1.0f, 0.0f, rgba.data());
    const PixData u8Image = PixData::create(QSize(512, 512), PixelType::Unsigned8, 1.0f, 0.0f, u8.data());
    const PixData rgbImage = PixData::create(QSize(960, 540), PixelType::Rgb8, 1.0f, 0.0f, rgb.data());
    // These entries repeat the script's cases list, so every OpenCV key built below has a
    // counterpart there.
    const struct {
        const char *name;
        const PixData *image;
        int w, h;
    } cases[] = {{"u16", &u16Image, 1024, 1024}, {"u16", &u16Image, 768, 768}, {"u16", &u16Image, 256, 256},
                 {"rgba", &rgbaImage, 1280, 720}, {"rgba", &rgbaImage, 3840, 2160}, {"u8", &u8Image, 1024, 1024},
                 {"rgb", &rgbImage, 1920, 1080}};
    const int allThreads = QThread::idealThreadCount();
    for (int threads : {1, allThreads}) {
        useThreads(threads);
        const int mode = threads == 1 ? 0 : 1;
        for (const auto &c : cases) {
            const double s = double(c.w) / c.image->width();
            const double t = double(c.h) / c.image->height();
            // The matrix sends x to s * x + 0.5 * (s - 1), which keeps pixel edges aligned. For
            // 512 -> 1024, s = 2 and the shift is 0.5, so -0.5 goes to -0.5 and 511.5 goes to
            // 1023.5.
            const QTransform transform(s, 0, 0, t, 0.5 * (s - 1), 0.5 * (t - 1));
            const QSize target(c.w, c.h);
            const double megapixels = c.w * c.h / 1e6;
            // Kinds 1, 4 and 7 are the keys the script pairs with cv2.INTER_LINEAR, INTER_CUBIC
            // and INTER_LANCZOS4, and with Pillow's bilinear, bicubic and Lanczos.
            for (int kind : {1, 4, 7}) {
                Imaging::ScratchBuffer scratch;
                // This untimed call produces the output image once. The timed calls then write
                // into it with the same scratch buffer.
                PixData out = Imaging::transformPixData(*c.image, target, transform, kind, &scratch, -2147483647, mode);
                const double ours = bestSeconds(repetitions, [&] {
                    Imaging::transformPixDataInto(out, *c.image, transform, kind, &scratch, -2147483647, mode);
                });
                const QString what = QStringLiteral("%1 %2x%3 -> %4x%5 kind %6, %7 thr")
                                         .arg(QLatin1String(c.name)).arg(c.image->width()).arg(c.image->height())
                                         .arg(c.w).arg(c.h).arg(kind).arg(threads);
                // The key must match the script's "cv-name-w-h-kind-threads" format, with the
                // thread count as the script printed it.
                report(what, megapixels, ours,
                       theirs.value(QStringLiteral("cv-%1-%2-%3-%4-%5").arg(QLatin1String(c.name)).arg(c.w).arg(c.h)
                                        .arg(kind).arg(threads == 1 ? 1 : allThreads)),
                       "OpenCV");
                const QString pil = QStringLiteral("pil-%1-%2-%3-%4").arg(QLatin1String(c.name)).arg(c.w).arg(c.h).arg(kind);
                // The script times Pillow only once, single-threaded, and only for reductions, so
                // only the u16 256x256 and rgba 1280x720 cases find a key.
                if (threads == 1 && theirs.contains(pil))
                    report(what, megapixels, ours, theirs.value(pil), "Pillow");
            }
        }
        // 30 degrees about the centre, as cv2.getRotationMatrix2D turns it.
        const QTransform rotation = QTransform::fromTranslate(-255.5, -255.5) * QTransform().rotate(-30)
            * QTransform::fromTranslate(255.5, 255.5);
        // The rotation applies its factors left to right: it moves the centre (255.5, midway along
        // 0..511) to the origin, turns, and moves it back.
        for (int kind : {1, 4, 7}) {
            PixData out = Imaging::transformPixData(u16Image, QSize(512, 512), rotation, kind, nullptr, 0, mode);
            const double ours = bestSeconds(repetitions, [&] {
                Imaging::transformPixDataInto(out, u16Image, rotation, kind, nullptr, 0, mode);
            });
            report(QStringLiteral("u16 512x512 rotated 30 deg kind %1, %2 thr").arg(kind).arg(threads), 512 * 512 / 1e6,
                   ours, theirs.value(QStringLiteral("cv-rot-%1-%2").arg(kind).arg(threads == 1 ? 1 : allThreads)),
                   "OpenCV");
        }
        // Every repetition first copies the undilated bitmap into work, so each dilation starts
        // from the same mask and the copy counts in the time. Radius 3 matches the script's ball
        // of offsets with x² + y² + z² <= 9.
        VoxelBitmap work;
        const double dilation = bestSeconds(repetitions, [&] {
            bitmap.copyTo(work);
            work.dilateByBall(3.0, mode);
        });
        // scipy is timed once, so both thread counts compare against the same figure. 512 x 512 x
        // 400 is about 104.9 megavoxels.
        report(QStringLiteral("ball dilation 512x512x400 r 3, %1 thr").arg(threads), double(sx) * sy * sz / 1e6,
               dilation, theirs.value(QStringLiteral("scipy-ball")), "scipy");
    }
    return 0;
}
