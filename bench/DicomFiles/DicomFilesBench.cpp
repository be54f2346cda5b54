// Opens each file of a CT series, reads all its tags, the image metadata and
// the first frame's pixels, beside two DCMTK tools on the same files:
// `dcmdump -q +M file...` (one process for all files) and
// `dcmj2pnm -q +op file slice.pgm` (one process per file, startup included).
//
// Usage: dicom-files-bench [files]   (default 1000)

#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Image/DicomImageReader.h"
#include "Dicom/Tables/TagRecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace Tessal::Dicom;

namespace {

using Clock = std::chrono::steady_clock;

// The template slice is read from this fixed path. If it cannot be read, writeSeries returns an
// empty list and main exits with 1.
const char *const sliceSource = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Copies of one CT slice, each its own instance one millimetre further along.
QStringList writeSeries(const QString &folder, int count)
{
    // One dataset is loaded once and edited in place for each copy, so every saved file differs
    // from the previous one only in the three tags set below.
    DcmFileFormat file;
    if (file.loadFile(sliceSource).bad()) {
        std::fprintf(stderr, "cannot read %s\n", sliceSource);
        return QStringList();
    }
    DcmDataset *dataset = file.getDataset();
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QByteArray instance = QByteArray("1.2.826.0.1.3680043.2.1125.8.") + QByteArray::number(i + 1);
        // Only the third position value changes, rising 1 per slice from -75.7, so i = 1 gives
        // -74.7.
        const QByteArray position = QByteArray("-158.135803\\-179.035797\\") + QByteArray::number(-75.7 + i);
        const QString path = QStringLiteral("%1/slice%2.dcm").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        // The || chain stops at the first failure, so a failed put skips the save. Any failure
        // throws away the whole list built so far.
        if (dataset->putAndInsertString(DCM_SOPInstanceUID, instance.constData()).bad()
            || dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(i + 1).constData()).bad()
            || dataset->putAndInsertString(DCM_ImagePositionPatient, position.constData()).bad()
            || file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return QStringList();
        }
        paths.append(path);
    }
    return paths;
}

// Seconds for all files, or -1 when one of them fails.
double readFiles(const QStringList &paths, long long *tagCount)
{
    const Clock::time_point start = Clock::now();
    // The TagRecord is built once, after the clock starts, and passed to readAllTags for every
    // file. Its cost is therefore counted only once.
    const TagRecord bulkData = defaultTagLists();
    // The buffer is reused across files, so it is reallocated only when a frame is larger than any
    // seen before.
    std::vector<char> pixels;
    for (const QString &path : paths) {
        DcmtkObjectFile file(path);
        // Any file that fails to open, has invalid metadata or a zero frame size, or cannot read
        // frame 0 ends the whole run with -1.
        if (!file.open(0))
            return -1;
        const auto tags = file.tagReader(QStringLiteral("default"));
        *tagCount += tags->readAllTags(nullptr, bulkData).size();
        // The pixel format read from the tags decides both the frame size and how readFrame reads
        // frame 0.
        const ImagePixelFormat format = DicomImageMetaDataReader::readPixelFormat(*tags);
        const Tessal::ImageMetaData metaData = DicomImageMetaDataReader::readImageMetaData(format, *tags, 0);
        const int64_t frameBytes = format.frameByteSize();
        if (!metaData.isValid() || frameBytes <= 0)
            return -1;
        // An odd frame size is rounded up to an even buffer. frameBytes & 1 adds 1 only when the
        // size is odd, so 32769 bytes becomes 32770.
        pixels.resize(std::size_t(frameBytes + (frameBytes & 1)));
        if (!file.imageReader()->readFrame(0, format, pixels.data()))
            return -1;
        file.close();
    }
    return secondsSince(start);
}

// Counts as success only when the program, waited on without a time limit, exits normally with
// code 0. A program that cannot start makes waitForFinished return false.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double runDcmdump(const QStringList &paths)
{
    const Clock::time_point start = Clock::now();
    if (!runTool(QStringLiteral("dcmdump"), QStringList{"-q", "+M"} + paths))
        return -1;
    return secondsSince(start);
}

double runDcmj2pnm(const QStringList &paths)
{
    const Clock::time_point start = Clock::now();
    for (const QString &path : paths) {
        QString output = path;
        // replace changes every ".dcm" in the whole path, not only the one at the end.
        output.replace(QStringLiteral(".dcm"), QStringLiteral(".pgm"));
        if (!runTool(QStringLiteral("dcmj2pnm"), QStringList{"-q", "+op", path, output}))
            return -1;
    }
    return secondsSince(start);
}

void printYardstick(const char *name, double seconds, int count, double ownSeconds)
{
    if (seconds < 0) {
        std::printf("%-36s not available\n", name);
        return;
    }
    std::printf("%-36s %8.3f s %10.0f files/s   own speed / tool speed %.2fx\n", name, seconds, count / seconds,
                seconds / ownSeconds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    QTemporaryDir folder;
    // startDcmtkBackend must succeed before any file is written or read. releaseBackend at the end
    // of main is its counterpart.
    if (!folder.isValid() || count <= 0 || !startDcmtkBackend())
        return 1;
    const QStringList paths = writeSeries(folder.path(), count);
    if (paths.isEmpty())
        return 1;

    long long tags = 0;
    const double own = readFiles(paths, &tags);
    // Unlike the tools, a failure of the program's own reading ends the benchmark with status 1.
    if (own < 0) {
        std::fprintf(stderr, "reading the series failed\n");
        return 1;
    }
    const double dcmdump = runDcmdump(paths);
    const double dcmj2pnm = runDcmj2pnm(paths);

    // The size and bit depth in this line are fixed text, not read from the files.
    std::printf("%d CT files of 128x128 16-bit, %lld tags read\n", count, tags);
    std::printf("%-36s %8.3f s %10.0f files/s\n", "own: open, tags, metadata, frame 0", own, count / own);
    printYardstick("dcmdump -q +M (one process)", dcmdump, count, own);
    printYardstick("dcmj2pnm +op (one process per file)", dcmj2pnm, count, own);
    releaseBackend();
    return 0;
}
