#pragma once

#include "Telemetry/TelemetryEvent.h"

#include <QString>

class QCommandLineParser;

namespace Nimbra {

// What the start events tell about this program and where it runs. Node
// counts of 0 or less are left out.
TelemetryValues telemetryApplicationStartedValues(const QString &applicationType, const QString &applicationVersion,
                                                  const QString &programPath, const QCommandLineParser &parser,
                                                  qint32 renderNodeCount, qint32 storageNodeCount);
// "Linux v" and the kernel release.
QString telemetryOsName();
// The options found, with the values of a few harmless ones shown and every
// other value hidden; then the positional arguments and unknown options.
QString telemetryOptionSummary(const QCommandLineParser &parser);
// "for_user" under a home folder, "for_all" under /usr or /opt, else empty.
QString telemetryInstallType(const QString &programPath);

} // namespace Nimbra
