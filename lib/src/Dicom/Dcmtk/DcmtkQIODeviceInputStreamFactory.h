#pragma once

#include <QIODevice>
#include <QSharedPointer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>

namespace Tessal {
namespace Dicom {

// Remembers a device position so that the toolkit can read a skipped element
// value from there when it is first used.
class DcmtkQIODeviceInputStreamFactory : public DcmInputStreamFactory
{
public:
    // Starts at the device's current position.
    explicit DcmtkQIODeviceInputStreamFactory(const QSharedPointer<QIODevice> &device);
    DcmtkQIODeviceInputStreamFactory(const QSharedPointer<QIODevice> &device, qint64 offset);
    ~DcmtkQIODeviceInputStreamFactory() override;

    DcmInputStream *create() const override;
    DcmInputStreamFactory *clone() const override;
    DcmInputStreamFactoryType ident() const override;

    qint64 offset() const { return m_offset; }

private:
    QSharedPointer<QIODevice> m_device;
    qint64 m_offset = 0;
};

} // namespace Dicom
} // namespace Tessal
