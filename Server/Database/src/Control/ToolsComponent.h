#pragma once

#include "Database/Version.h"

#include <QJsonObject>
#include <QString>

namespace Nimbra {

namespace Control {

// The built-in tools file.
QString builtInToolsFilePath();
constexpr int toolsComponentMajor = 2;
constexpr int toolsComponentMinor = 11;
constexpr int toolsComponentPatch = 0;
constexpr int toolsComponentRevision = 255;

// Reads the tools file; a path starting with ":/" names a built-in resource.
bool readToolsFile(const QString &path, QJsonObject &tools);

// Makes the control database's TOOLS component follow the tools file: the
// tables are filled when the database is created, compared at every start
// and brought in line by the database update. Each use reads the file anew.
void registerToolsComponent(const QString &toolsFilePath, const Version &version);
void registerToolsComponent(const QString &toolsFilePath);

} // namespace Control

} // namespace Nimbra
