#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

namespace TestSupport {

// Writes the bytes to the file, creating its folders; fails the test on error.
void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);

// Serves this thread's events until the condition holds or time runs out;
// returns the condition.
bool processEventsUntil(const std::function<bool()> &condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Both ends of one loopback TCP connection, usable without an event loop:
// `client` connects, `accepted` is the server's end.
struct LoopbackConnection
{
    LoopbackConnection();

    void sendFromClient(const QByteArray &bytes);
    void sendFromAccepted(const QByteArray &bytes);
    // Everything the accepted end received so far, once it holds at least
    // the given number of bytes (or time ran out).
    QByteArray receivedByAccepted(int atLeast);

    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<QTcpSocket> accepted;
    QByteArray acceptedBuffer;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freeTcpPort();

// A minimal configuration for a server in the folder: SQLite database and
// storage under the folder, the given HTTP port.
QByteArray minimalConfiguration(const QString &folder, quint16 port);

// The real server executable, run in a working folder of its own. The
// process is killed when the object dies, so a failing test leaves nothing.
class ServerProcess
{
public:
    explicit ServerProcess(const QString &workingFolder);
    // Another build of the server, such as one on the tests' CUDA runtime.
    ServerProcess(const QString &workingFolder, const QString &program);
    ~ServerProcess();

    void start(const QStringList &arguments = {});
    // Waits until the process has printed the text on stdout or stderr.
    bool waitForOutput(const QString &text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QString output() const; // stdout and stderr merged, as read so far
    QString standardError() const;
    qint64 pid() const;
    QProcess &process() { return m_process; }

private:
    void drain();

    QProcess m_process;
    QString m_output;
    QString m_error;
};

// Runs the server executable to completion (for --cmd and quick failures).
struct RunResult
{
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};
RunResult runServer(const QString &workingFolder, const QStringList &arguments,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace TestSupport
