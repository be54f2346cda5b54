#pragma once

#include <QDir>
#include <QJsonObject>
#include <QString>

namespace Nimbra {

namespace Configuration {

// Turns a path written in a configuration file into the path to use: "~/"
// stands for the home folder, a relative path belongs to the folder of the
// file that holds it, and an existing file reached that way gets its
// canonical form. Reports through exists whether the file is there.
QString resolveConfigurationPath(const QString &path, const QDir &configurationFolder,
                                 bool *exists = nullptr);

inline QString resolvePath(const QString &path, const QDir &configurationFolder,
                           bool *exists = nullptr)
{
    return resolveConfigurationPath(path, configurationFolder, exists);
}

} // namespace Configuration

// Stores the resolved path of a non-empty string key in target. A missing
// file under mustExist is only logged: the path is kept all the same.
bool readConfigurationPath(const QJsonObject &object, const QString &key,
                           const QDir &configurationFolder, QString &target, bool mustExist);

} // namespace Nimbra
