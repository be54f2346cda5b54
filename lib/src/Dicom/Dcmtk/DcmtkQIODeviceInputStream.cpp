#include "Dicom/Dcmtk/DcmtkQIODeviceInputStream.h"

#include "Dicom/Dcmtk/DcmtkQIODeviceInputStreamFactory.h"

namespace Tessal {
namespace Dicom {

// The base keeps the producer's address only; it is not used before the
// member is built.
DcmtkQIODeviceInputStream::DcmtkQIODeviceInputStream(const QSharedPointer<QIODevice> &device)
    : DcmInputStream(&m_producer)
    , m_producer(device)
    , m_device(device)
{
}

DcmtkQIODeviceInputStream::~DcmtkQIODeviceInputStream() = default;

DcmInputStreamFactory *DcmtkQIODeviceInputStream::newFactory() const
{
    // Behind a decompression filter device positions mean nothing: the
    // toolkit then reads the value at once.
    if (currentProducer() != &m_producer)
        return nullptr;
    return new DcmtkQIODeviceInputStreamFactory(m_device);
}

} // namespace Dicom
} // namespace Tessal
