// Builds the model of one series of files (all tags read, bulk data left in
// the files) and merges it into a study, beside `dcmdump` reading the same
// files: `dcmdump -q +M file... > /dev/null`.
//
// Usage: dicom-model-bench [files]   (default 1000)

#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/DicomStudy.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace Tessal::Dicom;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A Series that can be created directly with make_shared here. createInstance hands back a fresh
// BenchSeries carrying the same uid, and all other behaviour is the base class's.
class BenchSeries : public Series
{
public:
    using Series::Series;
    std::unique_ptr<Series> createInstance() const override { return std::make_unique<BenchSeries>(uid()); }
};

// Builds every text tag the same way, with type UN and -1 as the last argument. Numeric tags and
// the pixel buffer below are built with TagEntry directly and carry their own types.
TagEntry text(quint16 group, quint16 element, const QString &value)
{
    return TagEntry(TagKey(group, element), value, UN, -1);
}

// A CT slice of 256 x 256 pixels with the tags a scanner typically writes.
QStringList writeSeries(const QString &folder, int count)
{
    QStringList paths;
    // 256 × 256 pixels at 2 bytes each gives 131072 bytes, all set to 0x10. The same buffer goes
    // into every file.
    const QByteArray pixels(256 * 256 * 2, '\x10');
    for (int i = 0; i < count; ++i) {
        DcmFileFormat file;
        // The writer fills the dataset of this iteration's DcmFileFormat, so each slice starts
        // from an empty dataset.
        DcmtkDicomTagWriter writer(file.getDataset(), QStringLiteral("ISO_IR 100"));
        // Instance UIDs end in i + 1, so the first file gets ...9.1. buildModel rebuilds the same
        // strings from the index, so the two loops must stay in step.
        const QString instance = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.%1").arg(i + 1);
        // Study and series UIDs are the same in every file. Slice i gets instance number i + 1 and
        // a third position value of i, so slice 3 has position -125\-125\3.
        writer.writeTags({text(0x0008, 0x0005, "ISO_IR 100"), text(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2"),
                          text(0x0008, 0x0018, instance), text(0x0008, 0x0020, "20240102"),
                          text(0x0008, 0x0030, "101500"), text(0x0008, 0x0060, "CT"),
                          text(0x0008, 0x0070, "Maker"), text(0x0008, 0x103E, "Thorax 1.0"),
                          text(0x0010, 0x0010, "Doe^John"), text(0x0010, 0x0020, "PID7"),
                          text(0x0010, 0x0030, "19700101"), text(0x0010, 0x0040, "M"),
                          text(0x0018, 0x0050, "1.0"), text(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.1"),
                          text(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.2"), text(0x0020, 0x0011, "3"),
                          text(0x0020, 0x0013, QString::number(i + 1)),
                          text(0x0020, 0x0032, QStringLiteral("-125\\-125\\%1").arg(i)),
                          text(0x0020, 0x0037, "1\\0\\0\\0\\1\\0"), text(0x0020, 0x0052, "1.2.826.0.1.3680043.2.1125.3"),
                          text(0x0028, 0x0002, "1"), text(0x0028, 0x0004, "MONOCHROME2"),
                          TagEntry(TagKey(0x0028, 0x0010), 256, US), TagEntry(TagKey(0x0028, 0x0011), 256, US),
                          text(0x0028, 0x0030, "0.5\\0.5"), TagEntry(TagKey(0x0028, 0x0100), 16, US),
                          TagEntry(TagKey(0x0028, 0x0101), 12, US), TagEntry(TagKey(0x0028, 0x0102), 11, US),
                          TagEntry(TagKey(0x0028, 0x0103), 0, US), text(0x0028, 0x1050, "40"),
                          text(0x0028, 0x1051, "400"), text(0x0028, 0x1052, "-1024"), text(0x0028, 0x1053, "1"),
                          TagEntry(TagKey(0x7FE0, 0x0010), pixels, OW)},
                         false);
        // The index is padded to five digits, as in slice00042.dcm, so name order matches write
        // order up to 99999 files.
        const QString path = QStringLiteral("%1/slice%2.dcm").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        // On the first failed save the paths gathered so far are dropped and an empty list is
        // returned, which main treats as an error.
        if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return QStringList();
        }
        paths.append(path);
    }
    return paths;
}

// Times building one study holding one series whose objects each point at one file. Tags are
// loaded per object inside the loop, so the figure includes reading every file. objectCount
// receives the series' taggedObjectCount.
double buildModel(const QStringList &paths, int *objectCount)
{
    const Clock::time_point start = Clock::now();
    // The study and series UIDs are the ones writeSeries put into every file.
    auto study = std::make_shared<Study>("1.2.826.0.1.3680043.2.1125.1");
    auto series = std::make_shared<BenchSeries>("1.2.826.0.1.3680043.2.1125.2");
    study->addSeries(series);
    for (int i = 0; i < paths.size(); ++i) {
        auto object = std::make_shared<Object>(QStringLiteral("1.2.826.0.1.3680043.2.1125.9.%1").arg(i + 1),
                                               "1.2.840.10008.5.1.4.1.1.2");
        // Each object gets its file container before it joins the series and before its tags are
        // loaded.
        object->setContainer(std::make_unique<DcmtkObjectFile>(paths.at(i)));
        series->addObject(object);
        object->loadTags(nullptr, QStringLiteral("default"));
    }
    *objectCount = series->taggedObjectCount();
    return secondsSince(start);
}

// Runs one dcmdump process over all paths with output discarded, so the time covers one startup
// plus reading every file. It returns -1 when the process cannot finish, for example when dcmdump
// is not installed, or when it exits non-zero.
double runDcmdump(const QStringList &paths)
{
    const Clock::time_point start = Clock::now();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("dcmdump"), QStringList{"-q", "+M"} + paths);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return secondsSince(start);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // A non-numeric argument makes toInt() return 0, which the check below rejects just like a
    // negative count.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    // QTemporaryDir deletes the folder and every slice in it when main returns.
    QTemporaryDir folder;
    if (!folder.isValid() || count <= 0)
        return 1;
    const QStringList paths = writeSeries(folder.path(), count);
    if (paths.isEmpty())
        return 1;

    int objects = 0;
    const double model = buildModel(paths, &objects);
    const double dcmdump = runDcmdump(paths);
    std::printf("model of %d files (%d objects tagged): %.3f s\n", count, objects, model);
    // A missing dcmdump is not an error: the model figure is already printed and main still
    // returns 0.
    if (dcmdump < 0) {
        std::printf("dcmdump: not available\n");
        return 0;
    }
    std::printf("dcmdump of the same files: %.3f s\n", dcmdump);
    // A value above 1 means the model is slower. For example, 2.0 s against 0.5 s prints 4.00.
    std::printf("ratio model / dcmdump: %.2f\n", model / dcmdump);
    return 0;
}
