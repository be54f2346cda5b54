#pragma once

// Debian's Orthanc as the storage benchmarks' yardstick: an instance of
// their own with an SQLite index, on free loopback ports.

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <cstdio>

inline quint16 freeLoopbackPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Starts Orthanc with its files and log in the folder and waits until its
// HTTP port answers; false, with the reason printed, when it does not.
inline bool startOrthanc(const QString &folder, QProcess &orthanc, quint16 *httpPort, quint16 *dicomPort)
{
    *httpPort = freeLoopbackPort();
    *dicomPort = freeLoopbackPort();
    QDir().mkpath(folder + "/db");
    const QString configuration = folder + "/orthanc.json";
    QFile config(configuration);
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral("{\"Name\":\"bench\",\"StorageDirectory\":\"%1/db\",\"IndexDirectory\":\"%1/db\","
                                "\"HttpPort\":%2,\"DicomPort\":%3,\"RemoteAccessAllowed\":false,"
                                "\"AuthenticationEnabled\":false,\"HttpServerEnabled\":true,\"Plugins\":[],"
                                "\"StorageCompression\":false}")
                     .arg(folder)
                     .arg(*httpPort)
                     .arg(*dicomPort)
                     .toUtf8());
    config.close();
    orthanc.setProcessChannelMode(QProcess::MergedChannels);
    orthanc.setStandardOutputFile(folder + "/orthanc.log");
    orthanc.start("Orthanc", {configuration});
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, *httpPort);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(100);
    }
    std::fprintf(stderr, "Orthanc did not start (see %s/orthanc.log)\n", qPrintable(folder));
    orthanc.kill();
    orthanc.waitForFinished(10000);
    return false;
}

inline void stopOrthanc(QProcess &orthanc)
{
    orthanc.terminate();
    if (!orthanc.waitForFinished(10000))
        orthanc.kill();
}
