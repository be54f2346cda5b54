// Receives a CT series sent by `storescu +sd` (one association, TCP_NODELAY=1)
// with the program's DICOM listener, each object written to a file of its
// own, beside DCMTK's `storescp` receiving the same files in the same run.
//
// Usage: dicom-network-bench [files...]   (default: 100 1000)

#include "BenchStorage.h"
#include "Dicom/Dcmtk/Network/DcmtkNetworkListener.h"
#include "Dicom/Network/ScpConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tessal::Dicom;

namespace {

// Each accepted connection accepts this abstract syntax, in addition to its storage contexts.
const char *const verification = "1.2.840.10008.1.1";
// Each count is sent this many times to each receiver, and only the fastest time is kept.
const int rounds = 3;

// Seconds storescu took to send the folder, or -1.
double sendFolder(const QString &folder, quint16 port, const QString &calledAeTitle)
{
    QProcess storescu;
    storescu.setProcessEnvironment(toolEnvironment());
    // Merging the channels lets readAll show both stdout and stderr when the tool fails.
    storescu.setProcessChannelMode(QProcess::MergedChannels);
    const Clock::time_point start = Clock::now();
    storescu.start("storescu", {"-aet", "BENCHSCU", "-aec", calledAeTitle, "+sd", "127.0.0.1", QString::number(port),
                                folder});
    if (!storescu.waitForFinished(600000) || storescu.exitStatus() != QProcess::NormalExit
        || storescu.exitCode() != 0) {
        std::fprintf(stderr, "storescu failed: %s\n", storescu.readAll().constData());
        return -1;
    }
    return secondsSince(start);
}

// Counts only plain files. main uses it to check that the own receiver wrote exactly as many
// objects as were sent.
int fileCount(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files).size();
}

// The program's receiving side as the storage subsystem sets it up.
class OwnReceiver
{
public:
    // The listener calls accept for each incoming association. The lambda captures this, so the
    // listener must not outlive the receiver.
    explicit OwnReceiver(quint16 port)
        : listener(port, false, [this](std::unique_ptr<ScpConnection> &&connection) { accept(std::move(connection)); })
    {
    }

    // Listening stops first, so no new connection arrives while the existing connections are
    // stopped and their threads joined.
    ~OwnReceiver()
    {
        listener.stopListening();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &connection : m_connections)
            connection->stop();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // The folder is read when a connection is accepted, so a change affects only associations
    // accepted after this call.
    void setFolder(const QString &folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_folder = folder;
    }

    DcmtkNetworkListener listener;
    // Counts objects reported by the store callback across all connections. It is atomic because
    // each connection runs on its own thread.
    std::atomic<int> received{0};

private:
    // Each connection accepts verification and the storage contexts, refuses every other context,
    // and then gets its store callbacks before it starts processing.
    void accept(std::unique_ptr<ScpConnection> &&connection)
    {
        connection->acceptAbstractSyntax(verification);
        connection->acceptStorageContexts();
        connection->refuseRemainingContexts();
        // The folder is copied under the lock, so a later setFolder does not move the files of
        // this connection.
        QString folder;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            folder = m_folder;
        }
        connection->setStoreCallbacks(
            [folder](const InstanceReference &reference) { return folder + "/" + reference.sopInstanceUid + ".dcm"; },
            [this](const QString &, const InstanceReference &, std::unique_ptr<ObjectContainer> &&) {
                ++received;
                return true;
            },
            [](const InstanceReference &, const QString &, const QString &) { return true; });
        // Converting to a shared pointer lets both m_connections (used to stop the connection) and
        // the thread hold it. The connection lives until both release it.
        std::shared_ptr<ScpConnection> shared(std::move(connection));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(shared);
        // Every connection processes its commands on its own thread. These threads are joined only
        // in the destructor.
        m_threads.emplace_back([shared]() { shared->processCommands(); });
    }

    std::mutex m_mutex;
    QString m_folder;
    std::vector<std::shared_ptr<ScpConnection>> m_connections;
    std::vector<std::thread> m_threads;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    setTcpNoDelay();
    std::vector<int> counts;
    // Each argument is a file count. A non-numeric argument gives 0, which later makes main return
    // 1.
    for (int i = 1; i < argc; ++i)
        counts.push_back(QString::fromLocal8Bit(argv[i]).toInt());
    if (counts.empty())
        counts = {100, 1000};

    QTemporaryDir work;
    // Two ports are needed, one per receiver. A port of 0 is treated as failure.
    const quint16 ownPort = freePort();
    const quint16 toolPort = freePort();
    if (!work.isValid() || ownPort == 0 || toolPort == 0)
        return 1;

    OwnReceiver own(ownPort);
    if (!own.listener.startListening())
        return 1;
    // storescp writes into a single folder that is emptied and re-created after every round.
    const QString toolOutput = work.filePath("storescp");
    QDir().mkpath(toolOutput);
    QProcess storescp;
    storescp.setProcessEnvironment(toolEnvironment());
    storescp.setStandardOutputFile(QProcess::nullDevice());
    storescp.start("storescp", {"-aet", "STORESCP", "-od", toolOutput, QString::number(toolPort)});
    // Waits up to 5 s for the process to start, then for its port, before anything is sent.
    if (!storescp.waitForStarted(5000) || !waitForPort(toolPort)) {
        std::fprintf(stderr, "storescp did not start\n");
        return 1;
    }

    std::printf("CT slices of 128x128 16-bit sent by storescu +sd on one association (best of %d)\n", rounds);
    int status = 0;
    for (const int count : counts) {
        const QString series = work.filePath(QString("series%1").arg(count));
        // The series is written once per count and reused for every round.
        QDir().mkpath(series);
        if (count <= 0 || !writeSliceCopies(series, count))
            return 1;
        double ownBest = -1;
        double toolBest = -1;
        for (int round = 0; round < rounds; ++round) {
            // Each round gets a fresh folder, such as own1000_2. It is set before sending, so the
            // association accepted during sendFolder writes there.
            const QString ownOutput = work.filePath(QString("own%1_%2").arg(count).arg(round));
            QDir().mkpath(ownOutput);
            own.setFolder(ownOutput);
            // The own listener is always sent to first and storescp second within a round.
            const double ownSeconds = sendFolder(series, ownPort, "TESSAL");
            const double toolSeconds = sendFolder(series, toolPort, "STORESCP");
            // Only the own folder's file count is checked. A failure stops the rounds for this
            // count and sets status 1. Later counts still run, and times from earlier rounds are
            // still printed.
            if (ownSeconds < 0 || toolSeconds < 0 || fileCount(ownOutput) != count) {
                std::fprintf(stderr, "sending %d files failed\n", count);
                status = 1;
                break;
            }
            // -1 means no time yet. After that the minimum over the rounds is kept.
            ownBest = ownBest < 0 ? ownSeconds : std::min(ownBest, ownSeconds);
            toolBest = toolBest < 0 ? toolSeconds : std::min(toolBest, toolSeconds);
            QDir(ownOutput).removeRecursively();
            QDir(toolOutput).removeRecursively();
            QDir().mkpath(toolOutput);
        }
        // Nothing is printed when no round of this count completed.
        if (ownBest <= 0 || toolBest <= 0)
            continue;
        // The last figure is storescp time divided by own time: 2.0 s against 1.0 s prints 2.00x,
        // so values above 1 favour the own listener.
        std::printf("%5d files  own listener %8.0f files/s   storescp %8.0f files/s   own / storescp %.2fx\n", count,
                    count / ownBest, count / toolBest, toolBest / ownBest);
    }
    // storescp is killed rather than asked to stop, and the exit status only reflects failed
    // counts.
    storescp.kill();
    storescp.waitForFinished(5000);
    return status;
}
