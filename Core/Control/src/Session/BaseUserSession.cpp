/*
 * Gives an account's session its own rules for data access. Data owned by the account, meaning its
 * own user id or any id of zero or below, is always governed by the account's feature set. Data of
 * other users falls back to the base Session's registration and lookup.
 */
#include "Session/BaseUserSession.h"

namespace Nimbra {
namespace Control {

BaseUserSession::BaseUserSession(qint64 id, int userId, const SessionParams &params,
                                 const std::shared_ptr<SessionFeatures> &features)
    : Session(id, params)
    , m_userId(userId)
    , m_features(features)
{
}

void BaseUserSession::registerDataSource(int userId, const QString &type, const DataSource &source,
                                         const std::shared_ptr<SessionFeatures> &features)
{
    // For example, with user 7, registering data for user 0 or user 7 is ignored, because the
    // account's own features already cover it.
    if (!isOwnData(userId))
        Session::registerDataSource(userId, type, source, features);
}

std::shared_ptr<SessionFeatures> BaseUserSession::dataSourceFeatures(int userId, const QString &type,
                                                                     const DataSource &source) const
{
    // The registered features for other users' data are never consulted for own data.
    if (isOwnData(userId))
        return m_features;
    return Session::dataSourceFeatures(userId, type, source);
}

} // namespace Control
} // namespace Nimbra
