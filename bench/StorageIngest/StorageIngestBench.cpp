// Generated 512x512 16-bit CT series sent by `storescu +sd` (TCP_NODELAY=1)
// to the server's DICOM listener, stored and indexed on SQLite (timed until
// the last object row is committed), beside DCMTK's `storescp -od` (files
// only) and Debian's Orthanc (an instance of its own, SQLite index) taking
// the same files from the same tool in the same run. The listener's rates on
// PostgreSQL and MariaDB follow when VISTREL_TEST_PSQL / VISTREL_TEST_MYSQL
// name a server.
//
// Usage: storage-ingest-bench [slices...]   (default: 100 1000)

#include "BenchStorage.h"
#include "BenchStorageRole.h"
#include "Database/DatabaseConnection.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Listener/DicomListener.h"
#include "Listener/ReceivedStudies.h"
#include "Query/PacsServer.h"
#include "StorageDatabase/UserPacsServerTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace Nimbra;

namespace {

// Starts storescu on the folder; the main thread keeps serving its events
// (the listener's connections end there) until `done` holds.
bool sendFolder(const QString &folder, quint16 port, const QString &callingAeTitle, const QString &calledAeTitle,
                const std::function<bool()> &done)
{
    QProcess storescu;
    // MergedChannels folds stderr into stdout, so readAll on failure shows both.
    storescu.setProcessEnvironment(toolEnvironment());
    storescu.setProcessChannelMode(QProcess::MergedChannels);
    storescu.start("storescu", {"-aet", callingAeTitle, "-aec", calledAeTitle, "+sd", "127.0.0.1",
                                QString::number(port), folder});
    QElapsedTimer timer;
    timer.start();
    bool exited = false;
    // The loop is bounded at 1,200,000 ms, which is 20 minutes.
    while (timer.elapsed() < 1200000) {
        // Events are served for at most 5 ms per turn, then storescu's exit is polled for 1 ms.
        // This keeps the listener's connections served while storescu runs.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The exited flag stops the polling once storescu has exited. After that the loop only
        // serves events until done() holds.
        if (!exited && storescu.waitForFinished(1)) {
            exited = true;
            if (storescu.exitCode() != 0) {
                std::fprintf(stderr, "storescu failed: %s\n", storescu.readAll().constData());
                return false;
            }
        }
        if (exited && done())
            return true;
    }
    std::fprintf(stderr, "timed out\n");
    // On timeout, storescu is killed and waited for, so the QProcess is not destroyed while still
    // running.
    storescu.kill();
    storescu.waitForFinished();
    return false;
}

int storedObjects()
{
    DatabaseConnection connection;
    // Counts every row of DICOM_OBJECT through a new connection. A failed query or an empty result
    // gives -1.
    QSqlQuery query(connection.database(true));
    return query.exec("select count(*) from DICOM_OBJECT") && query.next() ? query.value(0).toInt() : -1;
}

// Files per second into the listener until the last row is committed, or -1.
double ingestOwn(const QString &files, int count, const QString &folder, const DatabaseSettings &settings)
{
    BenchStorageRole role;
    if (!role.open(folder, settings))
        return -1;
    // The PACS record is added for user 1 under the name "bench". Its calling and called titles
    // are the reverse of the titles storescu uses below.
    Tessal::Dicom::ConnectionParameters peer;
    peer.callingAeTitle = "USER-AE";
    peer.calledAeTitle = "BENCHSCU";
    peer.host = "127.0.0.1";
    peer.port = 104;
    peer.charset = 1;
    if (Storage::Database::addUserPacsServer(1, PacsServer::fromConnectionParameters(true, "bench", peer)).isError())
        return -1;
    const quint16 port = freePort();
    double rate = -1;
    {
        Storage::DicomListener listener(port, false, 32, Storage::receivingStudies());
        if (listener.start()) {
            const Clock::time_point start = Clock::now();
            // The clock starts before storescu, and done() holds only once the row count reaches
            // count. The time therefore covers indexing after storescu exits: 1000 files in 4 s
            // give 250 files/s.
            if (sendFolder(files, port, "BENCHSCU", "USER-AE", [count]() { return storedObjects() >= count; }))
                rate = count / secondsSince(start);
        }
        listener.stop();
    }
    return rate;
}

double ingestStorescp(const QString &files, int count, const QString &folder)
{
    QDir().mkpath(folder);
    const quint16 port = freePort();
    QProcess storescp;
    // -od writes the received files into the folder.
    storescp.start("storescp", {"-od", folder, QString::number(port)});
    // The 300 ms pause gives storescp time to listen on the port before storescu connects.
    QThread::msleep(300);
    const Clock::time_point start = Clock::now();
    // done() holds at once, so the time ends when storescu exits.
    const bool sent = sendFolder(files, port, "BENCHSCU", "STORESCP", []() { return true; });
    const double seconds = secondsSince(start);
    storescp.terminate();
    storescp.waitForFinished(10000);
    // Fewer or more files than count in the folder count as failure.
    if (!sent || QDir(folder).entryList(QDir::Files).size() != count)
        return -1;
    return count / seconds;
}

double ingestOrthanc(const QString &files, int count, const QString &folder)
{
    OrthancPeer orthanc;
    if (!orthanc.start(folder))
        return -1;
    const quint16 dicomPort = orthanc.dicomPort();
    // Orthanc answers each C-STORE once the instance is in its index.
    const Clock::time_point start = Clock::now();
    // As for storescp, the time ends when storescu exits.
    const bool sent = sendFolder(files, dicomPort, "BENCHSCU", "ORTHANC", []() { return true; });
    const double seconds = secondsSince(start);
    orthanc.stop();
    return sent ? count / seconds : -1;
}

void reportServer(const char *label, int count, double own, double storescp)
{
    // 500 files/s against 250 prints 2.00x. The ratio is 0.00x when either side failed.
    std::printf("%5d slices: listener on %-10s %7.0f files/s   listener / storescp %.2fx\n", count, label, own,
                storescp > 0 && own > 0 ? own / storescp : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    setTcpNoDelay();
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(std::max(1, atoi(argv[i])));
    if (counts.isEmpty())
        counts = {100, 1000};

    for (const int count : counts) {
        // Each size gets a new temporary folder, removed at the end of its iteration. Each side
        // below works in its own subfolder.
        QTemporaryDir folder;
        const QString files = folder.filePath("files");
        if (writeSeries(files, count).isEmpty())
            return 1;
        const double own = ingestOwn(files, count, folder.filePath("own"),
                                     BenchStorageRole::sqliteSettings(folder.filePath("own")));
        const double storescp = ingestStorescp(files, count, folder.filePath("storescp"));
        const double orthanc = ingestOrthanc(files, count, folder.filePath("orthanc"));
        // A ratio prints 0.00x when its yardstick failed.
        std::printf("%5d slices: listener %7.0f files/s   storescp -od %7.0f files/s   Orthanc %7.0f files/s   "
                    "listener / storescp %.2fx   listener / Orthanc %.2fx\n",
                    count, own, storescp, orthanc, storescp > 0 ? own / storescp : 0.0,
                    orthanc > 0 ? own / orthanc : 0.0);

        // serverSettings fills settings and master only when the variable names a server. The
        // storescp rate from this iteration's SQLite run is reused for the comparison. The bench
        // database is then dropped through master, where "with (force)" lets PostgreSQL drop it
        // despite open sessions.
        DatabaseSettings settings;
        DatabaseSettings master;
        if (serverSettings("VISTREL_TEST_PSQL", QStringLiteral("PostgreSQL"), QStringLiteral("QPSQL"),
                           QStringLiteral("postgres"), QStringLiteral("vistrel_ingest_bench"), settings, master)) {
            reportServer("PostgreSQL", count, ingestOwn(files, count, folder.filePath("psql"), settings), storescp);
            execOn(master, QStringLiteral("drop database if exists %1 with (force)").arg(settings.name()));
        }
        if (serverSettings("VISTREL_TEST_MYSQL", QStringLiteral("MariaDB"), QStringLiteral("QMYSQL"), QString(),
                           QStringLiteral("vistrel_ingest_bench"), settings, master)) {
            reportServer("MariaDB", count, ingestOwn(files, count, folder.filePath("mysql"), settings), storescp);
            execOn(master, QStringLiteral("drop database if exists %1").arg(settings.name()));
        }
    }
    Tessal::Dicom::releaseBackend();
    return 0;
}
