#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// One of DCMTK's command-line tools run as a DICOM peer on 127.0.0.1. It is
// killed when the object dies, so a failing test leaves nothing behind.
class DicomPeerProcess
{
public:
    DicomPeerProcess();
    ~DicomPeerProcess();

    // Starts a listening tool (storescp, dcmqrscp) and waits until its port
    // takes connections.
    bool startListener(const QString &program, quint16 port, const QStringList &arguments);
    // Runs a client tool (echoscu, storescu) to its end; false on timeout.
    bool runClient(const QString &program, const QStringList &arguments, int timeoutMs = 20000);

    int exitCode() const { return m_process.exitCode(); }
    QString output();

private:
    QProcess m_process;
    QString m_output;
};
