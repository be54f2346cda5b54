#pragma once

#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

namespace Nimbra {

namespace Database {

// Initial passwords of the seeded accounts by login, for the placeholder
// seeded_password_hash_and_salt(login).
using SeededPasswords = QHash<QString, QString>;
SeededPasswords seededPasswords(const DatabaseSettings &settings);

// The statements of a schema script, placeholders filled for the dialect,
// without their terminating ";". secrets receives the texts that must not
// reach a log (password hashes and salts).
QStringList splitScript(QTextStream &script, int databaseType, const SeededPasswords &passwords = {},
                        QStringList *secrets = nullptr);
// Runs every statement of the script on the query's connection; true when
// all of them executed. A failing statement is logged with its secrets masked.
bool runScript(const QString &path, QSqlQuery &query, int databaseType, const SeededPasswords &passwords = {});
// Creates the tables of the parts in one transaction, creation hooks included.
bool createScheme(QSqlDatabase &db, const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds);

// Registers the control part's built-in schema scripts (a static library's
// resources are not registered by themselves).
void registerBuiltInResources();

} // namespace Database

} // namespace Nimbra
