#pragma once

#include "Http/Result.h"

#include <QList>
#include <QPair>
#include <QString>

namespace Nimbra {

namespace Control {

using UserSetting = QPair<QString, QString>;

// Names from this length on are refused by the callers.
int maxUserSettingsNameLength();

namespace Database {

// Names are case-insensitive. With the group flag a name is a literal prefix.
Result userSettings(int userId, const QString &name, bool group, QList<UserSetting> &settings);
Result removeUserSettings(int userId, const QString &name, bool group, int &removed);
// Replaces every named setting, all or none.
Result setUserSettings(int userId, const QList<UserSetting> &settings);

} // namespace Database

} // namespace Control

} // namespace Nimbra
