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
    }

    QString root;
    if (readConfigurationPath(configuration, QStringLiteral("storage"), configurationFolder, root, false))
        Store::instance().set(&Settings::storageRootPath, root);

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

QString temporaryFolderName() { return QStringLiteral("tmp"); }

QString dcmtkLogLevel() { return get(&Settings::dcmtkLogLevel); }

qint64 eventDelay() { return get(&Settings::eventDelay); }

QJsonObject studyFilter() { return get(&Settings::studyFilter); }

void resetStorageSettings() { Store::instance().reset(); }

} // namespace Storage

} // namespace Nimbra
