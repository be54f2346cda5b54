/*
 * Converts the render device description to and from JSON with fixed keys. fromJson returns a
 * default info unless the name, type and driver version keys are all present. The memory limits
 * fall back to -1 when they are not whole 32-bit numbers, and the render choice falls back to
 * false.
 */
#include "Query/RenderDeviceInfo.h"

#include "Json/JsonNumber.h"

namespace Nimbra {

namespace {

const QString nameKey = QStringLiteral("name");
const QString typeKey = QStringLiteral("type");
const QString driverVersionKey = QStringLiteral("driver_version");
const QString softLimitKey = QStringLiteral("soft_limit_memory");
const QString hardLimitKey = QStringLiteral("hard_limit_memory");
// The key is misspelt on the wire and must stay so.
const QString chosenKey = QStringLiteral("choosed_for_render");

// -1 (unknown) for anything but a whole 32-bit number.
qint64 memoryLimit(const QJsonValue &value)
{
    return jsonInteger<qint32>(value).value_or(-1);
}

} // namespace

QJsonObject RenderDeviceInfo::toJson() const
{
    return QJsonObject{
        {nameKey, name},
        {typeKey, type},
        {driverVersionKey, driverVersion},
        {softLimitKey, double(softMemoryLimit)},
        {hardLimitKey, double(hardMemoryLimit)},
        {chosenKey, chosenForRender},
    };
}

RenderDeviceInfo RenderDeviceInfo::fromJson(const QJsonObject &object)
{
    RenderDeviceInfo info;
    // If any of the three keys is missing, the result is an all-default info with an empty name. A
    // key that is present but not a string becomes an empty string through toString.
    if (!object.contains(nameKey) || !object.contains(typeKey) || !object.contains(driverVersionKey))
        return info;
    info.name = object.value(nameKey).toString();
    info.type = object.value(typeKey).toString();
    info.driverVersion = object.value(driverVersionKey).toString();
    info.softMemoryLimit = memoryLimit(object.value(softLimitKey));
    info.hardMemoryLimit = memoryLimit(object.value(hardLimitKey));
    // A missing or non-boolean value counts as not chosen.
    info.chosenForRender = object.value(chosenKey).toBool(false);
    return info;
}

} // namespace Nimbra
