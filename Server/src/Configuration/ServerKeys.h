#pragma once

#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace Nimbra {

// Reads the HTTP server, session, limit, login, study link and database keys
// of one configuration file, and hands "logging", the node access keys and
// the document rules to their readers. False, after logging why, when a key
// makes the configuration unusable; settings stored before it keep their
// new values.
bool readServerKeys(const QJsonObject &configuration, const QDir &configurationFolder);

} // namespace Nimbra
