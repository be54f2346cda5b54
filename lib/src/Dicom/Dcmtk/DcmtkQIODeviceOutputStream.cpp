#include "Dicom/Dcmtk/DcmtkQIODeviceOutputStream.h"

namespace Tessal {
namespace Dicom {

// The base keeps the consumer's address only; it is not used before the
// member is built.
DcmtkQIODeviceOutputStream::DcmtkQIODeviceOutputStream(QIODevice *device)
    : DcmOutputStream(&m_consumer)
    , m_consumer(device)
{
}

DcmtkQIODeviceOutputStream::~DcmtkQIODeviceOutputStream() = default;

} // namespace Dicom
} // namespace Tessal
