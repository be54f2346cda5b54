#pragma once

#include "Dicom/Dcmtk/DcmtkQIODeviceProducer.h"

namespace Tessal {
namespace Dicom {

// A DCMTK input stream over a Qt device, able to come back later for element
// values that the parser skipped.
class DcmtkQIODeviceInputStream : public DcmInputStream
{
public:
    explicit DcmtkQIODeviceInputStream(const QSharedPointer<QIODevice> &device);
    ~DcmtkQIODeviceInputStream() override;

    DcmInputStreamFactory *newFactory() const override;

    bool skippedPastEnd() const { return m_producer.skippedPastEnd(); }

private:
    DcmtkQIODeviceProducer m_producer;
    QSharedPointer<QIODevice> m_device;
};

} // namespace Dicom
} // namespace Tessal
