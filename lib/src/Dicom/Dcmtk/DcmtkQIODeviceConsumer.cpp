/*
 * Passes DCMTK's output straight to a Qt device, with no buffering of its own.
 */
#include "Dicom/Dcmtk/DcmtkQIODeviceConsumer.h"

#include <dcmtk/dcmdata/dcerror.h>

#include <limits>

namespace Tessal {
namespace Dicom {

DcmtkQIODeviceConsumer::DcmtkQIODeviceConsumer(QIODevice *device)
    : m_device(device)
    , m_status(EC_Normal)
{
}

DcmtkQIODeviceConsumer::~DcmtkQIODeviceConsumer() = default;

OFBool DcmtkQIODeviceConsumer::good() const
{
    return m_status.good();
}

OFCondition DcmtkQIODeviceConsumer::status() const
{
    return m_status;
}

OFBool DcmtkQIODeviceConsumer::isFlushed() const
{
    // Nothing is held back, so the stream always counts as flushed and flush has nothing to do.
    return OFTrue;
}

offile_off_t DcmtkQIODeviceConsumer::avail() const
{
    // Sets no limit on how much DCMTK may offer per call.
    return std::numeric_limits<offile_off_t>::max();
}

offile_off_t DcmtkQIODeviceConsumer::write(const void *buf, offile_off_t buflen)
{
    if (!good() || !m_device)
        return 0;
    // Qt's byte count, or minus one on a device error, goes to the toolkit unchanged; with no
    // device nothing is written.
    return offile_off_t(m_device->write(static_cast<const char *>(buf), qint64(buflen)));
}

void DcmtkQIODeviceConsumer::flush()
{
}

} // namespace Dicom
} // namespace Tessal
