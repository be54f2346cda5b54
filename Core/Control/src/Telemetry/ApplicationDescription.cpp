/*
 * Gathers what the start telemetry tells about this program and its host: type, version, node
 * counts, time zone, kernel, processor, database, a summary of command-line options and how it is
 * installed. Optional values are only inserted when they are non-empty or positive, and the option
 * summary hides every value but those of a fixed list.
 */
#include "Telemetry/ApplicationDescription.h"

#include "Database/DatabaseSettings.h"
#include "Platform/CpuFeatures.h"
#include "Telemetry/TelemetryNames.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QSysInfo>
#include <QTimeZone>

namespace Nimbra {

namespace {

// Only these options show their values in the summary; any other option with a value shows "(...)"
// instead.
const QStringList shownOptions = {QStringLiteral("log-level"),   QStringLiteral("max-thread-pool-threads"),
                                  QStringLiteral("suggested-db-version"), QStringLiteral("device"),
                                  QStringLiteral("render-bandwidth"), QStringLiteral("jpeg-encoder-max-simd-bits"),
                                  QStringLiteral("C"),           QStringLiteral("cmd")};

// An unlisted database type yields an empty name, which leaves dbType out of the values.
QString databaseTypeName(DatabaseType type)
{
    switch (type) {
    case DatabaseType::PostgreSql:
        return QStringLiteral("postgres");
    case DatabaseType::MySql:
        return QStringLiteral("mysql");
    case DatabaseType::Sqlite:
        return QStringLiteral("sqlite");
    default:
        return QString();
    }
}

} // namespace

TelemetryValues telemetryApplicationStartedValues(const QString &applicationType, const QString &applicationVersion,
                                                  const QString &programPath, const QCommandLineParser &parser,
                                                  qint32 renderNodeCount, qint32 storageNodeCount)
{
    TelemetryValues values;
    values.insert(TelemetryParameters::applicationType, applicationType);
    values.insert(TelemetryParameters::applicationVersion, applicationVersion);
    if (renderNodeCount > 0)
        values.insert(TelemetryParameters::renderNodeCount, renderNodeCount);
    if (storageNodeCount > 0)
        values.insert(TelemetryParameters::storageNodeCount, storageNodeCount);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    values.insert(TelemetryParameters::timeZoneName, QString::fromUtf8(zone.id()));
    // The standard offset leaves any daylight saving shift out.
    values.insert(TelemetryParameters::timeZoneSecondsOffset, zone.standardTimeOffset(QDateTime::currentDateTimeUtc()));
    values.insert(TelemetryParameters::osName, telemetryOsName());
    values.insert(TelemetryParameters::cpuName, Tessal::Platform::processorName());
    const QString database = databaseTypeName(Configuration::databaseSettings().type());
    if (!database.isEmpty())
        values.insert(TelemetryParameters::dbType, database);
    const QString summary = telemetryOptionSummary(parser);
    if (!summary.isEmpty())
        values.insert(TelemetryParameters::args, summary);
    const QString install = telemetryInstallType(programPath);
    if (!install.isEmpty())
        values.insert(TelemetryParameters::installType, install);
    return values;
}

QString telemetryOsName()
{
    return QStringLiteral("Linux v") + QSysInfo::kernelVersion();
}

// Example: log-level "debug", config "/a.ini" and a flag verbose, in parser order, give
// "log-level(debug);config(...);verbose"; positional "x" adds "|positional: x". Options without a
// value show only their name.
QString telemetryOptionSummary(const QCommandLineParser &parser)
{
    QStringList options;
    for (const QString &name : parser.optionNames()) {
        const QString value = parser.value(name);
        if (value.isEmpty())
            options.append(name);
        else if (shownOptions.contains(name))
            options.append(QStringLiteral("%1(%2)").arg(name, value));
        else
            options.append(name + QStringLiteral("(...)"));
    }
    QStringList parts{options.join(QLatin1Char(';'))};
    if (!parser.positionalArguments().isEmpty())
        parts.append(QStringLiteral("positional: ") + parser.positionalArguments().join(QLatin1Char(';')));
    if (!parser.unknownOptionNames().isEmpty())
        parts.append(QStringLiteral("unknown: ") + parser.unknownOptionNames().join(QLatin1Char(';')));
    // With no options, positional arguments or unknown options the summary is empty, so args is
    // left out.
    if (parts.size() == 1 && parts.first().isEmpty())
        return QString();
    return parts.join(QLatin1Char('|'));
}

QString telemetryInstallType(const QString &programPath)
{
    if (programPath.isEmpty())
        return QString();
    // cleanPath resolves "..", so "/usr/../home/u/x" is judged as "/home/u/x".
    const QString path = QDir::cleanPath(programPath);
    const QString home = QDir::homePath();
    // A home of "" or "/" is skipped, since "/" would match every path; any path under "/home/"
    // counts as for_user too. Example: "/home/u/bin/x" gives for_user, "/opt/a/x" gives for_all
    // and "/srv/x" gives an empty string.
    if ((!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        || path.startsWith(QLatin1String("/home/")))
        return QStringLiteral("for_user");
    if (path.startsWith(QLatin1String("/usr/")) || path.startsWith(QLatin1String("/opt/")))
        return QStringLiteral("for_all");
    return QString();
}

} // namespace Nimbra
