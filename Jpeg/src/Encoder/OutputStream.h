#pragma once

#include <cstdint>

namespace Jpeg {

// Where the encoder writes its bytes; implemented by the caller.
class OutputStream
{
public:
    virtual ~OutputStream() = default;
    // Returns the bytes written; 0 or less is failure.
    virtual std::int64_t write(const std::uint8_t *data, std::int64_t size) = 0;
};

} // namespace Jpeg
