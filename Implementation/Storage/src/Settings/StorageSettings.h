#pragma once

#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace Nimbra {

namespace Configuration {

// -1 until a configuration file holds "dicom_listener"; a listener runs only
// for a port above 0.
int dicomListenerPort();

} // namespace Configuration

// The storage role's settings, written while the configuration is read at
// start and read from any thread afterwards.
namespace Storage {

// Reads the storage keys of one configuration file; false after a
// "dicom_listener" the server cannot use.
bool readStorageKeys(const QJsonObject &configuration, const QDir &configurationFolder);

bool isStorageConfigurationValid();

QString storageRootPath();
// Associations the DICOM listener serves at once; more are refused transiently.
int dicomListenerMaxConnections();
// Bytes of the storage volume that received and extracted files never take.
qint64 storageFreeSpaceReserve();
QString temporaryFolderName();
QString dcmtkLogLevel();
// Least time between two throttled events of storage work, in milliseconds.
qint64 eventDelay();
// The "study_filter" object, empty when none was configured.
QJsonObject studyFilter();

// Puts every storage setting back to its load-time value (tests).
void resetStorageSettings();

} // namespace Storage

} // namespace Nimbra
