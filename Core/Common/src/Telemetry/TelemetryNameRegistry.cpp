/*
 * Gives each telemetry name a sequential code within one of three registries (events, parameters,
 * context kinds) and maps codes back to names. The register functions return the new code for
 * callers to keep, and nameOf later turns a stored code back into the name that is sent. Each
 * registry is a function-local static, created on first use.
 */
#include "Telemetry/TelemetryNameRegistry.h"

#include <stdexcept>

namespace Nimbra {

int TelemetryNameRegistry::registerName(const char *name)
{
    // A refused name still uses up its code.
    const int code = m_nextCode++;
    const QString text = QString::fromLatin1(name);
    // The duplicate check throws before anything is inserted, so the first name registered keeps
    // its code.
    if (m_byName.contains(text))
        throw std::runtime_error("event name should be unique");
    if (m_byCode.contains(code))
        throw std::runtime_error("code duplicated, too many enums");
    m_byCode.insert(code, text);
    m_byName.insert(text, code);
    return code;
}

QString TelemetryNameRegistry::nameOf(int code) const
{
    const auto found = m_byCode.constFind(code);
    // Each registry numbers from 0, so a code from one registry can name something unrelated in
    // another. A code never handed out, such as the default -1, throws.
    if (found == m_byCode.cend())
        throw std::logic_error("unknown item code, or using before register or after destroy");
    return *found;
}

TelemetryNameRegistry &telemetryEventNames()
{
    static TelemetryNameRegistry registry;
    return registry;
}

TelemetryNameRegistry &telemetryParameterNames()
{
    static TelemetryNameRegistry registry;
    return registry;
}

TelemetryNameRegistry &telemetryContextKinds()
{
    static TelemetryNameRegistry registry;
    return registry;
}

int registerTelemetryEvent(const char *name)
{
    return telemetryEventNames().registerName(name);
}

int registerTelemetryParameter(const char *name)
{
    return telemetryParameterNames().registerName(name);
}

int registerTelemetryContextKind(const char *name)
{
    return telemetryContextKinds().registerName(name);
}

} // namespace Nimbra
