// Stores generated 512x512 16-bit CT files through the study list and the
// storage writer (one call, SQLite; PostgreSQL and MariaDB too when
// VISTREL_TEST_PSQL / VISTREL_TEST_MYSQL name a server), beside Debian's
// Orthanc (SQLite index, started here on free loopback ports) taking the
// same files by POST /instances over one keep-alive connection.
//
// Usage: storage-writer-bench [files]   (default 1000)

#include "BenchDatabase.h"
#include "BenchOrthanc.h"
#include "BenchSeries.h"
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
    // Uses the steady clock, so changes to the wall clock do not affect the measured seconds.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Files per second through addFile and one storeStudyList, or -1.
double storeOwn(const DatabaseSettings &settings, const QStringList &files, const QString &root)
{
    registerBenchVersions();
    Storage::registerStorageScripts();
    // Any status other than Ok returns -1 before anything is stored.
    if (Database::openAndCheck(settings, {DatabaseKind::Control, DatabaseKind::Storage}, true) != DatabaseStatus::Ok)
        return -1;
    QDir().mkpath(root);
    Storage::readConfiguration(QJsonObject{{"storage", root}}, QDir(root));
    // The clock starts before the list is built, so reading the files in addFile is timed along
    // with the store. 1000 files in 2.5 s give 400 files/s.
    const Clock::time_point start = Clock::now();
    Storage::DicomStudyList list(1);
    for (const QString &path : files) {
        Storage::AddFileResult added;
        if (!list.addFile(path, Storage::ObjectState(Storage::ObjectState::Imported), added, nullptr)) {
            std::fprintf(stderr, "addFile failed: %s\n", qPrintable(path));
            return -1;
        }
    }
    // The whole list is stored in this one call.
    const Result result = Storage::Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr);
    const double seconds = secondsSince(start);
    // The pool is closed on both the success and the error path, so the next database settings
    // open new connections.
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
    // Reads until the blank line that ends the head. The chunks read may already hold body bytes.
    while (!head.contains("\r\n\r\n")) {
        if (!socket.waitForReadyRead(60000))
            return -1;
        head += socket.readAll();
    }
    const int end = head.indexOf("\r\n\r\n") + 4;
    qint64 length = 0;
    // The header name is matched case-insensitively. 15 is the length of "content-length:", and
    // trimmed drops the \r the split on \n leaves behind. Without the header, the length stays 0.
    for (const QByteArray &line : head.left(end).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    QByteArray body = head.mid(end);
    // The whole body is read, so that no bytes of this response remain on the keep-alive
    // connection to be read as the next response.
    while (body.size() < length) {
        if (!socket.waitForReadyRead(60000))
            return -1;
        body += socket.readAll();
    }
    // In "HTTP/1.1 200 OK", characters 9 to 11 are "200".
    return head.mid(9, 3).toInt();
}

// Files per second Orthanc takes by POST /instances, or -1.
double storeOrthanc(const QStringList &files, const QString &folder)
{
    QProcess orthanc;
    quint16 httpPort = 0;
    quint16 dicomPort = 0;
    if (!startOrthanc(folder, orthanc, &httpPort, &dicomPort))
        return -1;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, httpPort);
    // If the connection fails, the rate stays -1, but Orthanc is still stopped below.
    socket.waitForConnected(5000);
    double rate = -1;
    if (socket.state() == QAbstractSocket::ConnectedState) {
        // LowDelayOption turns off Nagle's algorithm on the socket.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const Clock::time_point start = Clock::now();
        bool ok = true;
        // Reading each file falls inside the timed loop, as addFile does in storeOwn.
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
            // Any status other than 200, including -1 from a timeout, ends the loop and leaves the
            // rate at -1.
            if (status != 200) {
                std::fprintf(stderr, "Orthanc answered %d for %s\n", status, qPrintable(path));
                ok = false;
                break;
            }
        }
        if (ok)
            rate = files.size() / secondsSince(start);
    }
    stopOrthanc(orthanc);
    return rate;
}

void report(const char *label, double own, double yardstick)
{
    if (own < 0) {
        std::printf("%-10s failed\n", label);
        return;
    }
    // A ratio of 800 files/s to 400 prints 2.00x. The ratio is 0.00x when Orthanc's rate is not
    // positive.
    std::printf("%-10s storage writer %8.0f files/s   Orthanc %8.0f files/s   writer / Orthanc %.2fx\n", label, own,
                yardstick, yardstick > 0 ? own / yardstick : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    // atoi gives 0 for a non-numeric argument, so the count is clamped to at least 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    QTemporaryDir folder;
    const QStringList files = writeSeries(folder.filePath("files"), count);
    if (files.isEmpty())
        return 1;
    // Orthanc is measured once, before any writer run, and the same rate appears on every database
    // line.
    const double orthanc = storeOrthanc(files, folder.filePath("orthanc"));

    // The SQLite database is storage.sqlite in the temporary folder, and the files go under its
    // "sqlite" subfolder.
    report("SQLite", storeOwn(DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", "storage.sqlite"}},
                                                        QDir(folder.path())),
                              files, folder.filePath("sqlite")),
           orthanc);
    DatabaseSettings settings;
    DatabaseSettings master;
    // serverSettings fills settings and master only when the variable names a server. Each bench
    // database is dropped through master after its run, with "with (force)" on PostgreSQL.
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
