#pragma once

#include "Utils/Zip/ZipArchiveSource.h"
#include "Utils/Zip/ZipEntryInfo.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace Tessal {

class ZipArchive;

namespace Dicom {

class CFindNetworkTask;
class CGetNetworkTask;
class CMoveNetworkTask;
class CStoreNetworkTask;
class ObjectContainer;
class ScuConnection;
struct ConnectionParameters;

// The one way the core library reaches DICOM files and peers: new UIDs,
// object files, empty in-memory objects, connections and network tasks. One
// implementation is installed per process.
class BackendImplementation
{
public:
    virtual ~BackendImplementation();

    virtual QString generateStudyUid() const = 0;
    virtual QString generateSeriesUid() const = 0;
    virtual QString generateInstanceUid() const = 0;
    // Not opened here. The container is also an ObjectFile.
    virtual std::unique_ptr<ObjectContainer> openObjectFile(const QString &path) const = 0;
    // Not opened here. The container is also an ObjectFileInZip.
    virtual std::unique_ptr<ObjectContainer> openObjectFileInZip(const ZipArchiveSource &archive,
                                                                 const ZipEntryInfo &entry) const = 0;
    // Takes over the opened archive.
    virtual std::unique_ptr<ObjectContainer> openObjectFileInZip(std::unique_ptr<ZipArchive> archive,
                                                                 const ZipEntryInfo &entry) const = 0;
    // A new, empty object built in memory; also a WriteableObjectContainer.
    virtual std::unique_ptr<ObjectContainer> createFileFormat() const = 0;
    virtual std::shared_ptr<ScuConnection> createScuConnection(const ConnectionParameters &parameters) const = 0;
    // A task over a connection of another back end fails when it connects.
    virtual std::unique_ptr<CFindNetworkTask> createFindTask(const std::shared_ptr<ScuConnection> &connection) const = 0;
    // The task makes its own connection.
    virtual std::unique_ptr<CFindNetworkTask> createFindTask(const ConnectionParameters &parameters) const = 0;
    virtual std::unique_ptr<CGetNetworkTask> createGetTask(const std::shared_ptr<ScuConnection> &connection) const = 0;
    virtual std::unique_ptr<CMoveNetworkTask> createMoveTask(const std::shared_ptr<ScuConnection> &connection,
                                                             const QString &moveDestination) const = 0;
    // The task keeps its own copy of the transfer syntax UID.
    virtual std::unique_ptr<CStoreNetworkTask> createStoreTask(const std::shared_ptr<ScuConnection> &connection,
                                                               const QStringList &sopClassUids,
                                                               const char *transferSyntaxUid) const = 0;
};

// Installs the back end unless one is installed already (a refused one is
// destroyed).
bool setBackend(std::unique_ptr<BackendImplementation> implementation);
BackendImplementation *backend();
void releaseBackend();

// These forward to the installed back end, which must exist.
QString generateStudyUid();
QString generateSeriesUid();
QString generateInstanceUid();
std::unique_ptr<ObjectContainer> openObjectFile(const QString &path);
std::unique_ptr<ObjectContainer> openObjectFileInZip(const ZipArchiveSource &archive, const ZipEntryInfo &entry);
std::unique_ptr<ObjectContainer> openObjectFileInZip(std::unique_ptr<ZipArchive> archive, const ZipEntryInfo &entry);
std::unique_ptr<ObjectContainer> createFileFormat();
std::shared_ptr<ScuConnection> createScuConnection(const ConnectionParameters &parameters);
std::unique_ptr<CFindNetworkTask> createFindTask(const ConnectionParameters &parameters);
std::unique_ptr<CFindNetworkTask> createFindTaskOnConnection(const std::shared_ptr<ScuConnection> &connection);
std::unique_ptr<CGetNetworkTask> createGetTask(const std::shared_ptr<ScuConnection> &connection);
std::unique_ptr<CMoveNetworkTask> createMoveTask(const std::shared_ptr<ScuConnection> &connection,
                                                 const QString &moveDestination);
std::unique_ptr<CStoreNetworkTask> createStoreTask(const std::shared_ptr<ScuConnection> &connection,
                                                   const QStringList &sopClassUids,
                                                   const char *transferSyntaxUid);
std::unique_ptr<CStoreNetworkTask> createStoreTask(const std::shared_ptr<ScuConnection> &connection,
                                                   const QString &sopClassUid,
                                                   const char *transferSyntaxUid);

} // namespace Dicom
} // namespace Tessal
