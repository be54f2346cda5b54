/*
 * Lets DCMTK reopen the device at a remembered position to read an element value it skipped while
 * parsing. Each create seeks the shared device there and wraps it in a new input stream; clone
 * copies the device and the position.
 */
#include "Dicom/Dcmtk/DcmtkQIODeviceInputStreamFactory.h"

#include "Dicom/Dcmtk/DcmtkQIODeviceInputStream.h"

namespace Tessal {
namespace Dicom {

DcmtkQIODeviceInputStreamFactory::DcmtkQIODeviceInputStreamFactory(const QSharedPointer<QIODevice> &device)
    : m_device(device)
    , m_offset(device ? device->pos() : 0)
{
}

DcmtkQIODeviceInputStreamFactory::DcmtkQIODeviceInputStreamFactory(const QSharedPointer<QIODevice> &device,
                                                                   qint64 offset)
    : m_device(device)
    , m_offset(offset)
{
}

DcmtkQIODeviceInputStreamFactory::~DcmtkQIODeviceInputStreamFactory() = default;

DcmInputStream *DcmtkQIODeviceInputStreamFactory::create() const
{
    // A failed seek shows up as a read error of the new stream.
    if (m_device)
        m_device->seek(m_offset);
    return new DcmtkQIODeviceInputStream(m_device);
}

DcmInputStreamFactory *DcmtkQIODeviceInputStreamFactory::clone() const
{
    return new DcmtkQIODeviceInputStreamFactory(m_device, m_offset);
}

DcmInputStreamFactoryType DcmtkQIODeviceInputStreamFactory::ident() const
{
    // Reports the toolkit's file-stream factory kind.
    return DFT_DcmInputFileStreamFactory;
}

} // namespace Dicom
} // namespace Tessal
