// Downloads a stored study of generated 512x512 16-bit CT slices as a zip
// ("/download/study" of the storage role, to curl over loopback), beside
// two yardsticks on the same files: `zip -1 -q -r -` of the study folder and
// GET /studies/{id}/archive of Debian's Orthanc, started here.
//
// Usage: storage-download-bench [slices]   (default 400)

#include "BenchDatabase.h"
#include "BenchStorage.h"
#include "BenchSupport.h"
#include "Api/StorageRequestProcessor.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "LoopbackListener.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StorageScripts.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace Nimbra;

namespace {

// Adds up the sizes of all regular files under the folder and its subfolders. The caller passes
// the storage tree, so the rate is based on the bytes the writer stored, not on the generated
// input files.
qint64 folderBytes(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// Seconds of one curl download to nowhere, or -1; the listener (if any)
// accepts its connections meanwhile.
double curlSeconds(const QString &url, TestSupport::LoopbackListener *listener)
{
    // The -w format prints the status code and the total time with one space between them, which
    // the split below depends on. -o /dev/null throws the body away, so only the transfer is
    // timed.
    const QStringList arguments = {"-o", "/dev/null", "-w", "%{http_code} %{time_total}", url};
    QByteArray output;
    if (listener) {
        output = listener->curl(arguments);
    } else {
        // Without a listener (the Orthanc case), curl runs as a plain blocking process. -s keeps
        // its progress meter out of the parsed output, and -1 waits with no timeout.
        QProcess curl;
        curl.start("curl", QStringList{"-s"} + arguments);
        curl.waitForFinished(-1);
        output = curl.readAllStandardOutput();
    }
    const QList<QByteArray> parts = output.split(' ');
    // Output such as "200 0.412" yields 0.412. "404 0.01", or empty output when curl could not
    // run, yields -1 after the message.
    if (parts.size() != 2 || parts.first() != "200") {
        std::fprintf(stderr, "download of %s answered '%s'\n", qPrintable(url), output.constData());
        return -1;
    }
    return parts.last().toDouble();
}

// Times zip at level 1 over the folder's contents, with the archive going to the null device.
// Running in the folder on "." keeps the archive paths relative. A failed wait or a nonzero exit
// gives -1.
double zipSeconds(const QString &folder)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.setStandardOutputFile(QProcess::nullDevice());
    const Clock::time_point start = Clock::now();
    zip.start("zip", {"-1", "-q", "-r", "-", "."});
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0)
        return -1;
    return secondsSince(start);
}

// The Orthanc study id of the files, posted to it; empty on failure.
QString postToOrthanc(OrthancPeer &orthanc, const QStringList &files)
{
    QByteArray reply;
    if (!orthanc.postInstances(files, &reply))
        return QString();
    // A reply that is not a JSON object, or has no ParentStudy, gives the empty string the caller
    // treats as failure.
    return QJsonDocument::fromJson(reply).object().value("ParentStudy").toString();
}

void report(const char *label, double mbPerSecond, double own)
{
    // A negative rate prints "failed". Otherwise the ratio is own / rate: 400 MB/s against 200
    // MB/s prints 2.00x. A zero rate prints 0.00x instead of dividing by zero.
    if (mbPerSecond < 0)
        std::printf("%-22s failed\n", label);
    else
        std::printf("%-22s %8.1f MB/s   /download/study / it %.2fx\n", label, mbPerSecond,
                    mbPerSecond > 0 ? own / mbPerSecond : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    // atoi gives 0 for a non-numeric argument, so the count is clamped to at least 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 400;

    // Everything written below lives in this folder, which is removed when main returns.
    QTemporaryDir folder;
    const QStringList files = writeSeries(folder.filePath("files"), count);
    if (files.isEmpty())
        return 1;

    // The study in the storage role's tree and tables (SQLite).
    registerBenchVersions();
    // These registrations come before openAndCheck, which opens the Control and Storage databases
    // in storage.sqlite inside the temporary folder. Any status other than Ok ends the run with 1.
    Storage::registerStorageScripts();
    const DatabaseSettings settings =
        DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", "storage.sqlite"}}, QDir(folder.path()));
    if (Database::openAndCheck(settings, {DatabaseKind::Control, DatabaseKind::Storage}, true) != DatabaseStatus::Ok)
        return 1;
    const QString root = folder.filePath("storage");
    QDir().mkpath(root);
    // The storage root is configured before the writer runs, so the study is stored under it. That
    // tree is what folderBytes measures and what zip compresses.
    Storage::readConfiguration(QJsonObject{{"storage", root}}, QDir(root));
    Storage::DicomStudyList list(1);
    for (const QString &path : files) {
        Storage::AddFileResult added;
        if (!list.addFile(path, Storage::ObjectState(Storage::ObjectState::Imported), added, nullptr))
            return 1;
    }
    // The uid is taken from the list's first study before storing. The download URL names the
    // study by it.
    const QString studyUid = list.studies().first()->uid();
    if (Storage::Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr).isError())
        return 1;
    const qint64 bytes = folderBytes(root);
    // Decimal megabytes: 209,715,200 bytes count as 209.7 MB.
    const double megabytes = bytes / 1e6;
    std::printf("%d slices, %.1f MB of DICOM files\n", count, megabytes);

    Storage::registerRoutes();
    Storage::registerContextManagers();
    // Routes and context managers are registered first, so the dispatched requests can be
    // resolved.
    TestSupport::LoopbackListener listener(&Storage::StorageRequestProcessor::dispatch);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    // Session 1 is created before any download, because the download URL passes session=1.
    listener.curl({"-d", "{}", base + "/session/create?id=1&user=1"});
    const QString url = base + "/download/study?session=1&name=bench&study=" + studyUid;
    curlSeconds(url, &listener); // warms the page cache
    // The rate divides the megabytes by the time bestSeconds gives for three downloads. curl's own
    // time_total is not used on this side.
    const double ownSeconds = BenchSupport::bestSeconds(3, [&] { curlSeconds(url, &listener); });
    const double own = megabytes / ownSeconds;
    std::printf("%-22s %8.1f MB/s\n", "/download/study", own);

    report("zip -1 -q -r -", megabytes / BenchSupport::bestSeconds(3, [&] { zipSeconds(root); }), own);

    OrthancPeer orthanc;
    QString orthancStudy;
    // If Orthanc does not start, or the post yields no study id, orthancStudy stays empty and the
    // line reports failed.
    if (orthanc.start(folder.filePath("orthanc")))
        orthancStudy = postToOrthanc(orthanc, files);
    if (orthancStudy.isEmpty()) {
        report("Orthanc archive", -1, own);
    } else {
        const QString archive =
            QStringLiteral("http://127.0.0.1:%1/studies/%2/archive").arg(orthanc.httpPort()).arg(orthancStudy);
        // Starting at 1e30 lets the first round win the minimum. A failed round returns -1, which
        // min keeps, so best ends up at or below 0 and the line reports failed.
        double best = 1e30;
        for (int i = 0; i < 3; ++i)
            best = std::min(best, curlSeconds(archive, nullptr));
        report("Orthanc archive", best > 0 ? megabytes / best : -1, own);
    }

    // Teardown runs in the reverse order of setup.
    Storage::unregisterContextManagers();
    Storage::clearRoutes();
    Database::closeConnectionPool();
    Tessal::Dicom::releaseBackend();
    return 0;
}
