#pragma once

#include "Settings/ConfigurationPath.h"

#include <QDir>
#include <QJsonObject>
#include <QString>

namespace Nimbra {

// Reads the configuration file and everything it includes, then checks that
// the server can run with it. Logs why when it cannot.
bool readConfiguration(const QString &path);

// One file with its includes: the includes first, so the file's own keys
// win over theirs.
bool readConfigurationFile(const QString &path);

// Reads the files named by "include", resolved against the including file's
// folder. A file that is still being read further up refuses the include.
bool readIncludes(const QJsonObject &configuration, const QDir &configurationFolder);

// A database and a storage root are both configured.
bool isConfigurationValid();

} // namespace Nimbra
