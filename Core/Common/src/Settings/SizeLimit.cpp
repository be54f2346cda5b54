/*
 * Reads a size limit from one configuration key: a JSON number gives a byte count, and the string
 * "unlimited" gives -1. Any other value or type is logged and refused, leaving out unchanged.
 */
#include "Settings/SizeLimit.h"

#include "Json/JsonNumber.h"
#include "Log/Log.h"

#include <QJsonValue>

namespace Nimbra {

bool readSizeLimit(const QJsonObject &configuration, const QString &key, qint64 &out)
{
    const QJsonValue value = configuration.value(key);
    if (value.isDouble()) {
        // Fractions are truncated. When jsonInteger yields no value, the number is logged with 17
        // significant digits so the exact value read shows.
        if (const std::optional<qint64> bytes = jsonInteger<qint64>(value, JsonFraction::Truncate)) {
            out = *bytes;
            return true;
        }
        Tessal::Log::error(QStringLiteral("invalid '%1' value: '%2'")
                               .arg(key, QString::number(value.toDouble(), 'g', 17)));
        return false;
    }
    if (value.isString()) {
        if (value.toString() == QLatin1String("unlimited")) {
            out = -1;
            return true;
        }
        Tessal::Log::error(QStringLiteral("invalid '%1' value: '%2'").arg(key, value.toString()));
        return false;
    }
    Tessal::Log::error(QStringLiteral("invalid '%1' value type").arg(key));
    return false;
}

} // namespace Nimbra
