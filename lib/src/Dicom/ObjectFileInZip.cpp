/*
 * Stores a zip entry's description and its archive's source, optionally owning an archive that is
 * already open.
 */
#include "Dicom/ObjectFileInZip.h"

namespace Tessal {
namespace Dicom {

ObjectFileInZip::ObjectFileInZip(std::unique_ptr<ZipArchive> archive, const ZipEntryInfo &entry)
    : m_archive(std::move(archive))
    , m_archiveInfo(m_archive ? m_archive->source() : ZipArchiveSource())
    , m_entry(entry)
{
}

ObjectFileInZip::ObjectFileInZip(const ZipArchiveSource &archive, const ZipEntryInfo &entry)
    : m_archiveInfo(archive)
    , m_entry(entry)
{
}

ObjectFileInZip::~ObjectFileInZip() = default;

QString ObjectFileInZip::fileName() const
{
    return m_entry.name;
}

QString ObjectFileInZip::containerFileName() const
{
    return m_archiveInfo.path;
}

// Returns a reference to the member, so moving out of it leaves this object without an open
// archive.
std::unique_ptr<ZipArchive> &ObjectFileInZip::archiveHolder()
{
    return m_archive;
}

} // namespace Dicom
} // namespace Tessal
