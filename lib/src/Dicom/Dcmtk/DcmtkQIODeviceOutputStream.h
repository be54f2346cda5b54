#pragma once

#include "Dicom/Dcmtk/DcmtkQIODeviceConsumer.h"

namespace Tessal {
namespace Dicom {

// A DCMTK output stream into an opened, writable Qt device that outlives it.
class DcmtkQIODeviceOutputStream : public DcmOutputStream
{
public:
    explicit DcmtkQIODeviceOutputStream(QIODevice *device);
    ~DcmtkQIODeviceOutputStream() override;

private:
    DcmtkQIODeviceConsumer m_consumer;
};

} // namespace Dicom
} // namespace Tessal
