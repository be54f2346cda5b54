#pragma once

#include "Dicom/ObjectFileInContainer.h"
#include "Utils/Zip/ZipArchive.h"
#include "Utils/Zip/ZipArchiveSource.h"
#include "Utils/Zip/ZipEntryInfo.h"

#include <memory>

namespace Tessal {
namespace Dicom {

// An object stored in one zip entry. An opened archive can be handed in so
// that entries of one archive are read without opening it again.
class ObjectFileInZip : public ObjectFileInContainer
{
public:
    // Takes over the opened archive.
    ObjectFileInZip(std::unique_ptr<ZipArchive> archive, const ZipEntryInfo &entry);
    ObjectFileInZip(const ZipArchiveSource &archive, const ZipEntryInfo &entry);
    virtual ~ObjectFileInZip();

    QString fileName() const override;
    QString containerFileName() const override;
    // Whoever holds the opened archive now; a caller may move it out.
    virtual std::unique_ptr<ZipArchive> &archiveHolder();
    // The entry device's error after the last failed open (ZipContentDevice::ErrorCode).
    int lastError() const { return m_lastError; }

protected:
    std::unique_ptr<ZipArchive> m_archive;
    ZipArchiveSource m_archiveInfo;
    ZipEntryInfo m_entry;
    int m_lastError = 0;
};

} // namespace Dicom
} // namespace Tessal
