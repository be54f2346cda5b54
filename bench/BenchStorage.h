#pragma once

// What the storage and DICOM network benchmarks share: generated CT series
// and Debian's Orthanc as the yardstick, started on free loopback ports.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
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

// DCMTK's tools with TCP_NODELAY set, so that no small PDU waits on Nagle.
inline QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TCP_NODELAY", "1");
    return environment;
}

inline const char *const sliceSource = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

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

    // True once its HTTP port answers.
    bool start(const QString &folder)
    {
        m_httpPort = freePort();
        m_dicomPort = freePort();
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
                         .arg(m_httpPort)
                         .arg(m_dicomPort)
                         .toUtf8());
        config.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(folder + "/orthanc.log");
        m_process.start("Orthanc", {configuration});
        const Clock::time_point waitStart = Clock::now();
        while (secondsSince(waitStart) < 30) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_httpPort);
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(100);
        }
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
        socket.connectToHost(QHostAddress::LocalHost, m_httpPort);
        if (!socket.waitForConnected(5000))
            return false;
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        for (const QString &path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QByteArray body = file.readAll();
            // One write, so that no request waits on a delayed acknowledgement.
            socket.write(QByteArray("POST /instances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/dicom\r\n"
                                    "Content-Length: ")
                         + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            const int status = readResponse(socket, lastReply);
            if (status != 200) {
                std::fprintf(stderr, "Orthanc answered %d for %s\n", status, qPrintable(path));
                return false;
            }
        }
        return true;
    }

private:
    QProcess m_process;
    quint16 m_httpPort = 0;
    quint16 m_dicomPort = 0;
};
