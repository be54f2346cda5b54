/*
 * Reads and writes USERS rows. Selects of whole rows left-join USER_SESSION so the user's open
 * session id comes along. Lookups by id, listings, updates and removals filter out the
 * administrator's row, where IS_ADMIN is not null. readUserInfo is where a result row becomes a
 * UserInfo, and bindUserColumns is where a UserInfo becomes bound columns, which keeps insert and
 * update in step. Creation, update and password change each run in WriteTransaction::run, so their
 * checks and writes share one database handle.
 */
#include "Control/UserTable.h"

#include "Control/EducationTable.h"
#include "Control/PasswordHash.h"
#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Database/WriteTransaction.h"
#include "Session/SecretCompare.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace Nimbra {

namespace Control {

namespace Database {

namespace {

// u and s are the aliases that every select using this list gives USERS and USER_SESSION.
// s.SESSION_ID is null when the user has no session row.
const QString userColumns = QStringLiteral(
    "u.ID, u.LOGIN, u.PASSWORD_HASH, u.PASSWORD_SALT, u.STATUS, u.STORAGE_NODE_ID, s.SESSION_ID");

QVariant storageNodeValue(int storageNodeId)
{
    // A negative id becomes a null integer, so STORAGE_NODE_ID is stored as SQL NULL, which
    // readUserInfo turns back into -1.
    return storageNodeId < 0 ? QVariant(QVariant::Int) : QVariant(storageNodeId);
}

// The columns that insert and update write alike.
SqlQuery &bindUserColumns(SqlQuery &chain, const UserInfo &user)
{
    return chain.bindValue(QStringLiteral(":LOGIN"), user.login)
        .bindValue(QStringLiteral(":PASSWORD_HASH"), user.passwordHash)
        .bindValue(QStringLiteral(":PASSWORD_SALT"), user.passwordSalt)
        .bindValue(QStringLiteral(":STATUS"), user.status)
        .bindValue(QStringLiteral(":STORAGE_NODE_ID"), storageNodeValue(user.storageNodeId));
}

Result notFound()
{
    return Result::notFound(Errors::userNotFound());
}

// The row of a login as the database compares it, with its administrator flag.
Result selectLoginRow(QSqlDatabase &db, const QString &login, UserInfo &user, bool &isAdmin)
{
    QSqlQuery query(db);
    // There is no IS_ADMIN filter here; the flag is selected instead, so the callers decide what
    // an administrator row means.
    const bool done = SqlQuery::prepare(query,
                                        QStringLiteral("select %1, u.IS_ADMIN from USERS u left join USER_SESSION s "
                                                       "on u.ID = s.USER_ID where u.LOGIN=:LOGIN")
                                            .arg(userColumns))
                          .bindValue(QStringLiteral(":LOGIN"), login)
                          .exec();
    if (!done)
        return statementFailure(
            QStringLiteral("failed to execute sql query to select user %1: %2").arg(login, lastErrorText(query)));
    if (!query.next())
        return notFound();
    user = readUserInfo(query);
    // IS_ADMIN is null for users, and a null converts to false. Only a non-null value that
    // converts to true marks the administrator.
    isAdmin = query.value(QStringLiteral("IS_ADMIN")).toBool();
    return Result();
}

} // namespace

UserInfo readUserInfo(const QSqlQuery &query)
{
    const QSqlRecord record = query.record();
    UserInfo user;
    user.id = record.value(QStringLiteral("ID")).toInt();
    user.login = record.value(QStringLiteral("LOGIN")).toString();
    user.status = record.value(QStringLiteral("STATUS")).toInt();
    const QVariant node = record.value(QStringLiteral("STORAGE_NODE_ID"));
    // A null storage node maps to -1, the value that storageNodeValue writes as NULL.
    user.storageNodeId = node.isNull() ? -1 : node.toInt();
    // MySQL pads char columns on some servers; the hex digits have no blanks.
    user.passwordHash = record.value(QStringLiteral("PASSWORD_HASH")).toString().trimmed();
    user.passwordSalt = record.value(QStringLiteral("PASSWORD_SALT")).toString().trimmed();
    // A query without a SESSION_ID column gives index -1, and the id then stays -1, just as for
    // the NULL produced by the left join.
    const int sessionColumn = record.indexOf(QStringLiteral("SESSION_ID"));
    const QVariant session = sessionColumn < 0 ? QVariant() : record.value(sessionColumn);
    user.sessionId = session.isNull() ? -1 : session.toLongLong();
    return user;
}

Result createUser(UserInfo &user)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        {
            QSqlQuery query(db);
            // This check has no IS_ADMIN filter, so the administrator's login counts as taken too.
            // A taken login ends the transaction with a bad-request result before anything is
            // written.
            if (!SqlQuery::prepare(query, QStringLiteral("select ID from USERS where LOGIN=:LOGIN"))
                     .bindValue(QStringLiteral(":LOGIN"), user.login)
                     .exec())
                return statementFailure(QStringLiteral("failed to execute sql statement to check user login %1: %2")
                                            .arg(user.login, lastErrorText(query)));
            if (query.next())
                return Result::badRequest(Errors::userAlreadyExists());
        }
        QSqlQuery insert(db);
        SqlQuery chain = SqlQuery::prepare(insert, QStringLiteral("insert into USERS(LOGIN, PASSWORD_HASH, PASSWORD_SALT, "
                                                                  "STATUS, STORAGE_NODE_ID ) values (:LOGIN, "
                                                                  ":PASSWORD_HASH, :PASSWORD_SALT, :STATUS, :STORAGE_NODE_ID )"));
        if (!bindUserColumns(chain, user).exec())
            return statementFailure(
                QStringLiteral("failed to execute sql query to create user %1: %2").arg(user.login, lastErrorText(insert)));
        // The generated id is written back into the caller's record, where initUserEducation below
        // needs it.
        user.id = insert.lastInsertId().toInt();

        // Education setup runs on the same db handle, inside the transaction that inserted the
        // user. Its error result is returned as it is.
        const Result education = initUserEducation(db, user.id);
        if (education.isError())
            return education;
        return Result::created();
    });
}

Result selectUser(QSqlDatabase &db, int userId, UserInfo &user)
{
    QSqlQuery query(db);
    // The IS_ADMIN filter makes the administrator's id come back as not found.
    if (!SqlQuery::prepare(query, QStringLiteral("select %1 from USERS u left join USER_SESSION s on u.ID = s.USER_ID "
                                                 "where u.ID=:USER_ID and u.IS_ADMIN is null")
                                      .arg(userColumns))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to select user #%1: %2")
                                    .arg(QString::number(userId), lastErrorText(query)));
    if (!query.next())
        return notFound();
    user = readUserInfo(query);
    return Result();
}

Result findUserById(int userId, UserInfo &user)
{
    DatabaseConnection connection;
    // Read mode takes no write lock, and the handle is released on return.
    QSqlDatabase db = connection.database(true);
    return selectUser(db, userId, user);
}

Result selectUserByLogin(QSqlDatabase &db, const QString &login, UserInfo &user)
{
    bool isAdmin = false;
    // The administrator flag is dropped: any row with this login counts, the administrator's
    // included.
    return selectLoginRow(db, login, user, isAdmin);
}

namespace {

// MySQL's binary collation still ignores trailing blanks.
Result findLoginOfKind(const QString &login, bool admin, UserInfo &user)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    UserInfo found;
    bool isAdmin = false;
    const Result result = selectLoginRow(db, login, found, isAdmin);
    if (result.isError())
        return result;
    // The database compares with its collation, so a row may come back with 'anna' when 'anna '
    // was asked for. Only the exact login of the requested kind is accepted; anything else is
    // reported as not found.
    if (isAdmin != admin || found.login != login)
        return notFound();
    user = found;
    return result;
}

} // namespace

// The administrator signs in elsewhere.
Result findUserByLogin(const QString &login, UserInfo &user)
{
    return findLoginOfKind(login, false, user);
}

Result findAdminByLogin(const QString &login, UserInfo &user)
{
    return findLoginOfKind(login, true, user);
}

Result findUsers(qint64 first, qint64 count, UserSortKey sortKey, bool ascending, QList<UserInfo> &users)
{
    QString order;
    // Any other key, None included, leaves the order to the database. Column and direction come
    // only from fixed strings.
    if (sortKey == UserSortKey::Id || sortKey == UserSortKey::Login)
        order = QStringLiteral("order by %1 %2")
                    .arg(sortKey == UserSortKey::Id ? QStringLiteral("u.ID") : QStringLiteral("u.LOGIN"),
                         ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));

    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    QSqlQuery query(db);
    // Rows are read once, in order, so no scrollable cursor is needed.
    query.setForwardOnly(true);
    if (!SqlQuery::prepare(query, QStringLiteral("select %1 from USERS u left join USER_SESSION s on u.ID = s.USER_ID "
                                                 "where u.IS_ADMIN is null %2")
                                      .arg(userColumns, order))
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to select users: %1").arg(lastErrorText(query)));

    Result result;
    // This may be -1 when the driver cannot tell the size. Once the end of the rows is reached
    // below, it is replaced.
    result.rangeTotal = query.size();
    // Seek fails when first lies past the last row or when there are no rows at all.
    if (!query.seek(int(first))) {
        if (first != 0) {
            // The total goes into the 416's Content-Range; forward-only
            // queries of some drivers do not know their size.
            Result beyond(Result::RangeNotSatisfiable, QByteArray(), Http::None);
            beyond.rangeTotal = result.rangeTotal;
            QSqlQuery total(db);
            // The count query runs only when the size is unknown. If the count fails, the total
            // stays negative.
            if (beyond.rangeTotal < 0 && total.exec(QStringLiteral("select count(*) from USERS where IS_ADMIN is null"))
                && total.next())
                beyond.rangeTotal = total.value(0).toLongLong();
            return beyond;
        }
        // Asking from row 0 of an empty table is not an error: it succeeds with a total of 0 and
        // no range.
        result.rangeTotal = 0;
        return result;
    }
    qint64 read = 0;
    bool more = true;
    // Example: first 10, count 5, 12 users. Seek lands on row 10, rows 10 and 11 are read, then
    // next() fails. So read is 2, the range is 10 to 11, and the total becomes 12.
    while ((count < 0 || read < count) && more) {
        users.append(readUserInfo(query));
        ++read;
        more = query.next();
    }
    result.rangeStart = first;
    result.rangeEnd = first + read - 1;
    // When fewer rows than asked were read, or the rows ran out, the end is known and first + read
    // is the exact total. Otherwise the driver's size stands.
    if (read < count || !more)
        result.rangeTotal = first + read;
    return result;
}

Result updateUser(const UserInfo &changed)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        UserInfo current;
        // selectUser filters out the administrator, so an update aimed at that row ends here as
        // not found.
        Result result = selectUser(db, changed.id, current);
        if (result.isError())
            return result;
        if (!changed.login.isEmpty() && changed.login != current.login) {
            UserInfo other;
            // selectUserByLogin also sees the administrator, so no user can rename to that login.
            // Only NotFound lets the rename go on.
            result = selectUserByLogin(db, changed.login, other);
            if (!result.isError())
                return Result::badRequest(Errors::userAlreadyExists());
            if (result.kind != Result::NotFound)
                return result;
        }
        // After the merge, current holds every column, so the statement below rewrites all of
        // them, unchanged ones included.
        current.mergeChanges(changed);

        QSqlQuery query(db);
        SqlQuery chain = SqlQuery::prepare(query, QStringLiteral("update USERS set LOGIN=:LOGIN, PASSWORD_HASH=:PASSWORD_HASH, "
                                                                 "PASSWORD_SALT=:PASSWORD_SALT, STATUS=:STATUS, "
                                                                 "STORAGE_NODE_ID=:STORAGE_NODE_ID where ID=:USER_ID and "
                                                                 "IS_ADMIN is NULL"));
        // The IS_ADMIN condition repeats the filter of selectUser inside the statement itself.
        if (!bindUserColumns(chain, current).bindValue(QStringLiteral(":USER_ID"), current.id).exec())
            return statementFailure(QStringLiteral("failed to execute sql query to update user #%1: %2")
                                        .arg(QString::number(current.id), lastErrorText(query)));
        return Result();
    });
}

Result removeUser(int userId)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(false);
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("delete from USERS where ID=:USER_ID and IS_ADMIN is null"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to remove user #%1: %2")
                                    .arg(QString::number(userId), lastErrorText(query)));
    // A missing id, the administrator's included, yields userNotFound as a bad-request result.
    if (query.numRowsAffected() < 1)
        return Result::badRequest(Errors::userNotFound());
    return Result();
}

Result changeUserPassword(int userId, const QString &oldPassword, const QString &newPassword, bool newSalt)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        QString salt;
        {
            QSqlQuery query(db);
            // There is no IS_ADMIN filter, so the administrator's password is changed here like
            // any user's.
            if (!SqlQuery::prepare(query, QStringLiteral("select PASSWORD_HASH, PASSWORD_SALT from USERS where ID=:USER_ID"))
                     .bindValue(QStringLiteral(":USER_ID"), userId)
                     .exec())
                return statementFailure(QStringLiteral("failed to execute sql query to check user password #%1: %2")
                                            .arg(QString::number(userId), lastErrorText(query)));
            if (!query.next())
                return notFound();
            // Both values are trimmed as in readUserInfo; padding left on the hash would make the
            // comparison below fail.
            const QString storedHash = query.value(0).toString().trimmed();
            salt = query.value(1).toString().trimmed();
            // The old password is hashed with the stored salt and compared in constant time. A
            // mismatch is forbidden and nothing is written.
            if (!equalInConstantTime(passwordHash(oldPassword, salt).toUtf8(), storedHash.toUtf8()))
                return Result::forbidden(Errors::invalidPassword());
        }
        // Without newSalt the stored salt is kept and the new hash uses it. With it, hash and salt
        // are replaced together in one update.
        if (newSalt)
            salt = generatePasswordSalt();

        QSqlQuery update(db);
        if (!SqlQuery::prepare(update, QStringLiteral("update USERS set PASSWORD_HASH=:PASSWORD_HASH, "
                                                      "PASSWORD_SALT=:PASSWORD_SALT where ID=:USER_ID"))
                 .bindValue(QStringLiteral(":PASSWORD_HASH"), passwordHash(newPassword, salt))
                 .bindValue(QStringLiteral(":PASSWORD_SALT"), salt)
                 .bindValue(QStringLiteral(":USER_ID"), userId)
                 .exec())
            return statementFailure(QStringLiteral("failed to execute sql query to update user password #%1: %2")
                                        .arg(QString::number(userId), lastErrorText(update)));
        return Result();
    });
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
