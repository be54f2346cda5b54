#pragma once

#include "Log/Log.h"

#include <QString>

namespace Tessal {
namespace Dicom {

// Log lines of the DICOM layer name the source (relative to the project,
// without its extension) and line they come from; callers pass __FILE__.
inline QString logSource(const char *file)
{
    QString path = QString::fromUtf8(file);
    const int root = path.lastIndexOf(QLatin1String("lib/src/"));
    if (root > 0)
        path = path.mid(root);
    const int extension = path.lastIndexOf(QLatin1Char('.'));
    if (extension > path.lastIndexOf(QLatin1Char('/')))
        path.truncate(extension);
    return path;
}

inline void logError(const char *source, int line, const QString &message)
{
    Tessal::Log::error(QStringLiteral("%1:%2 %3").arg(logSource(source)).arg(line).arg(message));
}

inline void logWarning(const char *source, int line, const QString &message)
{
    Tessal::Log::warning(QStringLiteral("%1:%2 %3").arg(logSource(source)).arg(line).arg(message));
}

inline void logDebug(const char *source, int line, const QString &message)
{
    Tessal::Log::debug(QStringLiteral("%1:%2 %3").arg(logSource(source)).arg(line).arg(message));
}

} // namespace Dicom
} // namespace Tessal
