/*
 * Holds the process's one installed DICOM back end and forwards the library's free functions to
 * it. setBackend takes ownership under a mutex and publishes a raw pointer through an atomic, so
 * backend() can be read from any thread without locking. releaseBackend withdraws that pointer and
 * then destroys the back end. The forwarding functions call straight through the pointer, so they
 * may only run between a successful setBackend and releaseBackend.
 */
#include "Dicom/BackendImplementation.h"

#include "Dicom/Network/CFindNetworkTask.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Network/CMoveNetworkTask.h"
#include "Dicom/Network/CStoreNetworkTask.h"
#include "Dicom/Network/ConnectionParameters.h"
#include "Dicom/Network/ScuConnection.h"
#include "Dicom/ObjectContainer.h"
#include "Utils/Zip/ZipArchive.h"

#include <atomic>
#include <mutex>

namespace Tessal {
namespace Dicom {

namespace {

// Installed and released on the start-up thread; read from any thread.
std::mutex installMutex;
// Owns the installed back end and is guarded by installMutex.
std::unique_ptr<BackendImplementation> owner;
// The same object as owner, published for lock-free reads; null when none is installed.
std::atomic<BackendImplementation *> installed{nullptr};

} // namespace

BackendImplementation::~BackendImplementation() = default;

bool setBackend(std::unique_ptr<BackendImplementation> implementation)
{
    std::lock_guard<std::mutex> lock(installMutex);
    // A second install or a null implementation is refused, and the refused implementation is
    // destroyed when the parameter leaves scope.
    if (owner || !implementation)
        return false;
    owner = std::move(implementation);
    // The pointer is published only after owner holds the object.
    installed.store(owner.get());
    return true;
}

BackendImplementation *backend()
{
    // Null before setBackend and after releaseBackend.
    return installed.load();
}

void releaseBackend()
{
    // The back end is destroyed when this local leaves scope, after the lock is released, so its
    // destructor runs without installMutex held.
    std::unique_ptr<BackendImplementation> released;
    {
        std::lock_guard<std::mutex> lock(installMutex);
        // Readers see null first, and then ownership moves to the local while the lock is still
        // held.
        installed.store(nullptr);
        released = std::move(owner);
    }
}

QString generateStudyUid()
{
    return backend()->generateStudyUid();
}

QString generateSeriesUid()
{
    return backend()->generateSeriesUid();
}

QString generateInstanceUid()
{
    return backend()->generateInstanceUid();
}

std::unique_ptr<ObjectContainer> openObjectFile(const QString &path)
{
    return backend()->openObjectFile(path);
}

std::unique_ptr<ObjectContainer> openObjectFileInZip(const ZipArchiveSource &archive, const ZipEntryInfo &entry)
{
    return backend()->openObjectFileInZip(archive, entry);
}

std::unique_ptr<ObjectContainer> openObjectFileInZip(std::unique_ptr<ZipArchive> archive, const ZipEntryInfo &entry)
{
    return backend()->openObjectFileInZip(std::move(archive), entry);
}

std::unique_ptr<ObjectContainer> createFileFormat()
{
    return backend()->createFileFormat();
}

std::shared_ptr<ScuConnection> createScuConnection(const ConnectionParameters &parameters)
{
    return backend()->createScuConnection(parameters);
}

std::unique_ptr<CFindNetworkTask> createFindTask(const ConnectionParameters &parameters)
{
    return backend()->createFindTask(parameters);
}

std::unique_ptr<CFindNetworkTask> createFindTaskOnConnection(const std::shared_ptr<ScuConnection> &connection)
{
    // Uses an existing connection instead of making one from parameters.
    return backend()->createFindTask(connection);
}

std::unique_ptr<CGetNetworkTask> createGetTask(const std::shared_ptr<ScuConnection> &connection)
{
    return backend()->createGetTask(connection);
}

std::unique_ptr<CMoveNetworkTask> createMoveTask(const std::shared_ptr<ScuConnection> &connection,
                                                 const QString &moveDestination)
{
    return backend()->createMoveTask(connection, moveDestination);
}

std::unique_ptr<CStoreNetworkTask> createStoreTask(const std::shared_ptr<ScuConnection> &connection,
                                                   const QStringList &sopClassUids,
                                                   const char *transferSyntaxUid)
{
    return backend()->createStoreTask(connection, sopClassUids, transferSyntaxUid);
}

std::unique_ptr<CStoreNetworkTask> createStoreTask(const std::shared_ptr<ScuConnection> &connection,
                                                   const QString &sopClassUid,
                                                   const char *transferSyntaxUid)
{
    // A single SOP class UID is passed on as a one-element list.
    return backend()->createStoreTask(connection, QStringList{sopClassUid}, transferSyntaxUid);
}

} // namespace Dicom
} // namespace Tessal
