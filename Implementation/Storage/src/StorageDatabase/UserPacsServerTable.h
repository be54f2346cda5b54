#pragma once

#include "Http/Result.h"
#include "Query/PacsServer.h"

#include <QString>
#include <QVector>

class QSqlQuery;

// A storage user's own PACS servers; each names one of the user's SCU titles
// as its calling title.
namespace Nimbra::Storage::Database {

Result addUserPacsServer(int userId, const PacsServer &server);
Result updateUserPacsServer(int userId, const QString &previousName, const PacsServer &server);
Result removeUserPacsServer(int userId, const QString &name);
Result findUserPacsServer(int userId, const QString &name, PacsServer *server);
// Appends the user's servers ordered by name.
Result userPacsServers(int userId, QVector<PacsServer> *servers);
// The servers of every user with this pair of titles; userId receives the
// owner of the last one read, -1 for none.
Result findPacsServers(const QString &scuAeTitle, const QString &scpAeTitle, QVector<PacsServer> *servers,
                       int *userId);

PacsServer readPacsServer(const QSqlQuery &query);
void bindPacsServer(QSqlQuery &query, const PacsServer &server);

} // namespace Nimbra::Storage::Database
