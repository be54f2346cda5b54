#pragma once

namespace Tessal {

// The root of the outlines a user draws on an image.
class ArbitraryGeometryShape
{
public:
    virtual ~ArbitraryGeometryShape() = default;
};

} // namespace Tessal
