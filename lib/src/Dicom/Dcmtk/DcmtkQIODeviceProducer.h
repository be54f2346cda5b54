#pragma once

#include <QIODevice>
#include <QSharedPointer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>

namespace Tessal {
namespace Dicom {

// Feeds DCMTK's parser from a Qt device. The producer counts the position
// itself, so reads, skips and putbacks keep it in step with the device.
class DcmtkQIODeviceProducer : public DcmProducer
{
public:
    explicit DcmtkQIODeviceProducer(const QSharedPointer<QIODevice> &device);
    ~DcmtkQIODeviceProducer() override;

    OFBool good() const override;
    OFCondition status() const override;
    OFBool eos() override;
    offile_off_t avail() override;
    offile_off_t read(void *buf, offile_off_t buflen) override;
    offile_off_t skip(offile_off_t skiplen) override;
    void putback(offile_off_t num) override;

    // Whether a skip ran past the end of the data (a value longer than what
    // is left).
    bool skippedPastEnd() const { return m_skippedPastEnd; }

private:
    QSharedPointer<QIODevice> m_device;
    qint64 m_position = 0;
    qint64 m_size = 0;
    OFCondition m_status;
    bool m_skippedPastEnd = false;
};

} // namespace Dicom
} // namespace Tessal
