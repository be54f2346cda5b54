/*
 * Keeps per-user name and data settings in USER_SETTINGS. Names are lowercased on every read,
 * delete and write, so case does not matter. Reads and deletes match either one exact name or, in
 * group mode, every name that starts with a prefix. The two helpers build the condition and its
 * bound value, and must be called with the same mode. Writes replace the listed names by deleting
 * and reinserting them inside one write transaction.
 */
#include "Control/UserSettingsTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/SqlQuery.h"
#include "Database/SqlText.h"
#include "Database/WriteTransaction.h"
#include "Log/Log.h"

#include <QSqlQuery>
#include <QVariant>

namespace Nimbra {

namespace Control {

int maxUserSettingsNameLength()
{
    return 512;
}

namespace Database {

namespace {

QString nameCondition(bool group)
{
    // In either mode the caller binds the value as :NAME.
    return group ? sqlLikeCondition(QStringLiteral("NAME")) : QStringLiteral("NAME = :NAME");
}

QString nameValue(const QString &name, bool group)
{
    const QString lower = name.toLower();
    // Example: the name 'Theme' gives 'theme' for an exact match. In group mode it gives the
    // escaped form of 'theme' followed by %, so 'theme' and 'theme.color' both match.
    return group ? sqlLikeEscape(lower, false) + QLatin1Char('%') : lower;
}

} // namespace

Result userSettings(int userId, const QString &name, bool group, QList<UserSetting> &settings)
{
    DatabaseConnection connection;
    // Read mode takes no write lock. Found rows are appended after whatever the list already
    // holds.
    QSqlQuery query(connection.database(true));
    const QString value = nameValue(name, group);
    if (!SqlQuery::prepare(query, QStringLiteral("select NAME, DATA from USER_SETTINGS where USER_ID=:USER_ID and ")
                                      + nameCondition(group))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":NAME"), value)
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute query get user settings '%1': %2").arg(value, lastErrorText(query)));
    while (query.next())
        settings.append({query.value(0).toString(), query.value(1).toString()});
    return Result();
}

Result removeUserSettings(int userId, const QString &name, bool group, int &removed)
{
    // Stays -1 when the statement fails. On success it is the number of deleted rows, 0 when
    // nothing matched.
    removed = -1;
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    const QString value = nameValue(name, group);
    if (!SqlQuery::prepare(query, QStringLiteral("delete from USER_SETTINGS where USER_ID=:USER_ID and ")
                                      + nameCondition(group))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":NAME"), value)
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute query delete user settings '%1': %2").arg(value, lastErrorText(query)));
    removed = query.numRowsAffected();
    return Result();
}

Result setUserSettings(int userId, const QList<UserSetting> &settings)
{
    // With nothing to replace, this returns success without opening a connection or transaction.
    if (settings.isEmpty())
        return Result();
    QVariantList names;
    QVariantList data;
    for (const UserSetting &setting : settings) {
        names.append(setting.first.toLower());
        data.append(setting.second);
    }
    // The id is a number, so it is written into the statement text; only names and data are bound.
    const QString user = QString::number(userId);
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        QSqlQuery remove(db);
        SqlQuery removal = SqlQuery::prepare(
            remove, QStringLiteral("delete from USER_SETTINGS where USER_ID = %1 and NAME = :NAME").arg(user));
        if (removal.failed())
            return statementFailure(
                QStringLiteral("sql user(%1) delete settings prepare failed: %2").arg(user, lastErrorText(remove)));
        // The batch runs the delete once per listed name, so any existing row with that name is
        // gone before the insert below.
        if (!removal.bindValues(QStringLiteral(":NAME"), names).execBatch())
            return statementFailure(
                QStringLiteral("sql user(%1) delete settings failed: %2").arg(user, lastErrorText(remove)));

        QSqlQuery insert(db);
        SqlQuery insertion = SqlQuery::prepare(
            insert, QStringLiteral("insert into USER_SETTINGS (USER_ID, NAME, DATA) values (%1, :NAME, :DATA)").arg(user));
        if (insertion.failed())
            return statementFailure(
                QStringLiteral("sql user(%1) insert settings prepare failed: %2").arg(user, lastErrorText(insert)));
        // Names and data are parallel lists filled in one loop, so the n-th name pairs with the
        // n-th data value.
        if (!insertion.bindValues(QStringLiteral(":NAME"), names).bindValues(QStringLiteral(":DATA"), data).execBatch())
            return statementFailure(
                QStringLiteral("sql user(%1) insert settings failed: %2").arg(user, lastErrorText(insert)));
        return Result();
    });
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
