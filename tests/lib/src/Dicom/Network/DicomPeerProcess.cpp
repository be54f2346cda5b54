/*
 * Runs a DICOM command-line tool as the tests' peer in a QProcess, with stdout and stderr merged
 * and TCP_NODELAY set for it; runClient runs a tool to its end, startListener waits until a
 * started server accepts connections, and output collects what it printed.
 */
#include "DicomPeerProcess.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

DicomPeerProcess::DicomPeerProcess()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without it every PDU of the tools waits on the Nagle algorithm.
    environment.insert("TCP_NODELAY", "1");
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

// A process still running at destruction is killed, with up to 5 seconds to end.
DicomPeerProcess::~DicomPeerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Probes every 50 ms, each probe waiting up to 200 ms, for up to 10 seconds; fails at once when
// the process has exited.
bool DicomPeerProcess::startListener(const QString &program, quint16 port, const QStringList &arguments)
{
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (m_process.state() != QProcess::Running)
            return false;
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// True only when the tool exits on its own within timeoutMs; a non-zero exit code still gives
// true, so callers check exitCode, while a timeout kills the tool and gives false.
bool DicomPeerProcess::runClient(const QString &program, const QStringList &arguments, int timeoutMs)
{
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit;
}

QString DicomPeerProcess::output()
{
    // Each call adds what arrived since the last one, so repeated calls return the growing text.
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}
