/*
 * Represents one DICOM object stored in a zip entry and read through a ZipContentDevice. The
 * opened ZipArchive moves between m_archive and the current device. createDevice hands the held
 * archive to a new device when no device is open, and closeImplementation takes it back before the
 * base close, so repeated opens reuse one opened archive. Devices made while one is open reopen
 * the archive from its description.
 */
#include "Dicom/Dcmtk/DdmtkObjectFileInZip.h"

#include "Utils/Zip/ZipContentDevice.h"

namespace Tessal {
namespace Dicom {

DdmtkObjectFileInZip::DdmtkObjectFileInZip(std::unique_ptr<ZipArchive> archive, const ZipEntryInfo &entry)
    : ObjectFileInZip(std::move(archive), entry)
{
}

DdmtkObjectFileInZip::DdmtkObjectFileInZip(const ZipArchiveSource &archive, const ZipEntryInfo &entry)
    : ObjectFileInZip(archive, entry)
{
}

DdmtkObjectFileInZip::~DdmtkObjectFileInZip()
{
    // Called here because, inside a base destructor, the override would no longer be dispatched.
    closeImplementation();
}

std::unique_ptr<ObjectContainer> DdmtkObjectFileInZip::clone() const
{
    return std::make_unique<DdmtkObjectFileInZip>(m_archiveInfo, m_entry);
}

QString DdmtkObjectFileInZip::name() const
{
    return QStringLiteral("%1:%2").arg(containerFileName(), fileName());
}

std::unique_ptr<ZipArchive> &DdmtkObjectFileInZip::archiveHolder()
{
    // While a device is open the archive lives inside it, so that device's holder is returned
    // instead of the empty member.
    if (auto *zip = dynamic_cast<ZipContentDevice *>(device()))
        return zip->releaseArchive();
    return m_archive;
}

void DdmtkObjectFileInZip::closeImplementation()
{
    if (auto *zip = dynamic_cast<ZipContentDevice *>(device())) {
        std::unique_ptr<ZipArchive> &held = zip->releaseArchive();
        // Only a non-empty holder is moved back, so a device opened from the description does not
        // clear a held archive.
        if (held)
            m_archive = std::move(held);
    }
    DcmtkObjectDevice::closeImplementation();
}

std::unique_ptr<QIODevice> DdmtkObjectFileInZip::createDevice() const
{
    // A held archive goes to the next device; while one is open, further
    // devices (byte copies) open the archive themselves.
    auto *self = const_cast<DdmtkObjectFileInZip *>(this);
    // const_cast lets this const method hand the member itself to the device.
    if (self->m_archive && !device())
        return std::make_unique<ZipContentDevice>(self->m_archive, m_entry);
    return std::make_unique<ZipContentDevice>(m_archiveInfo, m_entry);
}

void DdmtkObjectFileInZip::deviceOpenFailed()
{
    // The entry device's error code is kept in m_lastError.
    if (auto *zip = dynamic_cast<ZipContentDevice *>(device()))
        m_lastError = zip->errorCode();
}

} // namespace Dicom
} // namespace Tessal
