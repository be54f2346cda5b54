// The storage role against one Orthanc started here on free loopback ports,
// each beside the DCMTK tool doing the same against the same Orthanc in the
// same run, best of 3 rounds each:
// - C-GET of a generated CT series through a remote study context into its
//   temporary folder, beside getscu -od; the context's study is opened as a
//   page opens it (series query with its thumbnail) before the clock starts;
// - C-MOVE of that series through a remote study context, the objects
//   arriving at the storage role's own DICOM listener (SQLite database in
//   the run's folder), beside movescu with storescp -od receiving;
// - upload of a generated CT study by the study upload, beside storescu
//   sending the same files; Orthanc's copy is deleted before every round.
//
// Usage: storage-pacs-bench [slices]   (default 500; the series and the
//        uploaded study have that many objects each)

#include "BenchStorageRole.h"
#include "Contexts/UserTaskContextManager.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Network/StudyListRecord.h"
#include "Listener/DicomListener.h"
#include "Listener/ReceivedStudies.h"
#include "Query/PacsServer.h"
#include "Remote/RemoteStudyContext.h"
#include "StorageDatabase/ScuTable.h"
#include "StorageDatabase/UserPacsServerTable.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "Threading/MethodController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

const int rounds = 3;
const QString pacsTitle = QStringLiteral("BENCHPACS");
const QString scuTitle = QStringLiteral("BENCHSCU");
// The user's own title, where C-MOVE sends the series to its listener.
const QString moveTitle = QStringLiteral("BENCHMOVE");
const QString storescpTitle = QStringLiteral("BENCHSTORESCP");

// The best of the rounds of one side; negative once a round failed.
struct Best
{
    double seconds = 1e30;

    void add(double roundSeconds) { seconds = roundSeconds < 0 || seconds < 0 ? -1 : std::min(seconds, roundSeconds); }
    bool valid() const { return seconds >= 0; }
};

// The line of one comparison; false when a side failed.
bool printComparison(const QString &what, const char *tool, const Best &own, const Best &yardstick)
{
    if (!own.valid() || !yardstick.valid()) {
        std::printf("%s: failed (see above)\n", qPrintable(what));
        return false;
    }
    std::printf("%s (best of %d): storage role %.3f s   %s %.3f s   ratio %.2fx\n", qPrintable(what), rounds,
                own.seconds, tool, yardstick.seconds, own.seconds / yardstick.seconds);
    return true;
}

// Seconds the context took to retrieve the series, or -1. The study is first
// opened as a page opens it, untimed: the series query lists the series'
// objects and fetches one of them for the thumbnail.
double timeRetrieval(RemoteStudyContext &context, const QString &seriesUid, int count)
{
    Tessal::MethodController controller;
    context.searchSeries(nullptr, AnonymizationFlags(), QString(), &controller);
    const std::shared_ptr<DicomSeries> series = context.study()->dicomSeries(seriesUid);
    if (!series || series->loadingState().expectedCount != count || series->objectCount() == count) {
        std::fprintf(stderr, "the series query did not announce the series\n");
        return -1;
    }
    const Clock::time_point start = Clock::now();
    const bool retrieved = context.retrieveSeries(seriesUid, &controller);
    const double seconds = secondsSince(start);
    if (!retrieved || series->objectCount() != count) {
        std::fprintf(stderr, "retrieval failed: %d of %d objects\n", series->objectCount(), count);
        return -1;
    }
    return seconds;
}

// Seconds a remote study context took to retrieve the series by C-GET, or -1.
double getOwn(const PacsServer &server, const QString &studyUid, const QString &seriesUid, int count)
{
    const std::shared_ptr<RemoteStudyContext> context =
        makeRemoteStudyContext(1, DicomStudy::create(1, studyUid), server, 0, 1);
    return timeRetrieval(*context, seriesUid, count);
}

// Seconds the network task alone takes to write the files, or -1: what the
// context adds on top is loading each object into its study.
double getBare(const PacsServer &server, const QString &studyUid, const QString &seriesUid, const QString &folder,
               int count)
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

// The query keys that name the series to getscu and movescu.
QStringList seriesKeys(const QString &studyUid, const QString &seriesUid)
{
    return {"-S", "-k", "QueryRetrieveLevel=SERIES", "-k", "StudyInstanceUID=" + studyUid,
            "-k", "SeriesInstanceUID=" + seriesUid};
}

// Seconds the tool took, or -1 when it failed or the folder then holds
// other than count files.
double timeToolInto(const QString &program, const QStringList &arguments, const QString &folder, int count)
{
    const Clock::time_point start = Clock::now();
    if (!runTool(program, arguments, 600000))
        return -1;
    const double seconds = secondsSince(start);
    const int files = QDir(folder).entryList(QDir::Files).size();
    if (files != count) {
        std::fprintf(stderr, "%s: %d of %d files arrived\n", qPrintable(program), files, count);
        return -1;
    }
    return seconds;
}

// Serves the main thread's events (the listener ends its connections there)
// until the condition holds, for at most 30 s.
bool processEventsUntil(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Seconds a remote study context of user 1, made as the listener finds it,
// took to retrieve the series by C-MOVE into the listener, or -1. The
// context is released, and the listener's association over, on return.
double moveOwn(const DicomListener &listener, const PacsServer &server, const QString &studyUid,
               const QString &seriesUid, int count)
{
    Tessal::Dicom::StudyListRecord record;
    record.studyInstanceUid = studyUid;
    std::shared_ptr<RemoteStudyContext> context = UserTaskContextManager::createRemoteStudyContext(1, record, server);
    if (!context)
        return -1;
    const double seconds = timeRetrieval(*context, seriesUid, count);
    // The association ends on its own thread, then gives its use back.
    const bool ended = processEventsUntil([&listener] { return listener.connectionCount() == 0; });
    UserTaskContextManager::releaseRemoteStudyContext(1, context);
    context.reset();
    if (!ended) {
        std::fprintf(stderr, "the listener's association did not end\n");
        return -1;
    }
    return seconds;
}

// Orthanc as a user's own record names it, called from the title, retrieving
// by C-MOVE.
PacsServer personalRecord(const OrthancPeer &orthanc, const QString &name, const QString &callingTitle)
{
    Tessal::Dicom::ConnectionParameters connection;
    connection.mode = 0;
    connection.callingAeTitle = callingTitle;
    connection.calledAeTitle = pacsTitle;
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = orthanc.dicomPort();
    connection.charset = 1;
    return PacsServer::fromConnectionParameters(true, name, connection);
}

// Runs the rounds of C-MOVE into the listener and into storescp.
bool benchMove(OrthancPeer &orthanc, quint16 listenerPort, quint16 storescpPort, const QString &studyUid,
               const QString &seriesUid, int count, const QString &work)
{
    // The user's own record of the PACS and its title: the listener accepts
    // the PACS as caller and leaves the series to the retrieval.
    const PacsServer server = personalRecord(orthanc, QStringLiteral("bench-move"), moveTitle);
    Best own;
    Best tool;
    if (Storage::Database::addUserScu(1, moveTitle).isError()
        || Storage::Database::addUserPacsServer(1, server).isError()) {
        std::fprintf(stderr, "cannot record the PACS for user 1\n");
        own.add(-1);
    }
    DicomListener listener(listenerPort, false, 4, receivingStudies());
    const QString received = work + "/storescp";
    QDir().mkpath(received);
    QProcess storescp;
    storescp.setProcessEnvironment(toolEnvironment());
    storescp.setProcessChannelMode(QProcess::MergedChannels);
    storescp.setStandardOutputFile(work + "/storescp.log");
    storescp.start("storescp", {"-aet", storescpTitle, "-od", received, QString::number(storescpPort)});
    if (!listener.start() || !storescp.waitForStarted(5000) || !waitForPort(storescpPort)) {
        std::fprintf(stderr, "the listener or storescp did not start\n");
        own.add(-1);
    }
    for (int round = 0; round < rounds && own.valid() && tool.valid(); ++round) {
        own.add(moveOwn(listener, server, studyUid, seriesUid, count));
        for (const QString &file : QDir(received).entryList(QDir::Files))
            QFile::remove(received + "/" + file);
        tool.add(timeToolInto("movescu",
                              QStringList{"-aet", scuTitle, "-aec", pacsTitle, "-aem", storescpTitle}
                                  + seriesKeys(studyUid, seriesUid)
                                  + QStringList{"127.0.0.1", QString::number(orthanc.dicomPort())},
                              received, count));
    }
    listener.stop();
    storescp.terminate();
    if (!storescp.waitForFinished(10000)) {
        storescp.kill();
        storescp.waitForFinished();
    }
    return printComparison(QStringLiteral("C-MOVE of %1 CT slices from Orthanc").arg(count),
                           "movescu + storescp -od", own, tool);
}

// Runs the rounds of the study upload and of storescu; Orthanc has no copy
// of the study when either starts.
bool benchUpload(OrthancPeer &orthanc, const QString &files, int count)
{
    QStringList paths;
    for (const QString &name : QDir(files).entryList(QDir::Files, QDir::Name))
        paths << files + "/" + name;
    const std::shared_ptr<DicomStudy> study = loadStudy(paths);
    const PacsServer server = personalRecord(orthanc, QStringLiteral("bench"), scuTitle);
    const auto timed = [&](const std::function<double()> &upload) {
        if (!study || !orthanc.deleteStudy(study->uid()) || orthanc.instanceCount(study->uid()) != 0) {
            std::fprintf(stderr, "cannot delete the study in Orthanc\n");
            return -1.0;
        }
        const double seconds = upload();
        const int stored = orthanc.instanceCount(study->uid());
        if (seconds >= 0 && stored != count) {
            std::fprintf(stderr, "Orthanc holds %d of %d uploaded objects\n", stored, count);
            return -1.0;
        }
        return seconds;
    };
    Best own;
    Best tool;
    for (int round = 0; round < rounds && own.valid() && tool.valid(); ++round) {
        own.add(timed([&] { return timeStudyUpload(study, server); }));
        tool.add(timed([&] {
            const Clock::time_point start = Clock::now();
            return runTool("storescu", {"-aet", scuTitle, "-aec", pacsTitle, "+sd", "127.0.0.1",
                                        QString::number(orthanc.dicomPort()), files})
                ? secondsSince(start)
                : -1.0;
        }));
    }
    return printComparison(QStringLiteral("Upload of a %1-object CT study to Orthanc").arg(count), "storescu", own,
                           tool);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    setTcpNoDelay();
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 500;
    QTemporaryDir work;
    const quint16 listenerPort = freePort();
    const quint16 storescpPort = freePort();
    if (!work.isValid() || count <= 0 || listenerPort == 0 || storescpPort == 0)
        return 1;
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    int status = 1;
    {
        BenchStorageRole role;
        QString studyUid;
        QString seriesUid;
        const QString series = work.filePath("series");
        const QString upload = work.filePath("upload");
        QDir().mkpath(series);
        OrthancPeer orthanc;
        // The PACS knows both C-MOVE destinations; it writes without fsync
        // and closes its associations at once, so that neither side waits
        // on it beyond the exchange itself.
        const QJsonObject settings{
            {"DicomAet", pacsTitle},
            {"DicomAlwaysAllowFind", true},
            {"DicomAlwaysAllowGet", true},
            {"DicomAlwaysAllowMove", true},
            {"DicomCheckCalledAeTitle", false},
            {"DicomAssociationCloseDelay", 0},
            {"SyncStorageArea", false},
            {"DicomModalities",
             QJsonObject{{"bench-listener", QJsonArray{moveTitle, "127.0.0.1", listenerPort}},
                         {"bench-storescp", QJsonArray{storescpTitle, "127.0.0.1", storescpPort}}}}};
        if (!role.open(work.filePath("own")) || !writeSliceCopies(series, count, &studyUid, &seriesUid)
            || writeSeries(upload, count).isEmpty() || !orthanc.start(work.filePath("orthanc"), settings)
            || !runTool("storescu", {"-aet", scuTitle, "-aec", pacsTitle, "+sd", "127.0.0.1",
                                     QString::number(orthanc.dicomPort()), series})) {
            std::fprintf(stderr, "setup failed\n");
        } else {
            const PacsServer server = PacsServer::fromJson(
                QJsonObject{{"name", "bench"}, {"mode", "cget"}, {"scu", scuTitle}, {"scp", pacsTitle},
                            {"host", "127.0.0.1"}, {"port", int(orthanc.dicomPort())}});
            Best own;
            Best tool;
            Best bare;
            for (int round = 0; round < rounds && own.valid() && tool.valid(); ++round) {
                own.add(getOwn(server, studyUid, seriesUid, count));
                const QString fetched = work.filePath(QString("getscu%1").arg(round));
                QDir().mkpath(fetched);
                tool.add(timeToolInto("getscu",
                                      QStringList{"-aet", scuTitle, "-aec", pacsTitle, "-od", fetched}
                                          + seriesKeys(studyUid, seriesUid)
                                          + QStringList{"127.0.0.1", QString::number(orthanc.dicomPort())},
                                      fetched, count));
                bare.add(getBare(server, studyUid, seriesUid, work.filePath(QString("bare%1").arg(round)), count));
            }
            bool measured = printComparison(QStringLiteral("C-GET of %1 CT slices from Orthanc").arg(count),
                                            "getscu -od", own, tool);
            if (bare.valid())
                std::printf("  (the C-GET network task alone, files written, nothing loaded: %.3f s)\n",
                            bare.seconds);
            measured &= benchMove(orthanc, listenerPort, storescpPort, studyUid, seriesUid, count,
                                  work.filePath("move"));
            measured &= benchUpload(orthanc, upload, count);
            status = measured ? 0 : 1;
        }
        orthanc.stop();
    }
    Tessal::Dicom::releaseBackend();
    return status;
}
