/*
 * Writes archive bytes to a borrowed QIODevice, calling write again until every byte is taken; a
 * call returning zero or less fails the whole write.
 */
#include "Utils/Zip/ZipDeviceOutput.h"

#include <QIODevice>

namespace Tessal {

ZipDeviceOutput::ZipDeviceOutput(QIODevice &device)
    : m_device(device)
{
}

bool ZipDeviceOutput::write(const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 put = m_device.write(data + done, size - done);
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

bool ZipDeviceOutput::isWritable() const
{
    return m_device.isWritable();
}

} // namespace Tessal
