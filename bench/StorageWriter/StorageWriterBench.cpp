// Stores generated 512x512 16-bit CT files through the study list and the
// storage writer (one call, SQLite; PostgreSQL and MariaDB too when
// VISTREL_TEST_PSQL / VISTREL_TEST_MYSQL name a server), beside Debian's
// Orthanc (SQLite index, started here on free loopback ports) taking the
// same files by POST /instances over one keep-alive connection.
//
// Usage: storage-writer-bench [files]   (default 1000)

#include "BenchDatabase.h"
#include "BenchStorage.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StorageScripts.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace Nimbra;

namespace {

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

// Files per second Orthanc takes by POST /instances, or -1.
double storeOrthanc(const QStringList &files, const QString &folder)
{
    OrthancPeer orthanc;
    if (!orthanc.start(folder)) {
        std::fprintf(stderr, "Orthanc did not start (see %s/orthanc.log)\n", qPrintable(folder));
        return -1;
    }
    const Clock::time_point start = Clock::now();
    return orthanc.postInstances(files) ? files.size() / secondsSince(start) : -1;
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
