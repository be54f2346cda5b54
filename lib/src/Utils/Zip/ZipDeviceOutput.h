#pragma once

#include "Utils/Zip/ZipOutput.h"

class QIODevice;

namespace Tessal {

// Streams an archive into an open device (a file, a buffer, a socket).
class ZipDeviceOutput : public ZipOutput
{
public:
    explicit ZipDeviceOutput(QIODevice &device);

    bool write(const char *data, qint64 size) override;
    bool isWritable() const override;

private:
    QIODevice &m_device;
};

} // namespace Tessal
