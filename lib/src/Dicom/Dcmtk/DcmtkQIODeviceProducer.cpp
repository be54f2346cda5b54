/*
 * Adapts a shared QIODevice to DCMTK's DcmProducer interface so the toolkit's input stream can
 * parse from it. The constructor records the device's position and size. Read, skip and putback
 * then move a position counter kept here, and eos and avail compare it with the recorded size. The
 * first failed device call stores an error in m_status, after which read, skip and putback do
 * nothing and return zero.
 */
#include "Dicom/Dcmtk/DcmtkQIODeviceProducer.h"

#include "Dicom/Dcmtk/DcmtkStreamErrors.h"

#include <dcmtk/dcmdata/dcerror.h>

namespace Tessal {
namespace Dicom {

// A null device gives position and size zero, so eos is true at once and avail is zero.
DcmtkQIODeviceProducer::DcmtkQIODeviceProducer(const QSharedPointer<QIODevice> &device)
    : m_device(device)
    , m_position(device ? device->pos() : 0)
    , m_size(device ? device->size() : 0)
    , m_status(EC_Normal)
{
}

DcmtkQIODeviceProducer::~DcmtkQIODeviceProducer() = default;

OFBool DcmtkQIODeviceProducer::good() const
{
    return m_status.good();
}

OFCondition DcmtkQIODeviceProducer::status() const
{
    return m_status;
}

OFBool DcmtkQIODeviceProducer::eos()
{
    return m_position >= m_size;
}

offile_off_t DcmtkQIODeviceProducer::avail()
{
    return offile_off_t(m_size - m_position);
}

offile_off_t DcmtkQIODeviceProducer::read(void *buf, offile_off_t buflen)
{
    if (!good() || !m_device)
        return 0;
    const qint64 result = m_device->read(static_cast<char *>(buf), qint64(buflen));
    if (result < 0) {
        m_status = streamError("(QIODevice read() error)");
        return 0;
    }
    m_position += result;
    return offile_off_t(result);
}

offile_off_t DcmtkQIODeviceProducer::skip(offile_off_t skiplen)
{
    if (!good() || !m_device)
        return 0;
    qint64 length = qMax<qint64>(0, qint64(skiplen));
    const qint64 left = m_device->size() - m_position;
    // Example: a skip of 100 with 40 bytes left moves 40, returns 40 and sets the past-end flag.
    if (length > left) {
        length = left;
        m_skippedPastEnd = true;
    }
    if (!m_device->seek(m_position + length))
        m_status = streamError("(QIODevice seek() error)");
    m_position += length;
    return offile_off_t(length);
}

void DcmtkQIODeviceProducer::putback(offile_off_t num)
{
    if (!good() || num == 0 || !m_device)
        return;
    // Putback cannot reach before the start: asking for more bytes than were consumed sets
    // EC_PutbackFailed and does not seek.
    if (qint64(num) > m_position) {
        m_status = EC_PutbackFailed;
        return;
    }
    if (!m_device->seek(m_position - qint64(num)))
        m_status = streamError("(QIODevice seek() error)");
    m_position -= qint64(num);
}

} // namespace Dicom
} // namespace Tessal
