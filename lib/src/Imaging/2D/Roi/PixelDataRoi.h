#pragma once

namespace Tessal {

// A region a user draws on an image to measure it.
class PixelDataRoi
{
public:
    virtual ~PixelDataRoi() = default;
};

} // namespace Tessal
