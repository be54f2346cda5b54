#pragma once

#include <QJsonObject>
#include <QString>

namespace Nimbra {

// The permissions a study view link is created under: none for a user's own
// request, an API key's grant for the external API.
class RequestPermissions
{
public:
    RequestPermissions() = default;
    RequestPermissions(int userId, const QJsonObject &entries) : m_userId(userId), m_entries(entries) {}

    int userId() const { return m_userId; }
    // A missing entry gives the default; a boolean its value; anything else
    // but null allows.
    bool flag(const QString &name, bool defaultValue) const;
    // An array entry allows exactly the strings it lists.
    bool allows(const QString &name, const QString &value) const;

private:
    int m_userId = -1;
    QJsonObject m_entries;
};

} // namespace Nimbra
