/*
 * Holds the storage role's settings in one Settings struct kept by a SettingsStore singleton,
 * fills it from a JSON configuration object in readConfiguration, and reads each setting back
 * through its own accessor. readConfiguration checks the "dicom_listener" block first and returns
 * false at once if it fails. It then takes the storage root, the DCMTK log level, the event delay
 * and the study filter, and returns the result of reading the size limits. A key that is absent
 * leaves the current value, so a later file changes only what it names. resetStorageSettings puts
 * back both the struct's defaults and the default text filter policy.
 */
#include "Settings/StorageSettings.h"

#include "Json/JsonNumber.h"
#include "Log/Log.h"
#include "Query/TextFilterPolicy.h"
#include "Settings/ConfigurationPath.h"
#include "Settings/SettingsStore.h"
#include "Settings/ServerFiles.h"
#include "Settings/SizeLimit.h"

#include <QJsonValue>

#include <array>

namespace Nimbra::Storage {

namespace {

// 2^30 bytes. The entry limit defaults to four of these and the free-space reserve to one.
constexpr qint64 gibibyte = qint64(1) << 30;
// Array length for eventDelays, which needs SeriesUpload to be the last enumerator. With five
// kinds this is 4 + 1 = 5, matching the five initializers below.
constexpr int eventDelayKinds = int(EventDelayKind::SeriesUpload) + 1;

struct Settings
{
    // -1 means no "dicom_listener" block has been read. readDicomListener stores 0 when the port
    // is a JSON number that jsonInteger yields no value for.
    int dicomListenerPort = -1;
    int dicomListenerMaxConnections = 32;
    QString storageRootPath = QStringLiteral(".");
    QString dcmtkLogLevel = QStringLiteral("error");
    // One entry per EventDelayKind, in enum order, each 100 ms until "eventDelayMSec" or
    // setEventDelay changes it.
    std::array<qint64, eventDelayKinds> eventDelays{100, 100, 100, 100, 100};
    qint64 maxExtractedEntrySize = 4 * gibibyte;
    // -1 leaves the total of one import unlimited.
    qint64 maxExtractedImportSize = -1;
    qint64 storageFreeSpaceReserve = gibibyte;
};

using Store = SettingsStore<Settings>;

// Reads a single member through the store, so each accessor below is a one-line member-pointer
// lookup.
template <typename T>
T get(T Settings::*member)
{
    return Store::instance().get(member);
}

// Returns true when the block is absent, and the port then stays -1. Once the block is present,
// "port" is required and must be a JSON number. "max_connections" is optional, but if given it
// must be an integer of at least 1.
bool readDicomListener(const QJsonObject &configuration)
{
    const auto listener = configuration.constFind(QLatin1String("dicom_listener"));
    if (listener == configuration.constEnd())
        return true;
    const QJsonObject object = listener->toObject();
    const auto port = object.constFind(QLatin1String("port"));
    if (port == object.constEnd()) {
        Tessal::Log::error(QStringLiteral("invalid configuration: no port specified for dicom listener"));
        return false;
    }
    // A string such as "104" is refused here rather than converted.
    if (!port->isDouble()) {
        Tessal::Log::error(QStringLiteral("invalid configuration: dicom Listener Port = %1").arg(port->toString()));
        return false;
    }
    // The port is stored before max_connections is checked. A bad max_connections therefore makes
    // the whole read fail but leaves the new port in place.
    Store::instance().set(&Settings::dicomListenerPort, jsonInteger<int>(*port).value_or(0));

    const auto maxConnections = object.constFind(QLatin1String("max_connections"));
    if (maxConnections == object.constEnd())
        return true;
    const std::optional<int> limit = jsonInteger<int>(*maxConnections);
    // Zero, negatives and values jsonInteger cannot read all fail. For example, 0 is logged and
    // returns false, while 16 is stored.
    if (!limit || *limit < 1) {
        Tessal::Log::error(QStringLiteral("invalid configuration: dicom listener max_connections = %1")
                               .arg(maxConnections->toVariant().toString()));
        return false;
    }
    Store::instance().set(&Settings::dicomListenerMaxConnections, *limit);
    return true;
}

// Each key that is present is parsed by readSizeLimit and stored, and absent keys keep their
// values. The first bad value returns false, and limits earlier in the table stay updated.
bool readSizeLimits(const QJsonObject &configuration)
{
    const struct
    {
        const char *key;
        qint64 Settings::*member;
    } limits[] = {
        {"max_extracted_entry_size", &Settings::maxExtractedEntrySize},
        {"max_extracted_import_size", &Settings::maxExtractedImportSize},
        {"storage_free_space_reserve", &Settings::storageFreeSpaceReserve},
    };
    // Order follows the table, so an entry size already stored survives a bad import size after
    // it.
    for (const auto &limit : limits) {
        const QString key = QLatin1String(limit.key);
        if (!configuration.contains(key))
            continue;
        qint64 bytes = 0;
        if (!readSizeLimit(configuration, key, bytes))
            return false;
        Store::instance().set(limit.member, bytes);
    }
    return true;
}

} // namespace

// A failing listener block stops the read before anything else from this file is applied. Later
// steps are not rolled back if the size limits fail.
bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder)
{
    if (!readDicomListener(configuration))
        return false;

    QString root;
    // Only when readConfigurationPath succeeds are the root stored and its folder added to
    // ServerFiles.
    if (readConfigurationPath(configuration, QStringLiteral("storage"), configurationFolder, root, false)) {
        Store::instance().set(&Settings::storageRootPath, root);
        ServerFiles::addFolder(root);
    }

    const auto level = configuration.constFind(QLatin1String("dcmtkLogLevel"));
    if (level != configuration.constEnd())
        Store::instance().set(&Settings::dcmtkLogLevel, level->toString());

    const auto delay = configuration.constFind(QLatin1String("eventDelayMSec"));
    if (delay != configuration.constEnd()) {
        // One value fills every delay kind. A value jsonInteger cannot read becomes 0 for all of
        // them.
        const qint64 milliseconds = jsonInteger<qint64>(*delay).value_or(0);
        // update hands the stored struct to the lambda, so all five entries change in a single
        // store operation.
        Store::instance().update([milliseconds](Settings &settings) { settings.eventDelays.fill(milliseconds); });
    }

    // Built from the defaults, not from the current policy: an included
    // file's filter does not leak into the including file's.
    const auto filter = configuration.constFind(QLatin1String("study_filter"));
    if (filter != configuration.constEnd())
        TextFilterPolicy::setDefault(TextFilterPolicy::fromJson(filter->toObject()));

    return readSizeLimits(configuration);
}

// Only an empty root counts as unconfigured. The default "." counts as configured.
bool isStorageConfigured() { return !get(&Settings::storageRootPath).isEmpty(); }

int dicomListenerPort() { return get(&Settings::dicomListenerPort); }

int dicomListenerMaxConnections() { return get(&Settings::dicomListenerMaxConnections); }

QString storageRootPath() { return get(&Settings::storageRootPath); }

// Fixed name, not taken from the configuration.
QString tempFolderName() { return QStringLiteral("tmp"); }

QString dcmtkLogLevel() { return get(&Settings::dcmtkLogLevel); }

qint64 eventDelay(EventDelayKind kind)
{
    // Uses update with a reading lambda because the value is one array element, not a whole member
    // that get could return. The kind's enum value is the array index.
    return Store::instance().update([kind](const Settings &settings) { return settings.eventDelays[size_t(kind)]; });
}

void setEventDelay(EventDelayKind kind, qint64 milliseconds)
{
    // Changes only the one kind, unlike "eventDelayMSec", which sets them all.
    Store::instance().update([kind, milliseconds](Settings &settings) { settings.eventDelays[size_t(kind)] = milliseconds; });
}

qint64 maxExtractedEntrySize() { return get(&Settings::maxExtractedEntrySize); }

qint64 maxExtractedImportSize() { return get(&Settings::maxExtractedImportSize); }

qint64 storageFreeSpaceReserve() { return get(&Settings::storageFreeSpaceReserve); }

// Both are reset because readConfiguration writes both the store and the default filter policy.
void resetStorageSettings()
{
    Store::instance().reset();
    TextFilterPolicy::setDefault(TextFilterPolicy());
}

} // namespace Nimbra::Storage
