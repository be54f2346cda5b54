#pragma once

#include "Session/Session.h"

namespace Nimbra {
namespace Control {

// A session of an account: the account's own data are governed by the
// account's features, other users' data by what the session registered.
class BaseUserSession : public Session
{
public:
    BaseUserSession(qint64 id, int userId, const SessionParams &params,
                    const std::shared_ptr<SessionFeatures> &features);

    int userId() const override { return m_userId; }
    void registerDataSource(int userId, const QString &type, const DataSource &source,
                            const std::shared_ptr<SessionFeatures> &features) override;
    std::shared_ptr<SessionFeatures> dataSourceFeatures(int userId, const QString &type,
                                                        const DataSource &source) const override;

    std::shared_ptr<SessionFeatures> features() const { return m_features; }

private:
    bool isOwnData(int userId) const { return userId == m_userId || userId <= 0; }

    const int m_userId;
    const std::shared_ptr<SessionFeatures> m_features;
};

} // namespace Control
} // namespace Nimbra
