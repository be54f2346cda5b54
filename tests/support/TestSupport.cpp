/*
 * Gives tests helpers for files, event waiting, loopback sockets and running the server executable
 * as a child process. ServerProcess wraps a QProcess: start launches it, then waitForOutput and
 * waitForExit move whatever it printed into two buffers through drain, so output and standardError
 * hold only what some wait has read. runServer builds a ServerProcess, waits for its exit and
 * copies those buffers into a RunResult.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

namespace TestSupport {

void writeFile(const QString &path, const QByteArray &content)
{
    // QFile::open does not create missing folders, so they are made first. An ASSERT failure
    // returns from writeFile only, not from the calling test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool processEventsUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout.count());
    // The condition is checked before the deadline, so one already true returns true even with a
    // zero timeout.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

LoopbackConnection::LoopbackConnection()
{
    // Port 0 lets the system pick a free port, which serverPort then reports to the client.
    server.listen(QHostAddress::LocalHost, 0);
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    client.waitForConnected(5000);
    server.waitForNewConnection(5000);
    // If no connection arrived within the waits, accepted holds null.
    accepted.reset(server.nextPendingConnection());
}

void LoopbackConnection::sendFromClient(const QByteArray &bytes)
{
    client.write(bytes);
    client.waitForBytesWritten(5000);
}

void LoopbackConnection::sendFromAccepted(const QByteArray &bytes)
{
    accepted->write(bytes);
    accepted->waitForBytesWritten(5000);
}

QByteArray LoopbackConnection::receivedByAccepted(int atLeast)
{
    QDeadlineTimer deadline(10000);
    // The buffer keeps earlier bytes, so atLeast counts everything received since construction:
    // after 5 bytes, a call with 8 waits for 3 more, for at most 10 s.
    while (acceptedBuffer.size() < atLeast && !deadline.hasExpired()) {
        accepted->waitForReadyRead(100);
        acceptedBuffer += accepted->readAll();
    }
    return acceptedBuffer;
}

quint16 freeTcpPort()
{
    QTcpServer server;
    // The listener closes on return, so another process may take the port before the caller uses
    // it.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QByteArray minimalConfiguration(const QString &folder, quint16 port)
{
    // Every %2 becomes the folder, inserted into the JSON strings as it is.
    const QString text = QStringLiteral(R"({
    "port": %1,
    "documents": "%2/documents",
    "storage": "%2/data/storage",
    "database": {"driver": "QSQLITE", "name": "%2/data/vistrel.sqlite"}
}
)").arg(port).arg(folder);
    return text.toUtf8();
}

ServerProcess::ServerProcess(const QString &workingFolder)
{
    m_process.setWorkingDirectory(workingFolder);
    m_process.setProgram(QStringLiteral(VISTREL_SERVER_BINARY));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The server must not believe it runs under systemd in tests.
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    environment.remove(QStringLiteral("INVOCATION_ID"));
    m_process.setProcessEnvironment(environment);
}

ServerProcess::ServerProcess(const QString &workingFolder, const QString &program) : ServerProcess(workingFolder)
{
    m_process.setProgram(program);
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ServerProcess::start(const QStringList &arguments)
{
    m_process.setArguments(arguments);
    m_process.start();
    ASSERT_TRUE(m_process.waitForStarted(10000));
}

void ServerProcess::drain()
{
    m_output += QString::fromUtf8(m_process.readAllStandardOutput());
    // Stderr goes into both buffers, so merged output follows the order of draining, not the exact
    // interleaving of the streams.
    const QString error = QString::fromUtf8(m_process.readAllStandardError());
    m_error += error;
    m_output += error;
}

bool ServerProcess::waitForOutput(const QString &text, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        drain();
        // Drain runs before the exit check, so text printed just before the process ended still
        // counts.
        if (m_output.contains(text))
            return true;
        if (m_process.state() == QProcess::NotRunning || timer.elapsed() > timeout.count())
            return false;
        m_process.waitForReadyRead(100);
    }
}

bool ServerProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // An already finished process returns true without waiting; drain then collects its last
    // output.
    const bool finished = m_process.state() == QProcess::NotRunning
        || m_process.waitForFinished(int(timeout.count()));
    drain();
    return finished;
}

int ServerProcess::exitCode() const { return m_process.exitCode(); }
QProcess::ExitStatus ServerProcess::exitStatus() const { return m_process.exitStatus(); }
QString ServerProcess::output() const { return m_output; }
QString ServerProcess::standardError() const { return m_error; }
qint64 ServerProcess::pid() const { return m_process.processId(); }

RunResult runServer(const QString &workingFolder, const QStringList &arguments,
                    std::chrono::milliseconds timeout)
{
    ServerProcess server(workingFolder);
    server.start(arguments);
    RunResult result;
    // On timeout the result keeps exitCode -1 and empty output, and the ServerProcess destructor
    // kills the process.
    if (!server.waitForExit(timeout)) {
        ADD_FAILURE() << "server did not exit: " << arguments.join(' ').toStdString();
        return result;
    }
    // A crash reports -1 instead of QProcess's exit code.
    result.exitCode = server.exitStatus() == QProcess::NormalExit ? server.exitCode() : -1;
    result.standardError = server.standardError();
    result.standardOutput = server.output();
    return result;
}

} // namespace TestSupport
