#pragma once

#include "Settings/ConfigurationPath.h"
#include "Startup/ServerPart.h"

#include <QDir>
#include <QJsonObject>
#include <QString>

namespace Nimbra {

// Reads the configuration file and everything it includes, the server's own
// keys and each part's, then checks that the server can run with it. Logs
// why when it cannot. Without a list, the parts of this server read theirs.
bool readConfiguration(const QString &path, const ServerPartList &parts);
bool readConfiguration(const QString &path);

// One file with its includes: the includes first, so the file's own keys
// win over theirs.
bool readConfigurationFile(const QString &path, const ServerPartList &parts);
bool readConfigurationFile(const QString &path);

// Every part has what it needs to start.
bool isConfigurationValid(const ServerPartList &parts);

} // namespace Nimbra
