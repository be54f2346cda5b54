/*
 * Turns schema scripts into executable statements and runs them to create a database. splitScript
 * reads the whole text and cuts it at semicolons outside quotes and comments. It hands each {…}
 * placeholder to PlaceholderResolver, which fills in dialect SQL, version numbers or password
 * hashes and salts. runScript executes the statements in order and masks the collected hashes and
 * salts in what it logs. createScheme runs each kind's script and creation hook in one
 * transaction, and on MySQL it also drops tables a failed attempt left behind.
 */
#include "Database/SchemaScript.h"

#include "Control/PasswordHash.h"
#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseVersions.h"
#include "Log/Log.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlError>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this global helper called by
// registerBuiltInResources.
static void initDatabaseResources()
{
    Q_INIT_RESOURCE(database);
}

namespace Nimbra {

namespace Database {

namespace {

// Type 1, 2 and 3 select the psql, mysql and sqlite text; any other type, or a name not in the
// table, gives an empty string. An empty entry makes the placeholder vanish for that dialect, so
// {exact_text} adds " collate utf8mb4_bin" only on MySQL.
QString dialectPlaceholder(const QString &name, int type)
{
    struct Entry
    {
        const char *name;
        const char *psql;
        const char *mysql;
        const char *sqlite;
    };
    static const Entry entries[] = {
        {"autoinc_int_primary_key", "serial primary key", "int primary key auto_increment",
         "integer primary key autoincrement"},
        {"autoinc_bigint_primary_key", "bigserial primary key", "bigint primary key auto_increment",
         "integer primary key autoincrement"},
        {"unique_key", "unique", "unique key", "unique"},
        {"datetime_with_time_zone", "timestamp with time zone", "datetime", "datetime"},
        {"datetime_without_time_zone", "timestamp", "datetime", "datetime"},
        {"blob", "bytea", "blob", "blob"},
        // Exact comparison of keys and logins: MySQL's default collation
        // ignores case and trailing blanks.
        {"exact_text", "", " collate utf8mb4_bin", ""},
        {"table_options", "", " default charset=utf8mb4", ""},
    };
    for (const Entry &entry : entries) {
        if (name != QLatin1String(entry.name))
            continue;
        switch (type) {
        case 1:
            return QLatin1String(entry.psql);
        case 2:
            return QLatin1String(entry.mysql);
        case 3:
            return QLatin1String(entry.sqlite);
        default:
            return QString();
        }
    }
    return QString();
}

// Must name the same placeholders as the table in dialectPlaceholder; a name present here but
// absent there resolves to an empty string with no error.
bool isDialectPlaceholder(const QString &name)
{
    static const QStringList names = {
        QStringLiteral("autoinc_int_primary_key"),    QStringLiteral("autoinc_bigint_primary_key"),
        QStringLiteral("unique_key"),                 QStringLiteral("datetime_with_time_zone"),
        QStringLiteral("datetime_without_time_zone"), QStringLiteral("blob"),
        QStringLiteral("exact_text"),                 QStringLiteral("table_options"),
    };
    return names.contains(name);
}

// The text between the parentheses of "name(...)"; false after logging when
// the placeholder does not have that form.
bool placeholderParameter(const QString &placeholder, const QString &name, QString &parameter)
{
    // For "mysql_prefix_length( 191 )" the rest is "( 191 )" and the parameter becomes "191";
    // anything after the closing parenthesis fails the endsWith test.
    const QString rest = placeholder.mid(name.size()).trimmed();
    if (!rest.startsWith(QLatin1Char('(')) || !rest.endsWith(QLatin1Char(')'))) {
        Tessal::Log::error(QStringLiteral("invalid %1 placeholder format: %2").arg(name, placeholder));
        return false;
    }
    parameter = rest.mid(1, rest.size() - 2).trimmed();
    return true;
}

void invalidParameter(const QString &name, const QString &placeholder)
{
    Tessal::Log::error(QStringLiteral("invalid %1 placeholder parameter: %2").arg(name, placeholder));
}

// A fresh salt is made on every call, so the same password gets a different hash each time. Both
// values go into secrets for masking, and the result fills two columns of an insert as two quoted
// literals.
QString hashAndSalt(const QString &password, QStringList *secrets)
{
    const QString salt = Control::generatePasswordSalt();
    const QString hash = Control::passwordHash(password, salt);
    if (secrets)
        *secrets << hash << salt;
    return QStringLiteral("'%1', '%2'").arg(hash, salt);
}

// Holds a reference to the caller's passwords, so it must not outlive them; the scheme versions
// are fetched once, at construction.
class PlaceholderResolver
{
public:
    PlaceholderResolver(int type, const SeededPasswords &passwords, QStringList *secrets)
        : m_type(type)
        , m_passwords(passwords)
        , m_secrets(secrets)
        , m_schemeVersions(schemeVersions())
    {
    }

    QString resolve(const QString &placeholder) const
    {
        QString replacement;
        if (tryResolve(placeholder, replacement))
            return replacement;
        // An unresolved placeholder is put back with its braces, so the statement still shows
        // where it stood.
        return QLatin1Char('{') + placeholder + QLatin1Char('}');
    }

private:
    // Forms are tried in order: dialect names, then the forms with a parameter, then fixed names.
    // An invalid parameter is logged and falls through to the final "unknown placeholder" error;
    // only a scheme index out of range returns false at once.
    bool tryResolve(const QString &p, QString &replacement) const
    {
        if (isDialectPlaceholder(p)) {
            replacement = dialectPlaceholder(p, m_type);
            return true;
        }

        QString parameter;
        const QString password = QStringLiteral("password_hash_and_salt");
        if (p.startsWith(password) && placeholderParameter(p, password, parameter)) {
            // The parameter must be a quoted literal: '' gives an empty password, and 'abc' hashes
            // abc.
            if (parameter.size() >= 2 && parameter.startsWith(QLatin1Char('\'')) && parameter.endsWith(QLatin1Char('\''))) {
                replacement = hashAndSalt(parameter.mid(1, parameter.size() - 2), m_secrets);
                return true;
            }
            invalidParameter(password, p);
        }
        const QString seeded = QStringLiteral("seeded_password_hash_and_salt");
        if (p.startsWith(seeded) && placeholderParameter(p, seeded, parameter)) {
            if (m_passwords.contains(parameter)) {
                replacement = hashAndSalt(m_passwords.value(parameter), m_secrets);
                return true;
            }
            invalidParameter(seeded, p);
        }
        const QString schemeVersion = QStringLiteral("database_scheme_version");
        if (p.startsWith(schemeVersion) && placeholderParameter(p, schemeVersion, parameter)) {
            bool isNumber = false;
            const int index = parameter.toInt(&isNumber, 10);
            if (!isNumber) {
                invalidParameter(schemeVersion, p);
            } else if (index < 0 || index >= m_schemeVersions.size()) {
                Tessal::Log::error(QStringLiteral("unknown database version index: %1").arg(index));
                return false;
            } else {
                replacement = versionValues(m_schemeVersions.at(index));
                return true;
            }
        }
        const QString prefixLength = QStringLiteral("mysql_prefix_length");
        if (p.startsWith(prefixLength) && placeholderParameter(p, prefixLength, parameter)) {
            bool isNumber = false;
            const int length = parameter.toInt(&isNumber, 10);
            if (isNumber && length > 0) {
                // mysql_prefix_length(191) becomes "(191)" on MySQL and nothing on other types; a
                // length of zero or below is invalid.
                replacement = m_type == int(DatabaseType::MySql) ? QStringLiteral("(%1)").arg(length) : QString();
                return true;
            }
            invalidParameter(prefixLength, p);
        }

        if (p == QLatin1String("last_control_database_scheme_version"))
            replacement = versionValues(componentVersion(DatabaseKind::Control, DatabaseComponent::Scheme));
        else if (p == QLatin1String("last_storage_database_scheme_version"))
            replacement = versionValues(componentVersion(DatabaseKind::Storage, DatabaseComponent::Scheme));
        else if (p == QLatin1String("tools_version"))
            replacement = versionValues(componentVersion(DatabaseKind::Control, DatabaseComponent::Tools));
        else if (p == QLatin1String("control_database_min_app_version"))
            replacement = versionValues(minApplicationVersion(DatabaseKind::Control));
        else if (p == QLatin1String("storage_database_min_app_version"))
            replacement = versionValues(minApplicationVersion(DatabaseKind::Storage));
        else {
            Tessal::Log::error(QStringLiteral("unknown placeholder: %1").arg(p));
            return false;
        }
        return true;
    }

    const int m_type;
    const SeededPasswords &m_passwords;
    QStringList *m_secrets;
    const QVector<Version> m_schemeVersions;
};

// Masks every occurrence, including any inside the driver's error text.
QString masked(QString statement, const QStringList &secrets)
{
    for (const QString &secret : secrets)
        statement.replace(secret, QStringLiteral("***"));
    return statement;
}

QStringList tableNames(const QSqlDatabase &db)
{
    return db.tables(QSql::Tables);
}

// MySQL commits every DDL statement at once: what a failed creation made is
// dropped again by hand.
void dropTablesCreatedSince(QSqlDatabase &db, const QStringList &before)
{
    QSqlQuery query(db);
    // Foreign key checks are off during the loop so a table still referenced by another can be
    // dropped whatever order tables() lists them in.
    query.exec(QStringLiteral("SET FOREIGN_KEY_CHECKS=0"));
    for (const QString &table : tableNames(db)) {
        if (before.contains(table))
            continue;
        if (!query.exec(QStringLiteral("drop table if exists %1").arg(db.driver()->escapeIdentifier(table, QSqlDriver::TableName))))
            Tessal::Log::error(QStringLiteral("failed to drop table %1: %2").arg(table, query.lastError().text()));
    }
    query.exec(QStringLiteral("SET FOREIGN_KEY_CHECKS=1"));
}

} // namespace

SeededPasswords seededPasswords(const DatabaseSettings &settings)
{
    return {{QStringLiteral("admin"), settings.initialAdminPassword()},
            {QStringLiteral("user"), settings.initialUserPassword()}};
}

QStringList splitScript(QTextStream &script, int databaseType, const SeededPasswords &passwords, QStringList *secrets)
{
    // Works character by character. Inside braces everything up to '}', even ';' or a quote,
    // belongs to the placeholder, and its resolution is appended to the current statement. Outside
    // comments and quotes, ';' ends a statement and '{' opens a placeholder, so 'a;b' inside a
    // literal stays whole. A statement starts only at its first letter or a placeholder, which
    // drops leading blanks and skips empty statements between semicolons.
    const QString text = script.readAll();
    const PlaceholderResolver resolver(databaseType, passwords, secrets);
    QStringList statements;
    QString statement;
    QString placeholder;
    bool inPlaceholder = false;
    bool inComment = false;
    bool inQuote = false;

    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i++);
        if (inPlaceholder) {
            if (c == QLatin1Char('}')) {
                statement += resolver.resolve(placeholder);
                placeholder.clear();
                inPlaceholder = false;
            } else {
                placeholder += c;
            }
            continue;
        }
        if (!inComment && !inQuote) {
            if (c == QLatin1Char(';')) {
                if (!statement.isEmpty())
                    statements.append(statement);
                statement.clear();
                continue;
            }
            if (c == QLatin1Char('{')) {
                inPlaceholder = true;
                placeholder.clear();
                continue;
            }
        }

        // An ordinary character.
        if (!statement.isEmpty())
            statement += c;
        // Comment text inside a started statement is kept and sent with it; the comment ends at
        // the newline.
        if (inComment) {
            if (c == QLatin1Char('\n'))
                inComment = false;
            continue;
        }
        // For "--" the second minus is consumed here, so it is appended by hand. A single minus as
        // the last character of the text ends the loop.
        if (!inQuote && c == QLatin1Char('-')) {
            if (i >= text.size())
                break;
            if (text.at(i) == QLatin1Char('-')) {
                ++i;
                inComment = true;
                if (!statement.isEmpty())
                    statement += QLatin1Char('-');
            }
            // Any other character after a single minus is read afresh.
            continue;
        }
        // Each quote toggles the state, so a doubled '' inside a literal leaves it unchanged.
        if (c == QLatin1Char('\''))
            inQuote = !inQuote;
        if (statement.isEmpty() && c.isLetter())
            statement = c;
    }
    if (!statement.isEmpty())
        statements.append(statement);
    return statements;
}

bool runScript(const QString &path, QSqlQuery &query, int databaseType, const SeededPasswords &passwords)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Tessal::Log::error(QStringLiteral("failed to open sql file: %1").arg(path));
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QStringList secrets;
    const QStringList statements = splitScript(stream, databaseType, passwords, &secrets);
    for (const QString &statement : statements) {
        // Stops at the first failing statement; earlier ones have already run, so undoing them is
        // left to the caller, as createScheme does with its transaction.
        if (!query.exec(statement)) {
            Tessal::Log::error(QStringLiteral("failed to execute query:\n%1").arg(masked(statement, secrets)));
            Tessal::Log::error(masked(query.lastError().text(), secrets));
            return false;
        }
    }
    return true;
}

bool createScheme(QSqlDatabase &db, const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds)
{
    const int type = settings.databaseType();
    // A type of 0 returns false before any transaction starts and without logging.
    if (type == 0)
        return false;
    // Taken before the transaction: on MySQL, any table absent from this list afterwards was made
    // by this attempt.
    const QStringList tablesBefore = type == int(DatabaseType::MySql) ? tableNames(db) : QStringList();
    if (!db.transaction()) {
        Tessal::Log::error(QStringLiteral("failed to start database creation transaction: %1").arg(db.lastError().text()));
        return false;
    }
    const SeededPasswords passwords = seededPasswords(settings);
    bool created = true;
    {
        QSqlQuery query(db);
        for (const DatabaseKind kind : kinds) {
            if (!runScript(createScriptPath(kind), query, type, passwords)) {
                created = false;
                break;
            }
            // A kind's hook runs right after its own script, in the same transaction; a hook
            // returning false fails the whole creation.
            const DatabaseAction hook = creationHook(kind);
            if (hook && !hook(db)) {
                created = false;
                break;
            }
        }
    }
    if (created && !db.commit()) {
        Tessal::Log::error(QStringLiteral("failed to commit database creation: %1").arg(db.lastError().text()));
        created = false;
    }
    // The rollback cannot undo MySQL's committed DDL, hence the explicit drop of the new tables.
    if (!created) {
        db.rollback();
        if (type == int(DatabaseType::MySql))
            dropTablesCreatedSince(db, tablesBefore);
    }
    return created;
}

void registerBuiltInResources()
{
    initDatabaseResources();
}

} // namespace Database

} // namespace Nimbra
