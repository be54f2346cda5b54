#pragma once

#include <QHash>
#include <QString>

namespace Nimbra {

// Hands out small integer codes for the names of one telemetry vocabulary.
// Names are registered during static initialisation only and read without a
// lock afterwards.
class TelemetryNameRegistry
{
public:
    // Throws std::runtime_error for a name registered already.
    int registerName(const char *name);
    // Throws std::logic_error for a code nobody registered.
    QString nameOf(int code) const;

private:
    int m_nextCode = 0;
    QHash<QString, int> m_byName;
    QHash<int, QString> m_byCode;
};

TelemetryNameRegistry &telemetryEventNames();
TelemetryNameRegistry &telemetryParameterNames();
TelemetryNameRegistry &telemetryContextKinds();

int registerTelemetryEvent(const char *name);
int registerTelemetryParameter(const char *name);
int registerTelemetryContextKind(const char *name);

} // namespace Nimbra
