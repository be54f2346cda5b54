// Retrieves a generated CT series by C-GET from an Orthanc started here on
// free loopback ports, through a remote study context into its temporary
// folder, beside DCMTK's getscu -od fetching the same series from the same
// Orthanc in the same run.
//
// Usage: storage-pacs-bench [slices]   (default 500)

#include "BenchStorage.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Query/PacsServer.h"
#include "Remote/RemoteStudyContext.h"
#include "Settings/StorageSettings.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "Threading/MethodController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

const int rounds = 3;
const QString pacsTitle = QStringLiteral("BENCHPACS");
const QString scuTitle = QStringLiteral("BENCHSCU");

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(600000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), tool.readAll().constData());
        return false;
    }
    return true;
}

bool waitForPort(quint16 port)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Seconds a remote study context took to retrieve the series, or -1.
double retrieveOwn(const PacsServer &server, const QString &studyUid, const QString &seriesUid, int count)
{
    const std::shared_ptr<RemoteStudyContext> context =
        makeRemoteStudyContext(1, DicomStudy::create(1, studyUid), server, 0, 1);
    SeriesRecord record;
    record.seriesUid = seriesUid;
    SeriesLoadingState loading;
    loading.expectedCount = count;
    const std::shared_ptr<DicomSeries> series = context->study()->seriesForRecord(record, loading);
    Tessal::MethodController controller;
    const Clock::time_point start = Clock::now();
    const bool retrieved = context->retrieveSeries(seriesUid, &controller);
    const double seconds = secondsSince(start);
    if (!retrieved || series->objectCount() != count) {
        std::fprintf(stderr, "retrieval failed: %d of %d objects\n", series->objectCount(), count);
        return -1;
    }
    return seconds;
}

// Seconds the network task alone takes to write the files, or -1: what the
// context adds on top is loading each object into its study.
double retrieveBare(const PacsServer &server, const QString &studyUid, const QString &seriesUid,
                    const QString &folder, int count)
{
    QDir().mkpath(folder);
    const std::shared_ptr<Tessal::Dicom::ScuConnection> connection =
        Tessal::Dicom::createScuConnection(server.connectionParameters());
    std::unique_ptr<Tessal::Dicom::CGetNetworkTask> task = Tessal::Dicom::createGetTask(connection);
    const Clock::time_point start = Clock::now();
    if (!task->connect(QStringList{QStringLiteral("1.2.840.10008.5.1.4.1.1.2")}, nullptr).isSuccess())
        return -1;
    int received = 0;
    int number = 0;
    const Tessal::Dicom::NetworkResult result = task->getSeries(
        studyUid, seriesUid,
        [&](const Tessal::Dicom::InstanceReference &) { return QStringLiteral("%1/%2").arg(folder).arg(++number); },
        [&](const Tessal::Dicom::InstanceReference &, std::unique_ptr<Tessal::Dicom::ObjectContainer> &&) {
            ++received;
            return true;
        },
        {}, nullptr);
    const double seconds = secondsSince(start);
    return result.isSuccess() && received == count ? seconds : -1;
}

// Seconds getscu took to fetch the series into the folder, or -1.
double retrieveTool(quint16 port, const QString &studyUid, const QString &seriesUid, const QString &folder, int count)
{
    QDir().mkpath(folder);
    const Clock::time_point start = Clock::now();
    if (!runTool("getscu", {"-aet", scuTitle, "-aec", pacsTitle, "-S", "-k", "QueryRetrieveLevel=SERIES", "-k",
                            "StudyInstanceUID=" + studyUid, "-k", "SeriesInstanceUID=" + seriesUid, "-od", folder,
                            "127.0.0.1", QString::number(port)}))
        return -1;
    const double seconds = secondsSince(start);
    if (QDir(folder).entryList(QDir::Files).size() != count) {
        std::fprintf(stderr, "getscu fetched %d of %d files\n", int(QDir(folder).entryList(QDir::Files).size()),
                     count);
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("TCP_NODELAY"))
        qputenv("TCP_NODELAY", "1");
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;
    QTemporaryDir work;
    const quint16 httpPort = freePort();
    const quint16 dicomPort = freePort();
    if (!work.isValid() || count <= 0 || httpPort == 0 || dicomPort == 0)
        return 1;
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    const QString storage = work.filePath("storage");
    QDir().mkpath(storage);
    if (!readConfiguration(QJsonObject{{"storage", storage}}, QDir(storage)))
        return 1;

    QString studyUid;
    QString seriesUid;
    const QString series = work.filePath("series");
    QDir().mkpath(series);
    if (!writeSliceCopies(series, count, &studyUid, &seriesUid))
        return 1;

    const QString database = work.filePath("orthanc");
    QDir().mkpath(database);
    QFile config(work.filePath("orthanc.json"));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write(QStringLiteral("{\"Name\":\"bench\",\"StorageDirectory\":\"%1\",\"IndexDirectory\":\"%1\","
                                "\"HttpPort\":%2,\"DicomPort\":%3,\"DicomAet\":\"%4\",\"RemoteAccessAllowed\":false,"
                                "\"DicomAlwaysAllowStore\":true,\"DicomAlwaysAllowFind\":true,"
                                "\"DicomAlwaysAllowGet\":true,\"DicomCheckCalledAeTitle\":false,\"Plugins\":[],"
                                "\"StorageCompression\":false}")
                     .arg(database)
                     .arg(httpPort)
                     .arg(dicomPort)
                     .arg(pacsTitle)
                     .toUtf8());
    config.close();
    QProcess orthanc;
    orthanc.setProcessChannelMode(QProcess::MergedChannels);
    orthanc.setStandardOutputFile(work.filePath("orthanc.log"));
    orthanc.start("Orthanc", {config.fileName()});
    int status = 1;
    if (!waitForPort(dicomPort)) {
        std::fprintf(stderr, "Orthanc did not start\n");
    } else if (runTool("storescu", {"-aet", scuTitle, "-aec", pacsTitle, "+sd", "127.0.0.1",
                                    QString::number(dicomPort), series})) {
        const PacsServer server = PacsServer::fromJson(
            QJsonObject{{"name", "bench"}, {"mode", "cget"}, {"scu", scuTitle}, {"scp", pacsTitle},
                        {"host", "127.0.0.1"}, {"port", int(dicomPort)}});
        double own = 1e30;
        double tool = 1e30;
        double bare = 1e30;
        for (int round = 0; round < rounds; ++round) {
            const double ownSeconds = retrieveOwn(server, studyUid, seriesUid, count);
            const double toolSeconds =
                retrieveTool(dicomPort, studyUid, seriesUid, work.filePath(QString("getscu%1").arg(round)), count);
            const double bareSeconds =
                retrieveBare(server, studyUid, seriesUid, work.filePath(QString("bare%1").arg(round)), count);
            bare = std::min(bare, bareSeconds);
            if (ownSeconds < 0 || toolSeconds < 0) {
                own = -1;
                break;
            }
            own = std::min(own, ownSeconds);
            tool = std::min(tool, toolSeconds);
        }
        if (own > 0) {
            std::printf("C-GET of %d CT slices from Orthanc (best of %d): remote study context %.3f s   getscu -od "
                        "%.3f s   context / getscu %.2fx\n",
                        count, rounds, own, tool, own / tool);
            std::printf("  (the C-GET network task alone, files written, nothing loaded: %.3f s)\n", bare);
            status = 0;
        }
    }
    orthanc.terminate();
    if (!orthanc.waitForFinished(10000))
        orthanc.kill();
    Tessal::Dicom::releaseBackend();
    return status;
}
