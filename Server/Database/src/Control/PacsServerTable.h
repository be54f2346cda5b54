#pragma once

#include "Http/Result.h"
#include "Query/PacsServer.h"

#include <QList>
#include <QString>

class QSqlQuery;

namespace Nimbra {

namespace Control {

namespace Database {

// The administrator's PACS servers, common to all users. The table keeps no
// calling AE title.
Result addCommonPacsServer(const PacsServer &server);
Result updateCommonPacsServer(const QString &previousName, const PacsServer &server);
Result removeCommonPacsServer(const QString &name);
Result findCommonPacsServers(QList<PacsServer> &servers);
Result findPacsServerByName(const QString &name, PacsServer &server);
Result findPacsServerById(int id, PacsServer &server);
// Several servers may share a title; none is no error.
Result findPacsServerByAeTitle(const QString &aeTitle, QList<PacsServer> &servers);

void bindPacsServer(QSqlQuery &query, const PacsServer &server);
PacsServer readPacsServer(const QSqlQuery &query);

} // namespace Database

} // namespace Control

} // namespace Nimbra
