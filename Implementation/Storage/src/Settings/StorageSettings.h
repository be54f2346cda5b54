#pragma once

#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// The storage role's settings, written while the configuration is read at
// start and read from any thread afterwards.
namespace Nimbra::Storage {

// Reads the storage keys of one configuration file; false, after logging
// why, for a "dicom_listener" or a size limit the server cannot use.
bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder);

// Refuses to start without a storage root.
bool isStorageConfigured();

// -1 until a configuration file holds "dicom_listener"; a listener runs only
// for a port above 0.
int dicomListenerPort();
// Associations the DICOM listener serves at once; more are refused transiently.
int dicomListenerMaxConnections();
QString storageRootPath();
// Below the storage root: temporary files of imports, retrievals and
// DICOM associations.
QString tempFolderName();
QString dcmtkLogLevel();

// The kinds of storage work whose throttled events keep a least distance;
// "eventDelayMSec" sets them all.
enum class EventDelayKind {
    FileImport,
    StudySearch,
    RemoteStudyUpdates,
    StudyUpload,
    SeriesUpload,
};

// Milliseconds.
qint64 eventDelay(EventDelayKind kind);
void setEventDelay(EventDelayKind kind, qint64 milliseconds);

// Bytes, -1 for unlimited: one file taken out of an imported zip archive,
// and all files taken out of the archives of one import.
qint64 maxExtractedEntrySize();
qint64 maxExtractedImportSize();
// Bytes that writes into the storage volume leave free.
qint64 storageFreeSpaceReserve();

// Puts every storage setting back to its load-time value (tests).
void resetStorageSettings();

} // namespace Nimbra::Storage
