/*
 * Reads permission entries from a JSON object; allows builds on flag by adding value lists.
 */
#include "User/RequestPermissions.h"

#include <QJsonArray>

namespace Nimbra {

bool RequestPermissions::flag(const QString &name, bool defaultValue) const
{
    const QJsonValue entry = m_entries.value(name);
    if (entry.isUndefined())
        return defaultValue;
    if (entry.isBool())
        return entry.toBool();
    // So 0, "" and {} all allow, and only null denies.
    return !entry.isNull();
}

bool RequestPermissions::allows(const QString &name, const QString &value) const
{
    const QJsonValue entry = m_entries.value(name);
    if (entry.isArray())
        return entry.toArray().contains(QJsonValue(value));
    // A missing entry allows every value here.
    return flag(name, true);
}

} // namespace Nimbra
