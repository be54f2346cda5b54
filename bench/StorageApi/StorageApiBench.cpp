// Lists a user's stored studies through "/find/studies", handed in process
// to the storage role as the control role does, beside Debian's sqlite3
// printing the same rows of the same SQLite file as JSON (sqlite3 -json).
//
// Usage: storage-api-bench [studies]   (default 10000)

#include "BenchDatabase.h"
#include "../BenchSupport.h"
#include "Api/StorageRequestProcessor.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Node/NodeRequests.h"
#include "StorageDatabase/StorageScripts.h"
#include "StorageDatabase/StudyTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

using namespace Nimbra;

namespace {

// The best of five runs in seconds, or -1 when a run went wrong.
template <typename F>
double bestOfFive(F work)
{
    // Compares the storage role's /find/studies, called in process through
    // Control::storageNodeRequest, with the sqlite3 command line reading the same studies from the
    // same SQLite file. The file is created in a temporary folder, opened as control and storage
    // database, and filled with count studies in one transaction. After routes and context
    // managers are registered, a session is created with user=1. Each side's best of five runs
    // only counts if it returns exactly count rows. Both routes and the connection pool are
    // released before the figures are printed. bestOfFive keeps failures sticky: once a run fails,
    // the short-circuit skips the work on later runs and the result is -1.
    bool failed = false;
    const double seconds = BenchSupport::bestSeconds(5, [&] { failed = failed || !work(); });
    return failed ? -1 : seconds;
}

bool insertStudies(int count)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    // Study UIDs count from 1 and every other field carries i, so each of the count rows is
    // distinct.
    for (int i = 0; i < count; ++i) {
        Storage::StudyRecord study;
        study.studyUid = QStringLiteral("1.2.826.0.1.3680043.10.99.%1").arg(i + 1);
        study.patient.patientId = QStringLiteral("pid-%1").arg(i);
        study.patient.name = QStringLiteral("Bench^Patient%1").arg(i);
        study.patient.sex = QStringLiteral("F");
        study.patient.birthDate = QStringLiteral("19700102");
        study.study.description = QStringLiteral("bench study %1").arg(i);
        study.study.date = QStringLiteral("20240307");
        study.study.time = QStringLiteral("101500");
        study.study.accessionNumber = QStringLiteral("acc%1").arg(i);
        study.modalities = QStringList{QStringLiteral("CT"), QStringLiteral("SR")};
        study.seriesCount = 2;
        study.objectCount = 120;
        study.imageCount = 119;
        study.importDateTime = QDateTime::currentDateTimeUtc();
        int id = -1;
        const QString folder = QStringLiteral("2024/3/7/1/%1").arg(study.studyUid);
        if (Storage::Database::insertStudy(db, study, folder, 1, &id).isError())
            return false;
    }
    // All inserts share one transaction and are committed once at the end.
    return connection.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    QTemporaryDir folder;
    const QString file = folder.filePath("storage.sqlite");

    registerBenchVersions();
    Storage::registerStorageScripts();
    const DatabaseSettings settings =
        DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", file}}, QDir(folder.path()));
    if (Database::openAndCheck(settings, {DatabaseKind::Control, DatabaseKind::Storage}, true) != DatabaseStatus::Ok
        || !insertStudies(count)) {
        std::fprintf(stderr, "cannot fill the storage tables\n");
        return 1;
    }
    Storage::registerRoutes();
    Storage::registerContextManagers();
    QByteArray body;
    QByteArray headers;
    if (Control::storageNodeRequest(1, QStringLiteral("/session/create"), QUrlQuery(QStringLiteral("id=1&user=1")),
                                    "{}", body, headers, nullptr)
        != 201) {
        std::fprintf(stderr, "no storage session\n");
        return 1;
    }

    const double own = bestOfFive([&] {
        QByteArray reply;
        QByteArray replyHeaders;
        const int status = Control::storageNodeRequest(1, QStringLiteral("/find/studies"),
                                                       QUrlQuery(QStringLiteral("session=1")), QByteArray(), reply,
                                                       replyHeaders, nullptr);
        // A run succeeds only when the reply is a JSON array of exactly count studies, so a
        // partial listing cannot pass for a fast one.
        return status == 200 && QJsonDocument::fromJson(reply).array().size() == count;
    });

    // Selects the same studyColumns that the storage role reads and filters on USER_ID=1, matching
    // the session created with user=1.
    const QString statement =
        QStringLiteral("select %1 from DICOM_STUDY st where USER_ID=1").arg(Storage::Database::studyColumns);
    const double cli = bestOfFive([&] {
        QProcess sqlite;
        // A new sqlite3 process is started on every run, so process startup and JSON output are
        // inside its timed figure.
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-json"), file, statement});
        if (!sqlite.waitForFinished(-1) || sqlite.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed: %s\n", sqlite.readAllStandardError().constData());
            return false;
        }
        return QJsonDocument::fromJson(sqlite.readAllStandardOutput()).array().size() == count;
    });

    Storage::unregisterContextManagers();
    Storage::clearRoutes();
    Database::closeConnectionPool();
    if (own < 0 || cli < 0)
        return 1;
    // The ratio is find over sqlite3, so below 1 means /find/studies was faster.
    std::printf("%d studies: /find/studies %.1f ms   sqlite3 -json %.1f ms   find / sqlite3 %.2fx\n", count,
                own * 1000, cli * 1000, own / cli);
    return 0;
}
