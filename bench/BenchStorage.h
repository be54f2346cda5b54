#pragma once

// What the storage and DICOM network benchmarks share: generated CT series
// and Debian's Orthanc as the yardstick, started on free loopback ports.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// True once something accepts connections on the loopback port, within 30 s.
inline bool waitForPort(quint16 port)
{
    const Clock::time_point start = Clock::now();
    while (secondsSince(start) < 30) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// As the server does at start, for DCMTK in this process and in the peers it
// starts (Orthanc too): without it every small PDU waits on Nagle, some 40 ms
// an object.
inline void setTcpNoDelay()
{
    if (qEnvironmentVariableIsEmpty("TCP_NODELAY"))
        qputenv("TCP_NODELAY", "1");
}

// DCMTK's tools with TCP_NODELAY set, so that no small PDU waits on Nagle.
inline QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TCP_NODELAY", "1");
    return environment;
}

inline const char *const sliceSource = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// Runs one of DCMTK's tools to its end; false, with its output, when it
// failed or ran past the timeout.
inline bool runTool(const QString &program, const QStringList &arguments, int timeoutMilliseconds = 1200000)
{
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(timeoutMilliseconds) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), tool.readAll().constData());
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished();
        }
        return false;
    }
    return true;
}

// Copies of pydicom's CT_small,, each a new instance of one new series; of a new study
// too when studyUid is given, which then holds its UID (seriesUid the
// series').
inline bool writeSliceCopies(const QString &folder, int count, QString *studyUid = nullptr,
                             QString *seriesUid = nullptr)
{
    DcmFileFormat file;
    if (file.loadFile(sliceSource).bad()) {
        std::fprintf(stderr, "cannot read %s\n", sliceSource);
        return false;
    }
    DcmDataset *dataset = file.getDataset();
    char uid[100];
    if (studyUid) {
        *studyUid = QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
        dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid->toLatin1().constData());
    }
    const QString series = QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    if (seriesUid)
        *seriesUid = series;
    dataset->putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/slice%2.dcm").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        if (dataset->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT))
                .bad()
            || dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(i + 1).constData()).bad()
            || file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

// One axial CT series of count slices with a gradient in each slice.
inline QStringList writeSeries(const QString &folder, int count)
{
    QDir().mkpath(folder);
    DcmFileFormat file;
    DcmDataset *dataset = file.getDataset();
    char uid[100];
    dataset->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    dataset->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    dataset->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    dataset->putAndInsertString(DCM_PatientName, "Bench^Storage");
    dataset->putAndInsertString(DCM_PatientID, "bench-1");
    dataset->putAndInsertString(DCM_StudyDate, "20240307");
    dataset->putAndInsertString(DCM_Modality, "CT");
    dataset->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    dataset->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertUint16(DCM_Rows, 512);
    dataset->putAndInsertUint16(DCM_Columns, 512);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertUint16(DCM_BitsStored, 12);
    dataset->putAndInsertUint16(DCM_HighBit, 11);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertString(DCM_RescaleIntercept, "-1024");
    dataset->putAndInsertString(DCM_RescaleSlope, "1");
    dataset->putAndInsertString(DCM_WindowCenter, "40");
    dataset->putAndInsertString(DCM_WindowWidth, "400");
    std::vector<Uint16> pixels(512 * 512);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        for (size_t p = 0; p < pixels.size(); ++p)
            pixels[p] = Uint16((p + size_t(i) * 7) % 4096);
        dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
        dataset->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(i + 1).constData());
        dataset->putAndInsertString(DCM_ImagePositionPatient,
                                    QByteArray("-180\\-180\\").append(QByteArray::number(i)).constData());
        const QString path = QStringLiteral("%1/ct%2.dcm").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return {};
        }
        paths.append(path);
    }
    return paths;
}

// Reads one HTTP/1.1 response; its status, or -1.
inline int readResponse(QTcpSocket &socket, QByteArray *replyBody)
{
    QByteArray head;
    while (!head.contains("\r\n\r\n")) {
        if (!socket.waitForReadyRead(60000))
            return -1;
        head += socket.readAll();
    }
    const int end = head.indexOf("\r\n\r\n") + 4;
    qint64 length = 0;
    for (const QByteArray &line : head.left(end).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    QByteArray body = head.mid(end);
    while (body.size() < length) {
        if (!socket.waitForReadyRead(60000))
            return -1;
        body += socket.readAll();
    }
    if (replyBody)
        *replyBody = body;
    return head.mid(9, 3).toInt();
}

// Orthanc with an SQLite index under the folder, stopped with the object.
class OrthancPeer
{
public:
    ~OrthancPeer() { stop(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    // True once its HTTP port answers. The members of extra are added to,
    // or replace, those of the configuration.
    bool start(const QString &folder, const QJsonObject &extra = QJsonObject())
    {
        m_httpPort = freePort();
        m_dicomPort = freePort();
        QDir().mkpath(folder + "/db");
        QJsonObject settings{{"Name", "bench"},
                             {"StorageDirectory", folder + "/db"},
                             {"IndexDirectory", folder + "/db"},
                             {"HttpPort", m_httpPort},
                             {"DicomPort", m_dicomPort},
                             {"RemoteAccessAllowed", false},
                             {"AuthenticationEnabled", false},
                             {"HttpServerEnabled", true},
                             {"Plugins", QJsonArray()},
                             {"StorageCompression", false}};
        for (auto member = extra.begin(); member != extra.end(); ++member)
            settings.insert(member.key(), member.value());
        const QString configuration = folder + "/orthanc.json";
        QFile config(configuration);
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QJsonDocument(settings).toJson());
        config.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(folder + "/orthanc.log");
        m_process.start("Orthanc", {configuration});
        if (waitForPort(m_httpPort))
            return true;
        std::fprintf(stderr, "Orthanc did not start (see %s/orthanc.log)\n", qPrintable(folder));
        stop();
        return false;
    }

    quint16 httpPort() const { return m_httpPort; }
    quint16 dicomPort() const { return m_dicomPort; }

    // POST /instances of each file over one keep-alive connection; the
    // last reply's body goes to lastReply.
    bool postInstances(const QStringList &files, QByteArray *lastReply = nullptr)
    {
        QTcpSocket socket;
        if (!connectTo(socket))
            return false;
        for (const QString &path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const int status = send(socket, "POST", "/instances", "application/dicom", file.readAll(), lastReply);
            if (status != 200) {
                std::fprintf(stderr, "Orthanc answered %d for %s\n", status, qPrintable(path));
                return false;
            }
        }
        return true;
    }

    // One request on a connection of its own; the status, or -1.
    int request(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray(),
                QByteArray *reply = nullptr)
    {
        QTcpSocket socket;
        return connectTo(socket) ? send(socket, method, path, "application/json", body, reply) : -1;
    }

    // Orthanc's id of the study of that UID: empty when it has none, or
    // could not say (then false).
    bool findStudy(const QString &studyUid, QString *id)
    {
        id->clear();
        QByteArray found;
        if (request("POST", "/tools/lookup", studyUid.toLatin1(), &found) != 200)
            return false;
        for (const QJsonValue &match : QJsonDocument::fromJson(found).array()) {
            if (match.toObject().value("Type") == QLatin1String("Study"))
                *id = match.toObject().value("ID").toString();
        }
        return true;
    }

    // The instances Orthanc holds of the study, or -1.
    int instanceCount(const QString &studyUid)
    {
        QString id;
        if (!findStudy(studyUid, &id))
            return -1;
        if (id.isEmpty())
            return 0;
        QByteArray statistics;
        if (request("GET", "/studies/" + id.toLatin1() + "/statistics", QByteArray(), &statistics) != 200)
            return -1;
        return QJsonDocument::fromJson(statistics).object().value("CountInstances").toVariant().toInt();
    }

    // Deletes the study of that UID, if Orthanc has it; false on an error.
    bool deleteStudy(const QString &studyUid)
    {
        QString id;
        if (!findStudy(studyUid, &id))
            return false;
        return id.isEmpty() || request("DELETE", "/studies/" + id.toLatin1()) == 200;
    }

private:
    bool connectTo(QTcpSocket &socket) const
    {
        socket.connectToHost(QHostAddress::LocalHost, m_httpPort);
        if (!socket.waitForConnected(5000))
            return false;
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }

    static int send(QTcpSocket &socket, const QByteArray &method, const QByteArray &path,
                    const QByteArray &contentType, const QByteArray &body, QByteArray *reply)
    {
        // One write, so that no request waits on a delayed acknowledgement.
        socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType
                     + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return readResponse(socket, reply);
    }

    QProcess m_process;
    quint16 m_httpPort = 0;
    quint16 m_dicomPort = 0;
};
