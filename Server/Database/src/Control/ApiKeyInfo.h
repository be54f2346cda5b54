#pragma once

#include <QJsonObject>
#include <QString>

class QSqlQuery;

namespace Nimbra {

namespace Control {

// One key of the external API. Keys are kept in clear: the administrator's
// list shows them.
struct ApiKeyInfo
{
    int id = -1;
    QString key;
    // -1: the key acts for no user.
    int userId = -1;
    QString description;

    static ApiKeyInfo fromJson(const QJsonObject &object);
    static ApiKeyInfo fromSqlRecord(const QSqlQuery &query);
    QJsonObject toJson() const;
};

} // namespace Control

} // namespace Nimbra
