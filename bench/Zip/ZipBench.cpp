// Reads every entry of a large archive and streams one out, beside Info-ZIP
// doing the same work on the same data: `unzip -p archive > /dev/null` and
// `zip -1 -q -r - . > /dev/null`.
//
// Usage: zip-bench [megabytes]   (default 1024)

#include "Utils/Zip/ZipArchive.h"
#include "Utils/Zip/ZipContentDevice.h"
#include "Utils/Zip/ZipOutput.h"
#include "Utils/Zip/ZipStreamWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps changes to the wall clock out of the measured seconds.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The sink throws the data away but counts its bytes, so the writer's compressed size can be
// reported without disk writes in the timing.
class NullOutput : public Tessal::ZipOutput
{
public:
    bool write(const char *, qint64 size) override
    {
        bytes += size;
        return true;
    }
    bool isWritable() const override { return true; }

    qint64 bytes = 0;
};

// Files of 8 MiB that compress about as well as DICOM pixel data does:
// smooth runs with noise in the low bits.
QStringList writeSampleFiles(const QString &folder, qint64 totalBytes)
{
    constexpr qint64 fileSize = 8 * 1024 * 1024;
    QStringList names;
    quint32 state = 7;
    QByteArray buffer(static_cast<int>(fileSize), '\0');
    // Files are written until totalBytes is reached, so the count rounds up. For example, 10 MiB
    // gives two 8 MiB files.
    for (qint64 written = 0, index = 0; written < totalBytes; written += fileSize, ++index) {
        for (int i = 0; i < buffer.size(); i += 2) {
            // The state carries over from one file to the next, so no two files share the same
            // noise.
            state = state * 1664525u + 1013904223u;
            // (i / 512) steps once every 256 samples and cycles through 0..199. The top four bits
            // of the state add 0..15, so values run from 1000 to 1214. Each value is stored low
            // byte first.
            const quint16 value = static_cast<quint16>(1000 + ((i / 512) % 200) + ((state >> 24) & 0x0f));
            buffer[i] = static_cast<char>(value & 0xff);
            buffer[i + 1] = static_cast<char>(value >> 8);
        }
        // Names are zero-padded to five digits, such as image00000.dcm, so they sort in write
        // order.
        const QString name = QStringLiteral("image%1.dcm").arg(index, 5, 10, QLatin1Char('0'));
        QFile file(folder + QLatin1Char('/') + name);
        // A failed open or a short write returns an empty list, which main treats as failure.
        if (!file.open(QIODevice::WriteOnly) || file.write(buffer) != buffer.size())
            return {};
        names.append(name);
    }
    return names;
}

// Running through sh -c lets commands use redirections. The wait has no timeout, and both a failed
// start and a non-zero exit give -1. The time includes process startup.
double runShell(const QString &command, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    const auto start = Clock::now();
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return secondsSince(start);
}

void report(const char *what, double megabytes, double ours, double theirs, const char *yardstick)
{
    // Both rates are in MB per second, so a ratio above 1 means ours was faster.
    const double ourRate = megabytes / ours;
    const double theirRate = megabytes / theirs;
    std::printf("%-28s %9.1f MB/s   %-34s %9.1f MB/s   ratio %.2f\n", what, ourRate, yardstick, theirRate,
                ourRate / theirRate);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // toLongLong gives 0 for unreadable text, which then takes the usage path.
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: zip-bench [megabytes]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    const QStringList names = writeSampleFiles(data, megabytes * 1024 * 1024);
    if (names.isEmpty()) {
        std::fprintf(stderr, "cannot write the sample files\n");
        return 1;
    }
    // Megabytes are counted in units of 1e6 bytes, taken from the real file count, so the total
    // can exceed what was asked for.
    const double total = static_cast<double>(names.size()) * 8.0 * 1024 * 1024 / 1e6;
    std::printf("%d files, %.0f MB\n", static_cast<int>(names.size()), total);

    // Writing: the streaming writer into nowhere, and zip to stdout.
    NullOutput sink;
    auto start = Clock::now();
    {
        // The writer's scope closes before the clock is read, so its destructor is inside the
        // timing.
        Tessal::ZipStreamWriter writer(sink);
        for (const QString &name : names) {
            QFile file(data + QLatin1Char('/') + name);
            if (!file.open(QIODevice::ReadOnly) || !writer.addEntry(name, file)) {
                std::fprintf(stderr, "stream write failed\n");
                return 1;
            }
        }
        writer.finish();
    }
    const double ourWrite = secondsSince(start);
    const double zipWrite = runShell(QStringLiteral("zip -1 -q -r - . > /dev/null"), data);

    // Reading: every entry through the entry devices, and unzip -p.
    const QString archivePath = dir.filePath(QStringLiteral("archive.zip"));
    // The archive is built with the same level -1, and this build is not timed.
    if (runShell(QStringLiteral("zip -1 -q -r '%1' .").arg(archivePath), data) < 0) {
        std::fprintf(stderr, "zip is needed to build the archive\n");
        return 1;
    }
    start = Clock::now();
    auto archive = std::make_unique<Tessal::ZipArchive>(archivePath);
    if (!archive->open())
        return 1;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 read = 0;
    for (const Tessal::ZipEntryInfo &entry : archive->entries(true)) {
        // Each device is given the archive and hands it back through releaseArchive before the
        // next entry, so one opened archive serves every entry.
        Tessal::ZipContentDevice device(archive, entry);
        if (!device.open(QIODevice::ReadOnly))
            return 1;
        // Reads go in 1 MiB chunks until read returns 0 or less. read totals the decompressed
        // bytes.
        for (qint64 got; (got = device.read(buffer.data(), buffer.size())) > 0;)
            read += got;
        archive = std::move(device.releaseArchive());
    }
    const double ourRead = secondsSince(start);
    const double unzipRead = runShell(QStringLiteral("unzip -p '%1' > /dev/null").arg(archivePath), data);

    std::printf("compressed %.0f MB to %.0f MB, read back %.0f MB\n", total, static_cast<double>(sink.bytes) / 1e6,
                static_cast<double>(read) / 1e6);
    report("read all entries", total, ourRead, unzipRead, "unzip -p ... > /dev/null");
    report("stream-write archive", total, ourWrite, zipWrite, "zip -1 -q -r - . > /dev/null");
    return 0;
}
