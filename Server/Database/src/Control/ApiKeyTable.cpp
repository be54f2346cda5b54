/*
 * Stores external-API keys and, for each key, a JSON permission object per named request. Every
 * public function opens its own DatabaseConnection and runs its statements through the SqlQuery
 * helper. The two functions that write several rows, addApiKey and updateApiKey, do their work
 * inside WriteTransaction::run, and an error Result returned from their lambda ends the work
 * there. Request names are turned into API_REQUEST ids by findRequestId before any grant row is
 * written. Grants are kept in API_KEY_REQUESTS as JSON text, which permissionsFromText turns back
 * into objects. A lookup by key text matches in the database first and then checks the row found
 * with sameSecret.
 */
#include "Control/ApiKeyTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Database/WriteTransaction.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

namespace Nimbra {

namespace Control {

namespace Database {

namespace {

QVariant userValue(int userId)
{
    // A negative id binds a null integer, so the USER_ID column is written as NULL: -1 becomes
    // NULL, while 7 stays 7.
    return userId < 0 ? QVariant(QVariant::Int) : QVariant(userId);
}

QString permissionsText(const QJsonObject &permissions)
{
    return QString::fromUtf8(QJsonDocument(permissions).toJson());
}

QJsonObject permissionsFromText(const QString &text)
{
    // Text that does not parse, or parses to something other than an object, yields an empty
    // object, because fromJson returns a null document on a parse error.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Takes as long wherever the texts differ.
bool sameSecret(const QString &presented, const QString &stored)
{
    // The comparison is over UTF-8 bytes. An empty presented text never matches, and a length
    // difference returns at once. For example, "ab " against a stored "ab" is 3 bytes against 2
    // and fails here.
    const QByteArray a = presented.toUtf8();
    const QByteArray b = stored.toUtf8();
    if (a.isEmpty() || a.size() != b.size())
        return false;
    // Every byte pair is XORed into one accumulator with no early exit, so any differing bit
    // leaves it non-zero.
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

Result findRequestId(QSqlDatabase &db, const QString &name, int &requestId)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select ID from API_REQUEST where NAME=:NAME"))
             .bindValue(QStringLiteral(":NAME"), name)
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to find api request: %1").arg(lastErrorText(query)));
    // An unknown request name is reported as a bad request, not as not found.
    if (!query.next())
        return Result::badRequest(QStringLiteral("unknown request name: %1").arg(name));
    // requestId is written only on success, and callers start it at -1.
    requestId = query.value(0).toInt();
    return Result();
}

Result insertGrant(QSqlDatabase &db, int keyId, int requestId, const QJsonObject &permissions)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("insert into API_KEY_REQUESTS(API_KEY_ID, REQUEST_ID, "
                                                 "REQUEST_PERMISSIONS) values(:API_KEY_ID, :REQUEST_ID, "
                                                 ":REQUEST_PERMISSIONS)"))
             .bindValue(QStringLiteral(":API_KEY_ID"), keyId)
             .bindValue(QStringLiteral(":REQUEST_ID"), requestId)
             .bindValue(QStringLiteral(":REQUEST_PERMISSIONS"), permissionsText(permissions))
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to add api request: %1").arg(lastErrorText(query)));
    return Result();
}

// The caller owns query, so after a select it can still read rows from it, as writeGrant does.
// :REQUEST_PERMISSIONS is bound only when permissions is given.
Result runGrantStatement(const QString &statement, int keyId, int requestId, const QString &failure,
                         QSqlQuery &query, const QJsonObject *permissions = nullptr)
{
    SqlQuery chain = SqlQuery::prepare(query, statement);
    chain.bindValue(QStringLiteral(":KEY"), keyId).bindValue(QStringLiteral(":REQUEST"), requestId);
    if (permissions)
        chain.bindValue(QStringLiteral(":REQUEST_PERMISSIONS"), permissionsText(*permissions));
    if (!chain.exec())
        return statementFailure(failure.arg(lastErrorText(query)));
    return Result();
}

Result writeGrant(QSqlDatabase &db, int keyId, int requestId, const QJsonValue &value)
{
    // A null or undefined value deletes the grant. Deleting a grant that does not exist still
    // succeeds, since no row count is checked.
    if (value.isNull() || value.isUndefined()) {
        QSqlQuery remove(db);
        return runGrantStatement(QStringLiteral("delete from API_KEY_REQUESTS where API_KEY_ID=:KEY and REQUEST_ID=:REQUEST"),
                                 keyId, requestId,
                                 QStringLiteral("failed to execute sql query to remove api key request: %1"), remove);
    }
    // Any other value is taken as an object, and a JSON value that is not an object gives an empty
    // permission object.
    const QJsonObject permissions = value.toObject();
    QSqlQuery select(db);
    Result result = runGrantStatement(QStringLiteral("select ID from API_KEY_REQUESTS where API_KEY_ID=:KEY and "
                                                         "REQUEST_ID=:REQUEST"),
                                      keyId, requestId,
                                      QStringLiteral("failed to execute sql query to find api key request: %1"), select);
    if (result.isError())
        return result;
    // If no row exists the grant is new and is inserted; otherwise its stored permissions are
    // overwritten.
    if (!select.next())
        return insertGrant(db, keyId, requestId, permissions);
    QSqlQuery update(db);
    return runGrantStatement(QStringLiteral("update API_KEY_REQUESTS set REQUEST_PERMISSIONS=:REQUEST_PERMISSIONS "
                                                "where API_KEY_ID=:KEY and REQUEST_ID=:REQUEST"),
                             keyId, requestId, QStringLiteral("failed to execute sql query to update api key request: %1"),
                             update, &permissions);
}

Result keyNotFound()
{
    return Result::notFound("api key not found");
}

} // namespace

// An empty key text passes, so updateApiKey can keep the stored key. The "ID <> :ID" clause leaves
// out the key's own row. On update, a key may therefore keep its own text. For a new key with id
// -1, every row is compared.
Result checkApiKeyUnique(QSqlQuery &query, const ApiKeyInfo &key)
{
    if (key.key.isEmpty())
        return Result();
    if (!SqlQuery::prepare(query, QStringLiteral("select ID from API_KEY where KEY_VALUE=:KEY_VALUE and ID <> :ID"))
             .bindValue(QStringLiteral(":ID"), key.id)
             .bindValue(QStringLiteral(":KEY_VALUE"), key.key)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to check api key: %1").arg(lastErrorText(query)));
    // Any other row with the same text makes the request a bad request.
    if (query.next())
        return Result::badRequest(Errors::apiKeyAlreadyExists());
    return Result();
}

Result addApiKey(ApiKeyInfo &key, const QHash<QString, QJsonObject> &requests)
{
    if (key.key.isEmpty())
        return Result::badRequest(Errors::invalidBody());
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        {
            // The uniqueness check runs in the same transaction as the insert, on its own query
            // inside an inner scope.
            QSqlQuery check(db);
            const Result unique = checkApiKeyUnique(check, key);
            if (unique.isError())
                return unique;
        }
        QSqlQuery insert(db);
        if (!SqlQuery::prepare(insert, QStringLiteral("insert into API_KEY(KEY_VALUE, USER_ID, DESCRIPTION) "
                                                      "values(:KEY_VALUE, :USER_ID, :DESCRIPTION)"))
                 .bindValue(QStringLiteral(":KEY_VALUE"), key.key)
                 .bindValue(QStringLiteral(":USER_ID"), userValue(key.userId))
                 .bindValue(QStringLiteral(":DESCRIPTION"), key.description)
                 .exec())
            return statementFailure(QStringLiteral("failed to execute sql query to add api key: %1").arg(lastErrorText(insert)));
        // The new row's id is needed for the grant rows. key.id is set from it only after every
        // grant is written, so on an error the caller's key keeps its old id.
        const int keyId = insert.lastInsertId().toInt();
        // Each request name must exist in API_REQUEST. The first unknown name or failed insert
        // returns its error from the lambda.
        for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
            int requestId = -1;
            Result result = findRequestId(db, it.key(), requestId);
            if (result.isError())
                return result;
            result = insertGrant(db, keyId, requestId, it.value());
            if (result.isError())
                return result;
        }
        key.id = keyId;
        return Result();
    });
}

Result findApiKey(const QString &keyValue, ApiKeyInfo &key)
{
    // An empty text returns not found without querying the database.
    if (keyValue.isEmpty())
        return keyNotFound();
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    if (!SqlQuery::prepare(query, QStringLiteral("select ID, KEY_VALUE, USER_ID, DESCRIPTION from API_KEY where "
                                                 "KEY_VALUE=:KEY"))
             .bindValue(QStringLiteral(":KEY"), keyValue)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to find api key: %1").arg(lastErrorText(query)));
    // MySQL's binary collation still ignores trailing blanks.
    if (!query.next())
        return keyNotFound();
    // fromSqlRecord reads the columns selected above.
    const ApiKeyInfo found = ApiKeyInfo::fromSqlRecord(query);
    // The row found is checked again byte for byte. A text the database matched only loosely gets
    // the same not-found result as a missing key.
    if (!sameSecret(keyValue, found.key))
        return keyNotFound();
    // key is assigned only on success.
    key = found;
    return Result();
}

Result findApiKeyRequest(int keyId, const QString &requestName, QJsonObject &permissions)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    if (!SqlQuery::prepare(query, QStringLiteral("select REQUEST_PERMISSIONS from API_KEY_REQUESTS kr join API_REQUEST r "
                                                 "on kr.REQUEST_ID = r.ID where kr.API_KEY_ID=:KEY and r.NAME=:REQUEST"))
             .bindValue(QStringLiteral(":KEY"), keyId)
             .bindValue(QStringLiteral(":REQUEST"), requestName)
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to find api key request: %1").arg(lastErrorText(query)));
    // A key without a grant for the request and a request name that does not exist both give not
    // found.
    if (!query.next())
        return Result::notFound("api key request not found");
    permissions = permissionsFromText(query.value(0).toString());
    return Result();
}

Result findApiKeyRequests(int keyId, QHash<QString, QJsonObject> &requests)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    if (!SqlQuery::prepare(query, QStringLiteral("select NAME, REQUEST_PERMISSIONS from API_KEY_REQUESTS kr join "
                                                 "API_REQUEST r on kr.REQUEST_ID = r.ID where kr.API_KEY_ID=:KEY"))
             .bindValue(QStringLiteral(":KEY"), keyId)
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to find api key requests: %1").arg(lastErrorText(query)));
    // Rows are added to the caller's hash, which is not cleared first, and a name already present
    // is overwritten.
    while (query.next())
        requests.insert(query.value(0).toString(), permissionsFromText(query.value(1).toString()));
    return Result();
}

Result findApiKeys(QVector<ApiKeyInfo> &keys)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    if (!SqlQuery::prepare(query, QStringLiteral("select ID, KEY_VALUE, USER_ID, DESCRIPTION from API_KEY order by ID"))
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to find api keys: %1").arg(lastErrorText(query)));
    // Rows are appended to keys in ascending id order, without clearing keys first.
    while (query.next())
        keys.append(ApiKeyInfo::fromSqlRecord(query));
    return Result();
}

Result removeApiKey(int keyId)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    if (!SqlQuery::prepare(query, QStringLiteral("delete from API_KEY where ID=:ID"))
             .bindValue(QStringLiteral(":ID"), keyId)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to remove api key: %1").arg(lastErrorText(query)));
    // If no row was deleted, there was no key with that id.
    if (query.numRowsAffected() < 1)
        return keyNotFound();
    return Result();
}

Result updateApiKey(const ApiKeyInfo &key, const QHash<QString, QJsonValue> &requests)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        {
            QSqlQuery check(db);
            // The same check query is reused below for the existence select, once uniqueness has
            // passed.
            const Result unique = checkApiKeyUnique(check, key);
            if (unique.isError())
                return unique;
            // MySQL reports no affected row for an update that changes nothing.
            if (!SqlQuery::prepare(check, QStringLiteral("select ID from API_KEY where ID=:ID"))
                     .bindValue(QStringLiteral(":ID"), key.id)
                     .exec())
                return statementFailure(
                    QStringLiteral("failed to execute sql query to update api key: %1").arg(lastErrorText(check)));
            // A missing key is reported as not found before anything is changed.
            if (!check.next())
                return keyNotFound();
        }
        QSqlQuery update(db);
        // Only KEY_VALUE is conditional. For an empty key text, %1 becomes false, so "case false
        // when true then :KEY_VALUE else KEY_VALUE end" keeps the stored value. USER_ID and
        // DESCRIPTION are always written. A userId of -1 clears the user to NULL through
        // userValue, and an empty description is stored as empty.
        if (!SqlQuery::prepare(update, QStringLiteral("update API_KEY set KEY_VALUE = case %1 when true then :KEY_VALUE else "
                                                      "KEY_VALUE end, USER_ID = case %2 when true then :USER_ID else USER_ID "
                                                      "end, DESCRIPTION = case %3 when true then :DESCRIPTION else "
                                                      "DESCRIPTION end where ID=:ID")
                                           .arg(key.key.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"),
                                                QStringLiteral("true"), QStringLiteral("true")))
                 .bindValue(QStringLiteral(":KEY_VALUE"), key.key)
                 .bindValue(QStringLiteral(":USER_ID"), userValue(key.userId))
                 .bindValue(QStringLiteral(":DESCRIPTION"), key.description)
                 .bindValue(QStringLiteral(":ID"), key.id)
                 .exec())
            return statementFailure(QStringLiteral("failed to execute sql query to update api key: %1").arg(lastErrorText(update)));
        // Grants are written per request name through writeGrant. Request names absent from the
        // hash keep their stored grants.
        for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
            int requestId = -1;
            Result result = findRequestId(db, it.key(), requestId);
            if (result.isError())
                return result;
            result = writeGrant(db, key.id, requestId, it.value());
            if (result.isError())
                return result;
        }
        return Result();
    });
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
