/*
 * Declares the feature set of an account session. It holds the user's id and name, which are fixed
 * at construction. It leaves the study-list and viewer JSON to subclasses, and writeFeatures
 * places these under "study-list" and "viewer".
 */
#pragma once

#include "Session/SessionFeatures.h"

#include <QString>

namespace Nimbra {
namespace Control {

// Features of a session that belongs to an account.
class BaseUserSessionFeatures : public SessionFeatures
{
public:
    BaseUserSessionFeatures(int userId, const QString &userName) : m_userId(userId), m_userName(userName) {}

    void writeFeatures(QJsonObject &features) const override;
    Result writeSessionInfo(const std::shared_ptr<Session> &session, QJsonObject &reply,
                            HttpRequestController *controller) const override;
    // An empty object, so the storage-node session is created with an empty JSON body.
    QJsonObject storageSessionParameters() const override { return QJsonObject(); }

    // Both subclass hooks are called each time features are written.
    virtual QJsonObject studyListFeatures() const = 0;
    virtual QJsonObject viewerFeatures() const = 0;

    int userId() const { return m_userId; }
    QString userName() const { return m_userName; }

private:
    const int m_userId;
    const QString m_userName;
};

} // namespace Control
} // namespace Nimbra
