#include "Settings/StorageSettings.h"

#include "Json/JsonNumber.h"
#include "Log/Log.h"
#include "Settings/ConfigurationPath.h"
#include "Settings/SettingsStore.h"

#include <QJsonValue>

namespace Nimbra {

namespace {

struct Settings
{
    int dicomListenerPort = -1;
    int dicomListenerMaxConnections = 32;
    qint64 storageFreeSpaceReserve = qint64(1) << 30;
    QString storageRootPath = QStringLiteral(".");
    QString dcmtkLogLevel = QStringLiteral("error");
    qint64 eventDelay = 100;
    QJsonObject studyFilter;
};

using Store = SettingsStore<Settings>;

template <typename T>
T get(T Settings::*member)
{
    return Store::instance().get(member);
}

// An absent key keeps the value; a value that is no whole number of at least
// the minimum refuses the configuration.
template <typename T>
bool readLimit(const QJsonObject &object, const char *key, const char *name, T minimum, T Settings::*member)
{
    const auto found = object.constFind(QLatin1String(key));
    if (found == object.constEnd())
        return true;
    const std::optional<T> value = jsonInteger<T>(*found);
    if (!value || *value < minimum) {
        Tessal::Log::error(QStringLiteral("invalid configuration: %1 = %2")
                               .arg(QLatin1String(name), found->toVariant().toString()));
        return false;
    }
    Store::instance().set(member, *value);
    return true;
}

} // namespace

namespace Configuration {

int dicomListenerPort() { return get(&Settings::dicomListenerPort); }

} // namespace Configuration

namespace Storage {

bool readStorageKeys(const QJsonObject &configuration, const QDir &configurationFolder)
{
    const auto listener = configuration.constFind(QLatin1String("dicom_listener"));
    if (listener != configuration.constEnd()) {
        const QJsonObject object = listener->toObject();
        const auto port = object.constFind(QLatin1String("port"));
        if (port == object.constEnd()) {
            Tessal::Log::error(QStringLiteral("invalid configuration: no port specified for dicom listener"));
            return false;
        }
        if (!port->isDouble()) {
            Tessal::Log::error(
                QStringLiteral("invalid configuration: dicom Listener Port = %1").arg(port->toString()));
            return false;
        }
        Store::instance().set(&Settings::dicomListenerPort, jsonInteger<int>(*port).value_or(0));
        if (!readLimit(object, "max_connections", "dicom listener max_connections", 1,
                       &Settings::dicomListenerMaxConnections))
            return false;
    }

    QString root;
    if (readConfigurationPath(configuration, QStringLiteral("storage"), configurationFolder, root, false))
        Store::instance().set(&Settings::storageRootPath, root);

    if (!readLimit(configuration, "storage_free_space_reserve", "storage_free_space_reserve", qint64(0),
                   &Settings::storageFreeSpaceReserve))
        return false;

    const auto level = configuration.constFind(QLatin1String("dcmtkLogLevel"));
    if (level != configuration.constEnd())
        Store::instance().set(&Settings::dcmtkLogLevel, level->toString());
    const auto delay = configuration.constFind(QLatin1String("eventDelayMSec"));
    if (delay != configuration.constEnd())
        Store::instance().set(&Settings::eventDelay, jsonInteger<qint64>(*delay).value_or(0));
    const auto filter = configuration.constFind(QLatin1String("study_filter"));
    if (filter != configuration.constEnd())
        Store::instance().set(&Settings::studyFilter, filter->toObject());
    return true;
}

bool isStorageConfigurationValid() { return !get(&Settings::storageRootPath).isEmpty(); }

QString storageRootPath() { return get(&Settings::storageRootPath); }

int dicomListenerMaxConnections() { return get(&Settings::dicomListenerMaxConnections); }

qint64 storageFreeSpaceReserve() { return get(&Settings::storageFreeSpaceReserve); }

QString temporaryFolderName() { return QStringLiteral("tmp"); }

QString dcmtkLogLevel() { return get(&Settings::dcmtkLogLevel); }

qint64 eventDelay() { return get(&Settings::eventDelay); }

QJsonObject studyFilter() { return get(&Settings::studyFilter); }

void resetStorageSettings() { Store::instance().reset(); }

} // namespace Storage

} // namespace Nimbra
