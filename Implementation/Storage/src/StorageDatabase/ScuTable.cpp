/*
 * Manages the SCU table, whose rows tie DICOM AE titles to users. Each user has a default title
 * marked IS_DEFAULT true, and the node's own title sits in the row whose USER_ID is null. Every
 * public function opens its own DatabaseConnection. Lookups use database(true), while changes run
 * in a transaction from beginTransaction(false) and end in committed, so any early return skips
 * the commit. checkScuAeTitle guards every title that is added, made default or renamed: it
 * refuses titles outside the AE repertoire and titles already present, except, when asked, the
 * caller's own.
 */
#include "StorageDatabase/ScuTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Errors/StorageErrors.h"
#include "Log/Log.h"

#include <QSqlQuery>

#include <initializer_list>

namespace Nimbra::Storage::Database {

namespace {

// One placeholder and its value for execute. The name includes the leading colon used in the
// statement.
struct Bind
{
    const char *name;
    QVariant value;
};

// Sets forward-only, prepares the statement, binds each pair in list order and runs it, returning
// false on any failure. The query keeps its result set, so callers read rows with next() and may
// reuse the same query for the next statement.
bool execute(QSqlQuery &query, const char *statement, std::initializer_list<Bind> binds)
{
    query.setForwardOnly(true);
    SqlQuery prepared = SqlQuery::prepare(query, QLatin1String(statement));
    for (const Bind &bind : binds)
        prepared.bindValue(QLatin1String(bind.name), bind.value);
    return prepared.exec();
}

// A failed commit becomes Control::databaseFailure, and success an empty Result.
Result committed(DatabaseConnection &connection)
{
    return connection.commit() ? Result() : Control::databaseFailure();
}

// The user's default title when the user has one.
Result isDefaultScu(QSqlDatabase &db, int userId, const QString &aeTitle, bool *isDefault)
{
    // *isDefault is set only when the select succeeds, and then is true exactly when a row is
    // returned.
    QSqlQuery query(db);
    if (!execute(query,
                 "select USER_ID from SCU where USER_ID=:USER_ID and AE_TITLE=:SCU and IS_DEFAULT = true",
                 {{":USER_ID", userId}, {":SCU", aeTitle}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to check default user #%1 SCU AE Title: %2")
                                   .arg(QString::number(userId), Control::lastErrorText(query)));
    *isDefault = query.next();
    return Result();
}

} // namespace

// Succeeds when no row has this title. When one does, allowOwn accepts it only if the row belongs
// to userId or, for a negative userId, if the owner is null (the node row). Otherwise the title is
// reported as already existing. For example, setNodeScu passes true and -1, so keeping the node's
// title passes while a title owned by any user is refused.
Result checkScuAeTitle(QSqlDatabase &db, const QString &aeTitle, bool allowOwn, int userId)
{
    // Titles reach the wire: only the DICOM AE repertoire passes.
    if (!Tessal::Dicom::isValidAeTitle(aeTitle))
        return Result::badRequest(invalidScuError());
    QSqlQuery query(db);
    if (!execute(query, "select USER_ID from SCU where AE_TITLE=:SCU", {{":SCU", aeTitle}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to check node SCU AE Title: %1").arg(Control::lastErrorText(query)));
    // Only the first matching row decides.
    if (!query.next())
        return Result();
    const QVariant owner = query.value(0);
    // A null owner reads as 0 through toInt(), so the explicit null checks keep the node row from
    // matching user 0 and a user row from matching a negative id.
    if (allowOwn && ((userId < 0 && owner.isNull()) || (!owner.isNull() && owner.toInt() == userId)))
        return Result();
    return Result::badRequest(scuAlreadyExisitsError());
}

// In one transaction it refuses an existing user id, checks the title, then inserts the user row
// and its default SCU row. A failure at any step returns before commit.
Result addUser(int userId, const QString &defaultAeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    QSqlQuery query(db);
    if (!execute(query, "select ID from STORAGE_USER where ID=:USER_ID", {{":USER_ID", userId}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to check user #%1: %2")
                                   .arg(QString::number(userId), Control::lastErrorText(query)));
    if (query.next())
        return Result::badRequest(Errors::userAlreadyExists());
    // allowOwn is false, so the title must not appear anywhere in SCU; the user id passed is then
    // unused.
    const Result check = checkScuAeTitle(db, defaultAeTitle, false, 0);
    if (check.isError())
        return check;
    if (!execute(query, "insert into STORAGE_USER(ID) values(:USER_ID)", {{":USER_ID", userId}}))
        return Control::statementFailure(QStringLiteral("failed to add user #%1: %2").arg(QString::number(userId), Control::lastErrorText(query)));
    // Reuses the query from the insert above, since execute prepares it again.
    if (!execute(query, "insert into SCU(USER_ID, AE_TITLE, IS_DEFAULT) values(:USER_ID, :SCU, true)",
                 {{":USER_ID", userId}, {":SCU", defaultAeTitle}}))
        return Control::statementFailure(QStringLiteral("failed to insert user #%1 SCU AE Title %2, error: %3")
                                   .arg(QString::number(userId), defaultAeTitle, Control::lastErrorText(query)));
    return committed(connection);
}

// Adds a non-default title for the user. IS_DEFAULT is not bound, so it takes the column's
// default, which removeUserScu and renameUserScu expect to be null.
Result addUserScu(int userId, const QString &aeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    const Result check = checkScuAeTitle(db, aeTitle, false, 0);
    if (check.isError())
        return check;
    QSqlQuery query(db);
    if (!execute(query, "insert into SCU(AE_TITLE, USER_ID) values(:SCU, :USER_ID)",
                 {{":SCU", aeTitle}, {":USER_ID", userId}}))
        return Control::statementFailure(QStringLiteral("failed to insert user #%1 SCU AE Title %2, error: %3")
                                   .arg(QString::number(userId), aeTitle, Control::lastErrorText(query)));
    return committed(connection);
}

// Success when the user has that title, and userScuNotFoundError otherwise.
Result hasUserScu(int userId, const QString &aeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    QSqlQuery query(db);
    if (!execute(query, "select AE_TITLE from SCU where USER_ID=:USER_ID and AE_TITLE=:SCU",
                 {{":USER_ID", userId}, {":SCU", aeTitle}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to check user #%1 SCU '%2': %3")
                                   .arg(QString::number(userId), aeTitle, Control::lastErrorText(query)));
    return query.next() ? Result() : Result::notFound(userScuNotFoundError());
}

// Looks up who owns a title. For the node row, the null USER_ID reads as 0, and a null IS_DEFAULT
// reads as false.
Result findScu(const QString &aeTitle, int *userId, bool *isDefault)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    QSqlQuery query(db);
    if (!execute(query, "select USER_ID, IS_DEFAULT from SCU where AE_TITLE=:SCU", {{":SCU", aeTitle}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to select SCU AE Title %1: %2")
                                   .arg(aeTitle, Control::lastErrorText(query)));
    if (!query.next())
        return Result::notFound(userScuNotFoundError());
    *userId = query.value(0).toInt();
    *isDefault = query.value(1).toBool();
    return Result();
}

// Returns the title of the user's row marked default.
Result userDefaultScu(int userId, QString *aeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    QSqlQuery query(db);
    if (!execute(query, "select AE_TITLE from SCU where USER_ID=:USER_ID and IS_DEFAULT = true",
                 {{":USER_ID", userId}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to select user #%1 default SCU AE Title: %2")
                                   .arg(QString::number(userId), Control::lastErrorText(query)));
    // A missing default is reported as an integrity error, since addUser always inserts one with
    // the user.
    if (!query.next())
        return Result::notFound(Errors::databaseIntegrityError(QStringLiteral("no user default scu record")));
    *aeTitle = query.value(0).toString();
    return Result();
}

// The node title is the row with a null USER_ID, and only the first such row is read.
Result nodeScu(QString *aeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    QSqlQuery query(db);
    if (!execute(query, "select AE_TITLE from SCU where USER_ID is NULL", {}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to select node SCU AE Title: %1").arg(Control::lastErrorText(query)));
    if (!query.next())
        return Result::notFound(nodeScuNotFoundError());
    *aeTitle = query.value(0).toString();
    return Result();
}

// Appends to the caller's list rather than clearing it, and the emptiness check below looks at the
// whole list. defaultAeTitle stays unchanged when no row is flagged default.
Result userScus(int userId, QStringList *aeTitles, QString *defaultAeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    QSqlQuery query(db);
    if (!execute(query, "select AE_TITLE, IS_DEFAULT from SCU s where USER_ID=:USER_ID", {{":USER_ID", userId}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to select user #%1 SCU AE Titles: %2")
                                   .arg(QString::number(userId), Control::lastErrorText(query)));
    while (query.next()) {
        const QString title = query.value(0).toString();
        aeTitles->append(title);
        if (query.value(1).toBool())
            *defaultAeTitle = title;
    }
    // No titles at all is logged as an error and returned as not found.
    if (aeTitles->isEmpty()) {
        Tessal::Log::error(QStringLiteral("empty user #%1 SCU AE Titles list").arg(userId));
        return Result::notFound(userScuNotFoundError());
    }
    return Result();
}

// Refuses the user's default title. Otherwise it deletes the row only where IS_DEFAULT is null, so
// a title the user does not have deletes nothing and still commits as success.
Result removeUserScu(int userId, const QString &aeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    bool isDefault = false;
    const Result check = isDefaultScu(db, userId, aeTitle, &isDefault);
    if (check.isError())
        return check;
    // Checked up front so the default gets its own error instead of a delete that silently matches
    // nothing.
    if (isDefault) {
        Tessal::Log::error(QStringLiteral("unable to remove default scu AE Title for user #%1: %2").arg(QString::number(userId), aeTitle));
        return Result::badRequest(unableToChangeDefaultScuError());
    }
    QSqlQuery query(db);
    if (!execute(query, "delete from SCU where AE_TITLE=:SCU and USER_ID=:USER_ID and IS_DEFAULT is null",
                 {{":SCU", aeTitle}, {":USER_ID", userId}}))
        return Control::statementFailure(QStringLiteral("failed to remove user #%1 SCU AE Title %2, error: %3")
                                   .arg(QString::number(userId), aeTitle, Control::lastErrorText(query)));
    return committed(connection);
}

Result setNodeScu(const QString &aeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    // allowOwn with -1 lets the node keep its current title. A title held by any user is refused.
    const Result check = checkScuAeTitle(db, aeTitle, true, -1);
    if (check.isError())
        return check;
    // Looked up rather than counted after the update: MySQL counts only
    // changed rows, and keeping the current title changes none.
    QSqlQuery query(db);
    if (!execute(query, "select AE_TITLE from SCU where USER_ID is NULL", {}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to select node SCU AE Title: %1")
                                   .arg(Control::lastErrorText(query)));
    // A missing node row is an integrity error; this function updates the row and never creates
    // it.
    if (!query.next())
        return Result::internalError(Errors::databaseIntegrityError(QStringLiteral("no node scu record")));
    if (!execute(query, "update SCU set AE_TITLE=:SCU where USER_ID is NULL", {{":SCU", aeTitle}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to update node SCU AE Title: %1")
                                   .arg(Control::lastErrorText(query)));
    return committed(connection);
}

// Reads the current default first. The title check is skipped when the title is unchanged, because
// checkScuAeTitle would find the user's own row and refuse it. The default row is then updated in
// place, or inserted when the user has none.
Result setUserDefaultScu(int userId, const QString &aeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    QSqlQuery current(db);
    if (!execute(current, "select USER_ID, AE_TITLE from SCU where USER_ID=:USER_ID and IS_DEFAULT = true",
                 {{":USER_ID", userId}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to check user #%1 default SCU AE Title: %2")
                                   .arg(QString::number(userId), Control::lastErrorText(current)));
    const bool hasDefault = current.next();
    // The first condition is tested first, so value(1) is read only when a row exists.
    if (!hasDefault || current.value(1).toString() != aeTitle) {
        const Result check = checkScuAeTitle(db, aeTitle, false, 0);
        if (check.isError())
            return check;
    }
    QSqlQuery query(db);
    if (hasDefault) {
        if (!execute(query, "update SCU set AE_TITLE=:SCU where USER_ID=:USER_ID and IS_DEFAULT = true",
                     {{":SCU", aeTitle}, {":USER_ID", userId}}))
            return Control::statementFailure(QStringLiteral("failed to update user #%1 default SCU AE Title: %2")
                                       .arg(QString::number(userId), Control::lastErrorText(query)));
    } else if (!execute(query, "insert into SCU(USER_ID, AE_TITLE, IS_DEFAULT) values(:USER_ID, :SCU, true)",
                        {{":USER_ID", userId}, {":SCU", aeTitle}})) {
        return Control::statementFailure(QStringLiteral("failed to insert user #%1 default SCU AE Title: %2")
                                   .arg(QString::number(userId), Control::lastErrorText(query)));
    }
    return committed(connection);
}

Result renameUserScu(int userId, const QString &oldAeTitle, const QString &newAeTitle)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    // One look at the old title tells whether it is the default and whether it
    // exists at all: MySQL counts only changed rows, so renaming a title to
    // itself would look like a missing row.
    QSqlQuery check(db);
    if (!execute(check, "select IS_DEFAULT from SCU where USER_ID=:USER_ID and AE_TITLE=:SCU",
                 {{":USER_ID", userId}, {":SCU", oldAeTitle}}))
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to check user #%1 default SCU AE Title: %2")
                                   .arg(QString::number(userId), Control::lastErrorText(check)));
    const bool exists = check.next();
    // A default title cannot be renamed here; setUserDefaultScu changes it instead.
    if (exists && check.value(0).toBool()) {
        Tessal::Log::error(
            QStringLiteral("unable to update default scu AE Title for user #%1: %2").arg(QString::number(userId), oldAeTitle));
        return Result::badRequest(unableToChangeDefaultScuError());
    }
    // An unchanged name skips the check, which would otherwise find the old row itself and refuse.
    if (oldAeTitle != newAeTitle) {
        const Result titleCheck = checkScuAeTitle(db, newAeTitle, false, 0);
        if (titleCheck.isError())
            return titleCheck;
    }
    // Because the title check runs first, an unusable new name is reported as a bad request even
    // when the old title does not exist.
    if (!exists)
        return Result::internalError(userScuNotFoundError());
    QSqlQuery query(db);
    // Repeats the non-default condition in the update itself, matching the rows removeUserScu may
    // delete.
    if (!execute(query,
                 "update SCU set AE_TITLE=:NEW_SCU where USER_ID=:USER_ID and AE_TITLE=:SCU and IS_DEFAULT is null",
                 {{":NEW_SCU", newAeTitle}, {":USER_ID", userId}, {":SCU", oldAeTitle}}))
        return Control::statementFailure(QStringLiteral("failed to update user #%1 SCU AE Title %2, error: %3")
                                   .arg(QString::number(userId), oldAeTitle, Control::lastErrorText(query)));
    // Renaming a title to itself still commits as success, as explained above.
    return committed(connection);
}

} // namespace Nimbra::Storage::Database
