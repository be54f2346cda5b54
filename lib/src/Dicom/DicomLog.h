#pragma once

#include "Log/Log.h"

#include <QString>

namespace Tessal {
namespace Dicom {

// Errors of the DICOM layer name the source file (relative to the project)
// and line they come from.
inline void logError(const char *source, int line, const QString &message)
{
    QString path = QString::fromUtf8(source);
    const int root = path.lastIndexOf(QLatin1String("lib/src/"));
    if (root > 0)
        path = path.mid(root);
    Tessal::Log::error(QStringLiteral("%1:%2 %3").arg(path).arg(line).arg(message));
}

inline void logWarning(const char *source, int line, const QString &message)
{
    QString path = QString::fromUtf8(source);
    const int root = path.lastIndexOf(QLatin1String("lib/src/"));
    if (root > 0)
        path = path.mid(root);
    Tessal::Log::warning(QStringLiteral("%1:%2 %3").arg(path).arg(line).arg(message));
}

} // namespace Dicom
} // namespace Tessal
