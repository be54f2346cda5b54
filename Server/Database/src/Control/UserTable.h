#pragma once

#include "Control/UserInfo.h"
#include "Http/Result.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

namespace Nimbra {

namespace Control {

namespace Database {

enum class UserSortKey : int {
    None = 0,
    Id = 1,
    Login = 2,
};

// Every operation but those taking a connection uses a pooled connection of
// its own. The administrator's row is invisible to all of them except
// selectUserByLogin and changeUserPassword.
Result createUser(UserInfo &user);
Result findUserById(int userId, UserInfo &user);
Result selectUser(QSqlDatabase &db, int userId, UserInfo &user);
// Sees every row, the administrator's too: a login taken by anybody is taken.
Result selectUserByLogin(QSqlDatabase &db, const QString &login, UserInfo &user);
// A login as a user signs in with it: only users, matched byte for byte.
Result findUserByLogin(const QString &login, UserInfo &user);
// The administrator's row, matched byte for byte; users are not found.
Result findAdminByLogin(const QString &login, UserInfo &user);
// A negative count reads to the end. The range fields tell what was read.
Result findUsers(qint64 first, qint64 count, UserSortKey sortKey, bool ascending, QList<UserInfo> &users);
Result updateUser(const UserInfo &changed);
Result removeUser(int userId);
Result changeUserPassword(int userId, const QString &oldPassword, const QString &newPassword, bool newSalt);

UserInfo readUserInfo(const QSqlQuery &query);

} // namespace Database

} // namespace Control

} // namespace Nimbra
