#pragma once

#include "Dicom/Dcmtk/DcmtkObjectDevice.h"
#include "Dicom/ObjectFileInZip.h"

namespace Tessal {
namespace Dicom {

// A DICOM object in one zip entry. The opened archive passes to the entry
// device on every open and comes back on every close, so it is opened once.
class DdmtkObjectFileInZip : public DcmtkObjectDevice, public ObjectFileInZip
{
public:
    DdmtkObjectFileInZip(std::unique_ptr<ZipArchive> archive, const ZipEntryInfo &entry);
    DdmtkObjectFileInZip(const ZipArchiveSource &archive, const ZipEntryInfo &entry);
    ~DdmtkObjectFileInZip() override;

    // Over the same archive description and entry, without the opened archive.
    std::unique_ptr<ObjectContainer> clone() const override;
    // "archive path:entry name"
    QString name() const override;
    std::unique_ptr<ZipArchive> &archiveHolder() override;

protected:
    void closeImplementation() override;
    std::unique_ptr<QIODevice> createDevice() const override;
    void deviceOpenFailed() override;
};

} // namespace Dicom
} // namespace Tessal
