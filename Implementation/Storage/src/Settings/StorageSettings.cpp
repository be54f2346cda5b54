#include "Settings/StorageSettings.h"

#include "Log/Log.h"
#include "Settings/ConfigurationPath.h"

#include <QJsonValue>

#include <cmath>
#include <mutex>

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

std::mutex settingsMutex;

Settings &settings()
{
    static Settings current;
    return current;
}

template <typename T>
T get(T Settings::*member)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings().*member;
}

// Anything but a whole number reads as 0.
qint64 wholeMilliseconds(const QJsonValue &value)
{
    const double number = value.toDouble(0.5);
    if (number != std::trunc(number) || std::abs(number) >= 9.2e18)
        return 0;
    return qint64(number);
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
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings().dicomListenerPort = port->toInt(0);
    }

    QString root;
    if (readConfigurationPath(configuration, QStringLiteral("storage"), configurationFolder, root, false)) {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings().storageRootPath = root;
    }

    std::lock_guard<std::mutex> lock(settingsMutex);
    const auto level = configuration.constFind(QLatin1String("dcmtkLogLevel"));
    if (level != configuration.constEnd())
        settings().dcmtkLogLevel = level->toString();
    const auto delay = configuration.constFind(QLatin1String("eventDelayMSec"));
    if (delay != configuration.constEnd())
        settings().eventDelay = wholeMilliseconds(*delay);
    const auto filter = configuration.constFind(QLatin1String("study_filter"));
    if (filter != configuration.constEnd())
        settings().studyFilter = filter->toObject();
    return true;
}

bool isStorageConfigurationValid() { return !get(&Settings::storageRootPath).isEmpty(); }

QString storageRootPath() { return get(&Settings::storageRootPath); }

QString temporaryFolderName() { return QStringLiteral("tmp"); }

QString dcmtkLogLevel() { return get(&Settings::dcmtkLogLevel); }

qint64 eventDelay() { return get(&Settings::eventDelay); }

QJsonObject studyFilter() { return get(&Settings::studyFilter); }

void resetStorageSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings() = Settings();
}

} // namespace Storage

} // namespace Nimbra
