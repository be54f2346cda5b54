/*
 * Reads a JSON configuration file into the server's settings: the file is opened, parsed as one
 * JSON object, its "include" files are read first, then the server's own keys and then each part's
 * keys. A FileBeingRead guard keeps the file's canonical path in filesBeingRead while its includes
 * and keys are read, which lets readIncludes refuse an include that would reopen a file still
 * being read on this thread. readConfiguration adds a completeness check of every part once the
 * whole chain has been read.
 */
#include "Configuration/ConfigurationReader.h"

#include "Configuration/ServerKeys.h"
#include "Database/DatabaseSettings.h"
#include "Log/Log.h"
#include "Logging/LogConfiguration.h"
#include "Main/StartupSteps.h"
#include "Settings/ServerFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QStringList>
#include <QVariant>

namespace Nimbra {

namespace {

// Canonical paths of the files whose reading has begun and not yet ended on
// this thread: an include of one of them is a cycle.
thread_local QSet<QString> filesBeingRead;

// Holds one canonical path in filesBeingRead for its own lifetime, so the path leaves the set on
// every return, early failures included.
class FileBeingRead
{
public:
    explicit FileBeingRead(const QString &canonicalPath)
        : m_path(canonicalPath)
    {
        filesBeingRead.insert(m_path);
    }
    ~FileBeingRead() { filesBeingRead.remove(m_path); }

    FileBeingRead(const FileBeingRead &) = delete;
    FileBeingRead &operator=(const FileBeingRead &) = delete;

private:
    QString m_path;
};

// A string gives one name and an array gives one name per element; an element that is not a string
// takes its variant's text (3 gives "3"). Any other value gives no names, so the include adds
// nothing.
QStringList includeNames(const QJsonValue &include)
{
    if (include.isString())
        return {include.toString()};
    QStringList names;
    if (include.isArray()) {
        for (const QJsonValue &element : include.toArray())
            names.append(element.toVariant().toString());
    }
    return names;
}

// Reads the files named by "include", resolved against the including file's
// folder. A file that is still being read further up refuses the include.
bool readIncludes(const QJsonObject &configuration, const QDir &configurationFolder, const ServerPartList &parts)
{
    const auto include = configuration.constFind(QLatin1String("include"));
    if (include == configuration.constEnd())
        return true;

    for (const QString &name : includeNames(*include)) {
        const QString path = Configuration::resolveConfigurationPath(name, configurationFolder);
        const QString canonicalPath = QFileInfo(path).canonicalFilePath();
        // An empty canonical path, for a file that does not exist, is not a cycle;
        // readConfigurationFile then fails to open it. Example: a.json includes b.json, which
        // includes a.json; while b.json is read, a.json's path is still in the set, so the include
        // is refused and false goes back up through both files.
        const bool cycle = !canonicalPath.isEmpty() && filesBeingRead.contains(canonicalPath);
        if (cycle || !readConfigurationFile(path, parts)) {
            Tessal::Log::error(QStringLiteral("error reading configuration from included file: %1").arg(path));
            return false;
        }
    }
    return true;
}

} // namespace

bool readConfiguration(const QString &path) { return readConfiguration(path, serverParts().inOrder()); }

bool readConfiguration(const QString &path, const ServerPartList &parts)
{
    if (!readConfigurationFile(path, parts)) {
        Tessal::Log::failure(QStringLiteral("failed to read configuration file"));
        return false;
    }
    if (!isConfigurationValid(parts)) {
        Tessal::Log::failure(QStringLiteral("invalid configuration"));
        return false;
    }
    return true;
}

bool readConfigurationFile(const QString &path) { return readConfigurationFile(path, serverParts().inOrder()); }

bool readConfigurationFile(const QString &path, const ServerPartList &parts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Tessal::Log::error(QStringLiteral("unable to open configuration file: %1(%2)")
                               .arg(path, QFileInfo(path).absoluteFilePath()));
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();
    // The path is recorded as soon as the file opens, even when parsing fails below.
    ServerFiles::addFile(path);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        Tessal::Log::error(QStringLiteral("configuration file parsing failure: %1").arg(parseError.errorString()));
        return false;
    }
    if (!document.isObject()) {
        Tessal::Log::error(QStringLiteral("configuration file parsing error: json object expected"));
        return false;
    }

    const QFileInfo info(path);
    // The guard starts only after a successful parse and covers the includes and every part's
    // reading below.
    const FileBeingRead guard(info.canonicalFilePath());
    const QJsonObject configuration = document.object();
    const QDir folder = info.dir();

    // The first reader that fails ends this file; settings stored by readers that ran before it
    // keep their new values.
    if (!readIncludes(configuration, folder, parts) || !readServerKeys(configuration, folder))
        return false;
    for (ServerPart *part : parts) {
        if (!part->readConfiguration(configuration, folder))
            return false;
    }

    readLoggingSection(configuration);
    return true;
}

bool isConfigurationValid(const ServerPartList &parts)
{
    // Stops at the first incomplete part; an empty list counts as valid.
    for (const ServerPart *part : parts) {
        if (!part->isConfigurationComplete())
            return false;
    }
    return true;
}

} // namespace Nimbra
