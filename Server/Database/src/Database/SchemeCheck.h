#pragma once

#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlField>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Nimbra {

// Findings of one comparison of the create scripts with the database. Every
// table present on both sides counts once: valid, or under the first of
// missing fields, type mismatch, short fields, longer fields, unknown fields.
struct SchemeCheckResult
{
    int expectedTables = 0;
    int validTables = 0;
    QStringList missingTables;
    int unknownTables = 0;
    int tablesWithMissingFields = 0;
    int tablesWithUnknownFields = 0;
    int tablesWithTypeMismatch = 0;
    int tablesWithShortFields = 0;
    int tablesWithLongerFields = 0;
};

namespace Database {

// A piece of a statement: start position and length (0: nothing found).
struct Token
{
    int start = 0;
    int length = 0;
};

// False only when a create script cannot be read.
bool checkScheme(QSqlDatabase &db, const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds,
                 SchemeCheckResult &result);
// The table and its declared columns when the statement is a create table.
bool parseCreateTable(const QString &statement, int databaseType, QString &tableName, QSqlRecord &fields);

// A name as the dialect's driver reports it: quoted names as written,
// otherwise folded to the driver's case.
QString normalizedIdentifier(const QString &statement, int databaseType, bool field, const Token &token);
QString foldedName(const QString &name, int databaseType, bool field);
QList<QSqlField> sortedFields(const QSqlRecord &record);
// The value type and length a driver reports for a declared column type.
bool expectedField(const QString &typeWord, int length, int databaseType, QSqlField &field);

int skipBlanks(const QString &statement, int position);
Token readWord(const QString &statement, int position);
Token readNumber(const QString &statement, int position);
Token readIdentifier(const QString &statement, int position);

} // namespace Database

} // namespace Nimbra
