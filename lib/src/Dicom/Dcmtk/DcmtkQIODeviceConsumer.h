#pragma once

#include <QIODevice>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>

namespace Tessal {
namespace Dicom {

// Hands the toolkit's output bytes to a Qt device it does not own. A failing
// device reaches the toolkit as a negative write result.
class DcmtkQIODeviceConsumer : public DcmConsumer
{
public:
    explicit DcmtkQIODeviceConsumer(QIODevice *device);
    ~DcmtkQIODeviceConsumer() override;

    OFBool good() const override;
    OFCondition status() const override;
    OFBool isFlushed() const override;
    offile_off_t avail() const override;
    offile_off_t write(const void *buf, offile_off_t buflen) override;
    void flush() override;

private:
    QIODevice *m_device = nullptr;
    OFCondition m_status;
};

} // namespace Dicom
} // namespace Tessal
