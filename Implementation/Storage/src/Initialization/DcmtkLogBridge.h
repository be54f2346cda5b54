#pragma once

#include <QString>

namespace Nimbra::Storage {

// Routes DCMTK's own log into the program log: the root logger loses every
// appender (DCMTK's console output too) and, for a known level word
// ("fatal", "error", "warn"/"warning", "info", "debug", "trace", "all", any
// case), gets the bridge at that level. Any other word leaves DCMTK silent.
void installDcmtkLogBridge(const QString &levelWord);
// Takes every appender off DCMTK's root logger.
void removeDcmtkLogBridge();

// DCMTK's level for a level word; 60000 (off) for an unknown word.
int dcmtkLogLevelValue(const QString &levelWord);

} // namespace Nimbra::Storage
