/*
 * Resolves paths read from configuration JSON into usable paths. A leading "~/" or "~\" expands to
 * the home folder, and a path still relative afterwards is anchored at the configuration folder.
 * readConfigurationPath sends one string key through that resolution and logs when a required file
 * is absent.
 */
#include "Settings/ConfigurationPath.h"

#include "Log/Log.h"

#include <QFileInfo>
#include <QJsonValue>

namespace Nimbra {

namespace Configuration {

QString resolveConfigurationPath(const QString &path, const QDir &configurationFolder,
                                 bool *exists)
{
    QString result = path;
    if (result.startsWith(QLatin1String("~/")) || result.startsWith(QLatin1String("~\\"))) {
        const QString rest = result.mid(2);
        // "~/" alone leaves rest empty, so the result is the home folder itself rather than the
        // home folder joined with an empty name.
        result = rest.isEmpty() ? QDir::homePath() : QDir::home().filePath(rest);
    }

    const bool relative = QDir::isRelativePath(result);
    if (relative)
        result = configurationFolder.absoluteFilePath(result);

    const QFileInfo info(result);
    const bool found = info.exists();
    // Only paths made absolute here are canonicalised. An absolute path from the file is returned
    // as written even when it exists, and a missing file keeps its joined form.
    if (found && relative)
        result = info.canonicalFilePath();

    if (exists)
        *exists = found;
    return result;
}

} // namespace Configuration

bool readConfigurationPath(const QJsonObject &object, const QString &key,
                           const QDir &configurationFolder, QString &target, bool mustExist)
{
    const QJsonValue value = object.value(key);
    // A missing, non-string or empty value leaves target untouched.
    if (!value.isString() || value.toString().isEmpty())
        return false;

    bool exists = false;
    target = Configuration::resolveConfigurationPath(value.toString(), configurationFolder, &exists);
    if (mustExist && !exists) {
        Tessal::Log::error(QStringLiteral("invalid file path for \"%1\": %2 (file doesn't exists)")
                               .arg(key, target));
    }
    return true;
}

} // namespace Nimbra
