/*
 * Opens the configured database at startup and judges whether it can be used, returning a
 * DatabaseStatus. openAndCheck works in order: for SQLite it checks or prepares the file, probes
 * that the driver loads, installs the connection pool, takes a connection and looks for tables. An
 * empty database is either reported or, when creation is asked for, filled with the scheme under a
 * lock held across servers, and tables are looked for again once the lock is held. An existing
 * database goes through checkExisting: version check, scheme comparison with logged findings, then
 * per-kind component checks.
 */
#include "Database/DatabaseOpen.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseMaintenanceOptions.h"
#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseVersions.h"
#include "Database/SchemaScript.h"
#include "Database/SchemeCheck.h"
#include "Log/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>

namespace Nimbra {

namespace Database {

namespace {

const QString checkConnectionName = QStringLiteral("check-connection");

// Adds and drops a throwaway connection only to see whether the driver can be loaded. The inner
// block ends the handle before the name is removed.
bool driverLoads(const DatabaseSettings &settings)
{
    bool valid;
    {
        QSqlDatabase probe = settings.addDatabase(checkConnectionName);
        valid = probe.isValid();
    }
    QSqlDatabase::removeDatabase(checkConnectionName);
    return valid;
}

// Two servers starting at once on an empty database: one creates the scheme,
// the other waits and then checks what the first made.
class SchemeCreationLock
{
public:
    // The lock is taken in the constructor and released in the destructor, so it covers the
    // lifetime of the object. Failing to lock is only logged, and the caller goes on without it.
    SchemeCreationLock(QSqlDatabase &db, const DatabaseSettings &settings)
        : m_db(db)
        , m_type(settings.type())
    {
        QSqlQuery query(m_db);
        switch (m_type) {
        case DatabaseType::Sqlite:
            // SQLite has no server to lock on, so a lock file next to the database file is used.
            // tryLock waits up to lockWaitMs for another process to release it.
            m_file = std::make_unique<QLockFile>(settings.name() + QStringLiteral(".creating"));
            m_file->setStaleLockTime(0);
            m_locked = m_file->tryLock(lockWaitMs);
            break;
        case DatabaseType::PostgreSql:
            // pg_advisory_lock waits with no time limit and belongs to the database session, which
            // is why openAndCheck pins the session before taking it.
            m_locked = query.exec(QStringLiteral("select pg_advisory_lock(%1)").arg(postgreSqlLockKey));
            break;
        case DatabaseType::MySql:
            // GET_LOCK takes its timeout in seconds (60 here) and returns 1 only when the lock was
            // obtained, and 0 on timeout, so anything else counts as not locked.
            m_locked = query.exec(QStringLiteral("select GET_LOCK('vistrel_scheme_creation', %1)").arg(lockWaitMs / 1000))
                && query.next() && query.value(0).toInt() == 1;
            break;
        default:
            // Types without a lock of their own count as locked, so no warning is logged and
            // creation goes ahead.
            m_locked = true;
            break;
        }
        if (!m_locked)
            Tessal::Log::warning(QStringLiteral("failed to lock the database for its creation: %1").arg(query.lastError().text()));
    }

    ~SchemeCreationLock()
    {
        if (!m_locked)
            return;
        // The SQLite lock file is released when m_file is destroyed after this body, so only the
        // server locks need a statement.
        QSqlQuery query(m_db);
        if (m_type == DatabaseType::PostgreSql)
            query.exec(QStringLiteral("select pg_advisory_unlock(%1)").arg(postgreSqlLockKey));
        else if (m_type == DatabaseType::MySql)
            query.exec(QStringLiteral("select RELEASE_LOCK('vistrel_scheme_creation')"));
    }

    SchemeCreationLock(const SchemeCreationLock &) = delete;
    SchemeCreationLock &operator=(const SchemeCreationLock &) = delete;

private:
    // Used for both the lock-file wait in milliseconds and the MySQL wait, converted to seconds.
    static constexpr int lockWaitMs = 60000;
    static constexpr qint64 postgreSqlLockKey = 7146353120315001LL;

    QSqlDatabase &m_db;
    const DatabaseType m_type;
    std::unique_ptr<QLockFile> m_file;
    bool m_locked = false;
};

DatabaseStatus checkExisting(QSqlDatabase &db, const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds)
{
    bool updateRequired = false;
    // checkVersions sets updateRequired when the stored version can be upgraded, which separates
    // UpdateRequired from a version that cannot be used at all.
    if (!checkVersions(db, kinds, updateRequired)) {
        if (updateRequired) {
            Tessal::Log::error(QStringLiteral("incompatible database version, run with %1 to update database")
                                   .arg(updateDatabaseOptionText()));
            return DatabaseStatus::UpdateRequired;
        }
        Tessal::Log::error(QStringLiteral("incompatible database version"));
        return DatabaseStatus::IncompatibleVersion;
    }

    Tessal::Log::info(QStringLiteral("verifing database scheme..."));
    SchemeCheckResult result;
    // A failed comparison, as opposed to one that finds differences, is reported as DriverFailure.
    if (!checkScheme(db, settings, kinds, result))
        return DatabaseStatus::DriverFailure;
    Tessal::Log::info(QStringLiteral("%1/%2 valid tables").arg(result.validTables).arg(result.expectedTables));
    // Only the first four findings make the scheme invalid. Longer fields, unknown tables and
    // unknown fields are logged as warnings. For example, two unknown tables and nothing else give
    // one warning and the check moves on to the components.
    const struct
    {
        int count;
        const char *message;
        bool error;
    } findings[] = {
        {int(result.missingTables.size()), "%1 missing tables", true},
        {result.tablesWithMissingFields, "%1 tables with missing field(s)", true},
        {result.tablesWithTypeMismatch, "%1 tables with different field(s) type", true},
        {result.tablesWithShortFields, "%1 tables with insufficient field(s) length", true},
        {result.tablesWithLongerFields, "%1 tables with different field(s) length", false},
        {result.unknownTables, "%1 unknown tables", false},
        {result.tablesWithUnknownFields, "%1 tables with unknown field(s)", false},
    };
    bool invalid = false;
    for (const auto &finding : findings) {
        if (finding.count <= 0)
            continue;
        const QString message = QString::fromLatin1(finding.message).arg(finding.count);
        if (finding.error) {
            Tessal::Log::error(message);
            invalid = true;
        } else {
            Tessal::Log::warning(message);
        }
    }
    if (invalid)
        return DatabaseStatus::SchemeInvalid;
    // Components are checked only once the scheme has passed.
    return checkComponents(db, kinds) ? DatabaseStatus::Ok : DatabaseStatus::ComponentCheckFailed;
}

} // namespace

bool ensureDatabaseFolder(const QString &filePath)
{
    // For a bare file name such as "node.db" the folder is ".", which exists, so nothing is
    // created.
    const QString folder = QFileInfo(filePath).path();
    if (QDir(folder).exists())
        return true;
    if (!QDir().mkpath(folder)) {
        Tessal::Log::error(QStringLiteral("unable to create database folder: %1").arg(folder));
        return false;
    }
    return true;
}

bool checkComponents(QSqlDatabase &db, const QVector<DatabaseKind> &kinds)
{
    // Every check of every kind must pass. A null check is skipped, and the first failing check
    // ends the loop with false.
    for (const DatabaseKind kind : kinds) {
        const auto checks = componentChecks(kind);
        for (auto it = checks.cbegin(); it != checks.cend(); ++it) {
            if (it.value() && !it.value()(db))
                return false;
        }
    }
    return true;
}

DatabaseStatus openAndCheck(const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds, bool create)
{
    if (settings.type() == DatabaseType::Sqlite) {
        if (create) {
            if (!ensureDatabaseFolder(settings.name()))
                return DatabaseStatus::InitializationFailure;
        } else {
            const QFileInfo file(settings.name());
            // Without creation, a missing or zero-length SQLite file is treated as no database at
            // all, before the driver is even tried.
            if (!file.exists() || file.size() <= 0) {
                Tessal::Log::failure(QStringLiteral("database initialization failure"));
                return DatabaseStatus::InitializationFailure;
            }
        }
    }

    Tessal::Log::info(QStringLiteral("verifing database driver..."));
    if (!driverLoads(settings)) {
        Tessal::Log::failure(QStringLiteral("database driver initialization failure"));
        return DatabaseStatus::DriverFailure;
    }

    // From here on the database is reached through the pool; closeConnectionPool undoes this
    // install.
    DatabaseConnectionPool::install(settings);
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid()) {
        Tessal::Log::failure(QStringLiteral("database initialization failure"));
        return DatabaseStatus::InitializationFailure;
    }

    Tessal::Log::info(QStringLiteral("verifing database version..."));
    if (db.tables(QSql::Tables).isEmpty()) {
        if (!create) {
            Tessal::Log::failure(QStringLiteral("no database found"));
            return DatabaseStatus::NoDatabase;
        }
        // Creation writes: on SQLite it takes the write lock like any writer.
        db = connection.database(false);
        // The creation lock and transaction are the connection's own.
        connection.pinSession();
        const SchemeCreationLock lock(db, settings);
        // Checked again under the lock: if another server created the tables while this one
        // waited, creation is skipped and the tables are checked instead.
        if (db.tables(QSql::Tables).isEmpty()) {
            Tessal::Log::info(QStringLiteral("no database found"));
            Tessal::Log::info(QStringLiteral("creating database..."));
            // The lock is released when this return leaves its scope, after createScheme has
            // finished. A failed creation is reported as NoDatabase.
            return createScheme(db, settings, kinds) ? DatabaseStatus::Ok : DatabaseStatus::NoDatabase;
        }
    }
    return checkExisting(db, settings, kinds);
}

void closeConnectionPool()
{
    DatabaseConnectionPool::uninstall();
}

} // namespace Database

} // namespace Nimbra
