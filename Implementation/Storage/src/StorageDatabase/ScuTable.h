#pragma once

#include "Http/Result.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Storage users and the calling AE titles of the users and of the node.
// Writers run in one write transaction on a pooled connection of their own;
// an error leaves the tables unchanged.
namespace Nimbra::Storage::Database {

// Whether the title may be given to a row, on the caller's transaction. With
// allowOwn, the title may already be the user's (userId < 0: the node's).
Result checkScuAeTitle(QSqlDatabase &db, const QString &aeTitle, bool allowOwn, int userId);

Result addUser(int userId, const QString &defaultAeTitle);
Result addUserScu(int userId, const QString &aeTitle);
Result hasUserScu(int userId, const QString &aeTitle);
// The node's own title reads as user 0.
Result findScu(const QString &aeTitle, int *userId, bool *isDefault);
Result userDefaultScu(int userId, QString *aeTitle);
Result nodeScu(QString *aeTitle);
// Appends every title of the user; defaultAeTitle receives the default one.
Result userScus(int userId, QStringList *aeTitles, QString *defaultAeTitle);
Result removeUserScu(int userId, const QString &aeTitle);
Result setNodeScu(const QString &aeTitle);
Result setUserDefaultScu(int userId, const QString &aeTitle);
Result renameUserScu(int userId, const QString &oldAeTitle, const QString &newAeTitle);

} // namespace Nimbra::Storage::Database
