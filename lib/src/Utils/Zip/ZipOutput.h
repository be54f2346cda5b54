#pragma once

#include <QtGlobal>

namespace Tessal {

// Where a streamed archive goes: an HTTP response, a file, a buffer. The
// archive is written strictly forward, so a receiver never has to take back
// bytes it has already passed on.
class ZipOutput
{
public:
    virtual ~ZipOutput() = default;

    // Passes the bytes on; false when they could not be delivered.
    virtual bool write(const char *data, qint64 size) = 0;
    // False once the receiver is gone (client disconnected, request canceled).
    virtual bool isWritable() const = 0;
};

} // namespace Tessal
