#pragma once

#include "Utils/Zip/ZipArchiveSource.h"
#include "Utils/Zip/ZipEntryInfo.h"

#include <QString>

#include <memory>

namespace Tessal {

class ZipArchive;

namespace Dicom {

class ObjectContainer;

// The one way the core library reaches DICOM files: new UIDs, object files
// and empty in-memory objects. One implementation is installed per process.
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

} // namespace Dicom
} // namespace Tessal
