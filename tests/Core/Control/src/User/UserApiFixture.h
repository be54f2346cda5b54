#pragma once

#include "Control/ControlFixture.h"

#include "../Session/SessionFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The login road of the control role with stand-ins for the other roles:
// settings, login throttle, session managers, journal and stand-ins. The
// caller registers the routes once its own stand-ins are in.
void startLoginRoad();
void stopLoginRoad();

// The user API on a real control database: the role stand-ins answer the
// node-side session requests, and a scripted storage role the user API's
// own storage requests.
class UserApiTest : public ControlTableTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A session of each kind; the id and key go into the query.
    QString loginUser(const QString &login = QStringLiteral("user"), const QString &password = QStringLiteral("ravo"));
    QString loginDemo();
    QString loginLink(const QString &linkQuery, QJsonObject *reply = nullptr);

    ControlAnswer request(int method, const QString &session, const QString &path, const QByteArray &body = {},
                          const QByteArray &headers = {});
    ControlAnswer post(const QString &session, const QString &path, const QJsonObject &body);

    // A link of the user's for a study of that uid; its reply of queries.
    QJsonObject createLink(const QString &session, const QJsonObject &params, const QJsonObject &study);
    // The storage role's study JSON of CT_small.
    static QJsonObject ctSmallStudy();
};

// Replies of the storage role's paths that the user API calls; every call is
// recorded with its query and body.
namespace ScriptedStorage {

void install();
void reply(const QString &path, int status, const QByteArray &body);
QStringList bodies(const QString &path);
QStringList queries(const QString &path);

} // namespace ScriptedStorage
