/*
 * Compares the tables of a live database with those the creation scripts would make. checkScheme
 * splits each kind's script with splitScript and parses each create table statement with a small
 * tokenizer. expectedField turns the script's column types into the field types the Qt driver
 * reports. Expected and present tables, with names folded to one case, are walked together in name
 * order, and compareFields does the same merge over columns. Each table is counted in
 * SchemeCheckResult by its most serious finding, and every difference is logged.
 */
#include "Database/SchemeCheck.h"

#include "Database/DatabaseRegistry.h"
#include "Database/SchemaScript.h"
#include "Log/Log.h"

#include <QFile>
#include <QMap>
#include <QTextStream>

#include <algorithm>

namespace Nimbra {

namespace Database {

namespace {

// MySQL reports text lengths in bytes of the connection's utf8mb4.
constexpr int mySqlBytesPerCharacter = 4;

QString tokenText(const QString &statement, const Token &token)
{
    return statement.mid(token.start, token.length);
}

// After a column's type: passes its clauses (not null, default 0, references
// ... on delete cascade) up to the "," or ")" that ends the element.
int skipClauses(const QString &statement, int position)
{
    for (;;) {
        position = skipBlanks(statement, position);
        // A parenthesised group, such as a references column list, is skipped up to the first ')'
        // after it.
        if (position < statement.size() && statement.at(position) == QLatin1Char('(')) {
            const int close = statement.indexOf(QLatin1Char(')'), position + 1);
            if (close < 0)
                return statement.size();
            position = skipBlanks(statement, close + 1);
        }
        // Each round passes one word, number or quoted literal. For "not null default 0," it
        // passes not, null, default and 0, then stops before the comma.
        Token token = readIdentifier(statement, position);
        if (token.length == 0)
            token = readNumber(statement, position);
        if (token.length == 0) {
            const int start = skipBlanks(statement, position);
            if (start < statement.size() && statement.at(start) == QLatin1Char('\'')) {
                const int close = statement.indexOf(QLatin1Char('\''), start + 1);
                if (close < 0)
                    return statement.size();
                token = {start, close + 1 - start};
            }
        }
        // Anything else, normally ',' or ')', stops the scan; the returned position may still be
        // before blanks, which the caller skips.
        if (token.length == 0)
            return position;
        position = token.start + token.length;
    }
}

// compareFields reports only one finding per table, ranking them MissingFields, TypeMismatch,
// ShortFields, LongerFields, UnknownFields.
enum class FieldFinding {
    Valid,
    UnknownFields,
    LongerFields,
    ShortFields,
    TypeMismatch,
    MissingFields,
};

// Merges two name-sorted lists. A wanted name below the current actual one is missing, an actual
// name below the wanted one is unknown, and equal names are compared by type and, for strings, by
// length.
FieldFinding compareFields(const QString &table, const QSqlRecord &database, const QSqlRecord &expected,
                           int databaseType)
{
    QList<QSqlField> actual = sortedFields(database);
    for (QSqlField &field : actual)
        field.setName(foldedName(field.name(), databaseType, true));
    // Sorted again because folding can reorder names: "AB" sorts before "A_B", but "a_b" sorts
    // before "ab".
    std::sort(actual.begin(), actual.end(),
              [](const QSqlField &a, const QSqlField &b) { return a.name() < b.name(); });
    const QList<QSqlField> wanted = sortedFields(expected);

    bool missing = false, mismatch = false, shortField = false, longer = false, unknown = false;
    int a = 0, w = 0;
    while (a < actual.size() || w < wanted.size()) {
        if (a >= actual.size() || (w < wanted.size() && wanted.at(w).name() < actual.at(a).name())) {
            Tessal::Log::error(QStringLiteral("database table %1 field missing: %2").arg(table, wanted.at(w).name()));
            missing = true;
            ++w;
            continue;
        }
        if (w >= wanted.size() || actual.at(a).name() < wanted.at(w).name()) {
            Tessal::Log::warning(QStringLiteral("unknown database table %1 field: %2").arg(table, actual.at(a).name()));
            unknown = true;
            ++a;
            continue;
        }
        QSqlField have = actual.at(a++);
        const QSqlField &want = wanted.at(w++);
        // MySQL's driver reports text with a binary collation as bytes.
        if (databaseType == int(DatabaseType::MySql) && have.type() == QVariant::ByteArray
            && want.type() == QVariant::String)
            have.setType(QVariant::String);
        if (have.type() != want.type()) {
            Tessal::Log::error(QStringLiteral("different database table %1 field %2 type: %3 instead of %4")
                                   .arg(table, want.name(), QLatin1String(QVariant::typeToName(have.type())),
                                        QLatin1String(QVariant::typeToName(want.type()))));
            mismatch = true;
        } else if (want.type() == QVariant::String && have.length() != -1 && have.length() != want.length()) {
            if (have.length() < want.length()) {
                Tessal::Log::error(QStringLiteral("insufficient database table %1 field %2 length: %3, required: %4")
                                       .arg(table, want.name())
                                       .arg(have.length())
                                       .arg(want.length()));
                shortField = true;
            } else {
                Tessal::Log::warning(QStringLiteral("different database table %1 field %2 length: %3 instead of %4")
                                         .arg(table, want.name())
                                         .arg(have.length())
                                         .arg(want.length()));
                longer = true;
            }
        }
    }
    // Every difference was logged, but only the most serious is returned; a table with one missing
    // and one unknown column counts as MissingFields.
    if (missing)
        return FieldFinding::MissingFields;
    if (mismatch)
        return FieldFinding::TypeMismatch;
    if (shortField)
        return FieldFinding::ShortFields;
    if (longer)
        return FieldFinding::LongerFields;
    if (unknown)
        return FieldFinding::UnknownFields;
    return FieldFinding::Valid;
}

} // namespace

// Returns the first position that is neither whitespace nor inside a "--" comment running to the
// end of its line, or the string's size.
int skipBlanks(const QString &statement, int position)
{
    bool inComment = false;
    while (position < statement.size()) {
        const QChar c = statement.at(position);
        if (inComment) {
            if (c == QLatin1Char('\n'))
                inComment = false;
        } else if (c == QLatin1Char('-') && position + 1 < statement.size()
                   && statement.at(position + 1) == QLatin1Char('-')) {
            inComment = true;
            ++position;
        } else if (!c.isSpace()) {
            return position;
        }
        ++position;
    }
    return statement.size();
}

// Letters only: "varchar(64)" reads varchar and stops at the parenthesis. An empty token still
// carries the start found after blanks.
Token readWord(const QString &statement, int position)
{
    const int start = skipBlanks(statement, position);
    int end = start;
    while (end < statement.size() && statement.at(end).isLetter())
        ++end;
    return {start, end - start};
}

Token readNumber(const QString &statement, int position)
{
    const int start = skipBlanks(statement, position);
    int end = start;
    while (end < statement.size() && statement.at(end).isNumber())
        ++end;
    return {start, end - start};
}

// An identifier starts with a letter or '_' and continues with letters, digits and '_'. A
// double-quoted one keeps its quotes in the token, and an unclosed quote gives length 0.
Token readIdentifier(const QString &statement, int position)
{
    const int start = skipBlanks(statement, position);
    int at = start;
    const bool quoted = at < statement.size() && statement.at(at) == QLatin1Char('"');
    if (quoted)
        ++at;
    if (at >= statement.size() || !(statement.at(at).isLetter() || statement.at(at) == QLatin1Char('_')))
        return {start, 0};
    ++at;
    while (at < statement.size()
           && (statement.at(at).isLetterOrNumber() || statement.at(at) == QLatin1Char('_')))
        ++at;
    if (quoted) {
        if (at >= statement.size() || statement.at(at) != QLatin1Char('"'))
            return {start, 0};
        ++at;
    }
    return {start, at - start};
}

// PostgreSQL folds unquoted names to lower case, so expected names are lowered to match what it
// reports; field plays no part in the result.
QString foldedName(const QString &name, int databaseType, bool field)
{
    Q_UNUSED(field)
    switch (databaseType) {
    case int(DatabaseType::PostgreSql):
        return name.toLower();
    // MySQL on Linux keeps table names as written and compares them by case;
    // the scripts write every name in upper case.
    case int(DatabaseType::MySql):
    case int(DatabaseType::Sqlite):
        return name.toUpper();
    default:
        return name;
    }
}

// A quoted name is kept exactly, minus its quotes; others are folded, so "Name" stays Name while
// Name becomes NAME on MySQL.
QString normalizedIdentifier(const QString &statement, int databaseType, bool field, const Token &token)
{
    const QString text = tokenText(statement, token);
    if (text.startsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return foldedName(text, databaseType, field);
}

QList<QSqlField> sortedFields(const QSqlRecord &record)
{
    QList<QSqlField> fields;
    for (int i = 0; i < record.count(); ++i)
        fields.append(record.field(i));
    std::sort(fields.begin(), fields.end(), [](const QSqlField &a, const QSqlField &b) { return a.name() < b.name(); });
    return fields;
}

// Translates a script type word into the QVariant type the Qt driver reports. varchar(64) expects
// String of length 64, or 256 on MySQL, which counts bytes. text expects 262140 on MySQL and no
// length elsewhere. On SQLite, bigint and the date types are expected as String. An unknown word
// returns false, which rejects the whole statement.
bool expectedField(const QString &typeWord, int length, int databaseType, QSqlField &field)
{
    const QString word = typeWord.toLower();
    const bool mySql = databaseType == int(DatabaseType::MySql);
    const bool sqlite = databaseType == int(DatabaseType::Sqlite);
    QVariant::Type type;
    int expectedLength = -1;
    if (word == QLatin1String("int") || word == QLatin1String("integer") || word == QLatin1String("serial")) {
        type = QVariant::Int;
    } else if (word == QLatin1String("bigint") || word == QLatin1String("bigserial")) {
        type = sqlite ? QVariant::String : QVariant::LongLong;
    } else if (word == QLatin1String("bool") || word == QLatin1String("boolean")) {
        // MySQL's boolean is a tinyint, which its driver reports as a char.
        type = mySql ? QVariant::Type(QMetaType::Char) : QVariant::Bool;
    } else if (word == QLatin1String("char") || word == QLatin1String("varchar")) {
        type = QVariant::String;
        expectedLength = mySql ? length * mySqlBytesPerCharacter : length;
    } else if (word == QLatin1String("text")) {
        type = QVariant::String;
        expectedLength = mySql ? 65535 * mySqlBytesPerCharacter : -1;
    } else if (word == QLatin1String("blob") || word == QLatin1String("bytea")) {
        type = QVariant::ByteArray;
    } else if (word == QLatin1String("date")) {
        type = sqlite ? QVariant::String : QVariant::Date;
    } else if (word == QLatin1String("datetime") || word == QLatin1String("timestamp")) {
        type = sqlite ? QVariant::String : QVariant::DateTime;
    } else {
        return false;
    }
    field.setType(type);
    if (expectedLength > 0)
        field.setLength(expectedLength);
    return true;
}

// Accepts only "create table name ( element, ... )". Other statements, such as inserts or create
// index, return false and are ignored by checkScheme. tableName and fields are written only on
// success.
bool parseCreateTable(const QString &statement, int databaseType, QString &tableName, QSqlRecord &fields)
{
    Token token = readWord(statement, 0);
    if (tokenText(statement, token).compare(QLatin1String("create"), Qt::CaseInsensitive) != 0)
        return false;
    token = readWord(statement, token.start + token.length);
    if (tokenText(statement, token).compare(QLatin1String("table"), Qt::CaseInsensitive) != 0)
        return false;
    token = readIdentifier(statement, token.start + token.length);
    if (token.length == 0)
        return false;
    const QString table = normalizedIdentifier(statement, databaseType, false, token);
    int position = skipBlanks(statement, token.start + token.length);
    if (position >= statement.size() || statement.at(position) != QLatin1Char('('))
        return false;
    ++position;

    QSqlRecord record;
    for (;;) {
        token = readIdentifier(statement, position);
        if (token.length == 0)
            return false;
        position = token.start + token.length;
        const QString word = tokenText(statement, token);
        // Elements starting with foreign or unique are table constraints: they add no field, and
        // their text is passed by skipClauses.
        const bool constraint = word.compare(QLatin1String("foreign"), Qt::CaseInsensitive) == 0
            || word.compare(QLatin1String("unique"), Qt::CaseInsensitive) == 0;
        if (!constraint) {
            const QString column = normalizedIdentifier(statement, databaseType, true, token);
            const Token type = readWord(statement, position);
            if (type.length == 0)
                return false;
            position = type.start + type.length;
            const QString typeWord = tokenText(statement, type);
            int length = -1;
            // Only char and varchar read a length: "varchar ( 64 )" gives 64, and a missing number
            // or ')' rejects the statement.
            if (typeWord.compare(QLatin1String("char"), Qt::CaseInsensitive) == 0
                || typeWord.compare(QLatin1String("varchar"), Qt::CaseInsensitive) == 0) {
                position = skipBlanks(statement, position);
                if (position >= statement.size() || statement.at(position) != QLatin1Char('('))
                    return false;
                const Token number = readNumber(statement, position + 1);
                if (number.length == 0)
                    return false;
                length = tokenText(statement, number).toInt();
                position = skipBlanks(statement, number.start + number.length);
                if (position >= statement.size() || statement.at(position) != QLatin1Char(')'))
                    return false;
                ++position;
            }
            QSqlField field(column);
            if (!expectedField(typeWord, length, databaseType, field))
                return false;
            record.append(field);
        }
        // Each element must end with ',' or, for the last, ')'. For "(ID int not null, NAME
        // varchar(64))" this gives fields ID and then NAME.
        position = skipBlanks(statement, skipClauses(statement, position));
        if (position >= statement.size())
            return false;
        const QChar c = statement.at(position++);
        if (c == QLatin1Char(')'))
            break;
        if (c != QLatin1Char(','))
            return false;
    }
    tableName = table;
    fields = record;
    return true;
}

bool checkScheme(QSqlDatabase &db, const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds,
                 SchemeCheckResult &result)
{
    const int type = settings.databaseType();
    QMap<QString, QSqlRecord> expected;
    for (const DatabaseKind kind : kinds) {
        QFile file(createScriptPath(kind));
        if (!file.open(QIODevice::ReadOnly)) {
            Tessal::Log::error(QStringLiteral("failed to open database scheme file: %1").arg(file.fileName()));
            return false;
        }
        QTextStream stream(&file);
        // Seeded passwords are passed so those placeholders resolve as they do at creation instead
        // of logging errors; no secrets are collected since nothing runs.
        const QStringList statements = splitScript(stream, type, seededPasswords(settings));
        for (const QString &statement : statements) {
            QString table;
            QSqlRecord fields;
            if (parseCreateTable(statement, type, table, fields))
                expected.insert(table, fields);
        }
    }
    result.expectedTables = expected.size();

    // Names as the driver reports them, folded like the expected ones.
    QMap<QString, QString> present;
    for (const QString &name : db.tables(QSql::Tables))
        present.insert(foldedName(name, type, false), name);

    auto want = expected.cbegin();
    auto have = present.cbegin();
    // Expected {A, B} against present {B, C} logs A as missing, compares B and counts C as
    // unknown.
    while (want != expected.cend() || have != present.cend()) {
        if (have == present.cend() || (want != expected.cend() && want.key() < have.key())) {
            Tessal::Log::error(QStringLiteral("database table missing: %1").arg(want.key()));
            result.missingTables.append(want.key());
            ++want;
            continue;
        }
        if (want == expected.cend() || have.key() < want.key()) {
            // sqlite_sequence is made by SQLite itself for autoincrement tables and is not
            // counted.
            const bool sqliteInternal = type == int(DatabaseType::Sqlite)
                && have.value().compare(QLatin1String("sqlite_sequence"), Qt::CaseInsensitive) == 0;
            if (!sqliteInternal) {
                Tessal::Log::warning(QStringLiteral("unknown database table: %1").arg(have.value()));
                ++result.unknownTables;
            }
            ++have;
            continue;
        }
        switch (compareFields(want.key(), db.record(have.value()), want.value(), type)) {
        case FieldFinding::Valid:
            ++result.validTables;
            break;
        case FieldFinding::MissingFields:
            ++result.tablesWithMissingFields;
            break;
        case FieldFinding::TypeMismatch:
            ++result.tablesWithTypeMismatch;
            break;
        case FieldFinding::ShortFields:
            ++result.tablesWithShortFields;
            break;
        case FieldFinding::LongerFields:
            ++result.tablesWithLongerFields;
            break;
        case FieldFinding::UnknownFields:
            ++result.tablesWithUnknownFields;
            break;
        }
        ++want;
        ++have;
    }
    // True only means the scripts could be read; the findings are in result.
    return true;
}

} // namespace Database

} // namespace Nimbra
