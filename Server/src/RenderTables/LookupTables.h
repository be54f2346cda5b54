#pragma once

#include <QString>

namespace Nimbra {

// Creates the process-wide render table registry and fills it from the
// built-ins and the render configuration file. A failed read is logged and
// leaves the built-ins; the server starts all the same.
void loadLookupTables(const QString &renderConfigFilePath);
// Frees the registry at stop.
void releaseLookupTables();

} // namespace Nimbra
