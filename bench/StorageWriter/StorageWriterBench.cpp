// Stores generated 512x512 16-bit CT files through the study list and the
// storage writer (one call, SQLite; PostgreSQL and MariaDB too when
// VISTREL_TEST_PSQL / VISTREL_TEST_MYSQL name a server), beside Debian's
// Orthanc (SQLite index, started here on free loopback ports) taking the
// same files by POST /instances over one keep-alive connection.
//
// Usage: storage-writer-bench [files]   (default 1000)

#include "BenchDatabase.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StorageScripts.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace Nimbra;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// One axial CT series of count slices with a gradient in each slice.
QStringList writeSeries(const QString &folder, int count)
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

// Files per second through addFile and one storeStudyList, or -1.
double storeOwn(const DatabaseSettings &settings, const QStringList &files, const QString &root)
{
    registerBenchVersions();
    Storage::registerStorageScripts();
    if (Database::openAndCheck(settings, {DatabaseKind::Control, DatabaseKind::Storage}, true) != DatabaseStatus::Ok)
        return -1;
    QDir().mkpath(root);
    Storage::readConfiguration(QJsonObject{{"storage", root}}, QDir(root));
    const Clock::time_point start = Clock::now();
    Storage::DicomStudyList list(1);
    for (const QString &path : files) {
        Storage::AddFileResult added;
        if (!list.addFile(path, Storage::ObjectState(Storage::ObjectState::Imported), added, nullptr)) {
            std::fprintf(stderr, "addFile failed: %s\n", qPrintable(path));
            return -1;
        }
    }
    const Result result = Storage::Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr);
    const double seconds = secondsSince(start);
    Database::closeConnectionPool();
    if (result.isError()) {
        std::fprintf(stderr, "storeStudyList failed: %s\n", result.body.constData());
        return -1;
    }
    return files.size() / seconds;
}

// Reads one HTTP/1.1 response; its status, or -1.
int readResponse(QTcpSocket &socket)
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
    return head.mid(9, 3).toInt();
}

// Files per second Orthanc takes by POST /instances, or -1.
double storeOrthanc(const QStringList &files, const QString &folder)
{
    const quint16 httpPort = freePort();
    const quint16 dicomPort = freePort();
    QDir().mkpath(folder + "/db");
    const QString configuration = folder + "/orthanc.json";
    QFile config(configuration);
    if (!config.open(QIODevice::WriteOnly))
        return -1;
    config.write(QStringLiteral("{\"Name\":\"bench\",\"StorageDirectory\":\"%1/db\",\"IndexDirectory\":\"%1/db\","
                                "\"HttpPort\":%2,\"DicomPort\":%3,\"RemoteAccessAllowed\":false,"
                                "\"AuthenticationEnabled\":false,\"HttpServerEnabled\":true,\"Plugins\":[],"
                                "\"StorageCompression\":false}")
                     .arg(folder)
                     .arg(httpPort)
                     .arg(dicomPort)
                     .toUtf8());
    config.close();
    QProcess orthanc;
    orthanc.setProcessChannelMode(QProcess::MergedChannels);
    orthanc.setStandardOutputFile(folder + "/orthanc.log");
    orthanc.start("Orthanc", {configuration});
    QTcpSocket socket;
    const Clock::time_point waitStart = Clock::now();
    while (secondsSince(waitStart) < 30) {
        socket.connectToHost(QHostAddress::LocalHost, httpPort);
        if (socket.waitForConnected(200))
            break;
        socket.abort();
        QThread::msleep(100);
    }
    double rate = -1;
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const Clock::time_point start = Clock::now();
        bool ok = true;
        for (const QString &path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                ok = false;
                break;
            }
            const QByteArray body = file.readAll();
            // One write, so that no request waits on a delayed acknowledgement.
            socket.write(QByteArray("POST /instances HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/dicom\r\n"
                                    "Content-Length: ")
                         + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            const int status = readResponse(socket);
            if (status != 200) {
                std::fprintf(stderr, "Orthanc answered %d for %s\n", status, qPrintable(path));
                ok = false;
                break;
            }
        }
        if (ok)
            rate = files.size() / secondsSince(start);
    } else {
        std::fprintf(stderr, "Orthanc did not start (see %s/orthanc.log)\n", qPrintable(folder));
    }
    orthanc.terminate();
    if (!orthanc.waitForFinished(10000))
        orthanc.kill();
    return rate;
}

void report(const char *label, double own, double yardstick)
{
    if (own < 0) {
        std::printf("%-10s failed\n", label);
        return;
    }
    std::printf("%-10s storage writer %8.0f files/s   Orthanc %8.0f files/s   writer / Orthanc %.2fx\n", label, own,
                yardstick, yardstick > 0 ? own / yardstick : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    QTemporaryDir folder;
    const QStringList files = writeSeries(folder.filePath("files"), count);
    if (files.isEmpty())
        return 1;
    const double orthanc = storeOrthanc(files, folder.filePath("orthanc"));

    report("SQLite", storeOwn(DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", "storage.sqlite"}},
                                                        QDir(folder.path())),
                              files, folder.filePath("sqlite")),
           orthanc);
    DatabaseSettings settings;
    DatabaseSettings master;
    if (serverSettings("VISTREL_TEST_PSQL", QStringLiteral("PostgreSQL"), QStringLiteral("QPSQL"),
                       QStringLiteral("postgres"), QStringLiteral("vistrel_writer_bench"), settings, master)) {
        report("PostgreSQL", storeOwn(settings, files, folder.filePath("psql")), orthanc);
        execOn(master, QStringLiteral("drop database if exists %1 with (force)").arg(settings.name()));
    }
    if (serverSettings("VISTREL_TEST_MYSQL", QStringLiteral("MariaDB"), QStringLiteral("QMYSQL"), QString(),
                       QStringLiteral("vistrel_writer_bench"), settings, master)) {
        report("MariaDB", storeOwn(settings, files, folder.filePath("mysql")), orthanc);
        execOn(master, QStringLiteral("drop database if exists %1").arg(settings.name()));
    }
    Tessal::Dicom::releaseBackend();
    return 0;
}
