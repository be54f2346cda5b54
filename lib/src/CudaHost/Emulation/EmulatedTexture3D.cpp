/*
 * Reproduces tex3D over a 16-bit array. fetch optionally scales normalised coordinates by the
 * extent, then either point-samples or blends the eight neighbouring texels with weights quantised
 * to 1/256. element applies border or clamp addressing. scaled returns the stored value as is or
 * divided by 65535. The fetch counter is mutable so that the const fetch can still count.
 */
#include "CudaHost/Emulation/EmulatedTexture3D.h"

#include <algorithm>
#include <cmath>

namespace {

// The texture unit keeps 8 fractional bits of a linear filter's weights.
float quantisedWeight(float fraction)
{
    return std::round(fraction * 256.0f) / 256.0f;
}

} // namespace

EmulatedTexture3D::EmulatedTexture3D(const uint16_t *voxels, CudaExtent extent,
                                     const CudaTextureDescription &description)
    : m_voxels(voxels), m_extent(extent), m_description(description)
{
}

float EmulatedTexture3D::fetch(float x, float y, float z) const
{
    ++m_fetches;
    if (m_description.normalisedCoordinates) {
        x *= float(m_extent.width);
        y *= float(m_extent.height);
        z *= float(m_extent.depth);
    }
    if (m_description.filter == CudaTextureDescription::Filter::Point)
        return element(int64_t(std::floor(x)), int64_t(std::floor(y)), int64_t(std::floor(z)));

    // Texel centres lie at half-integers, so the sample is shifted by 0.5 before flooring. For
    // example, x = 2.3 gives bx = 1.8, ix = 1 and ax = round(0.8 * 256) / 256 = 205/256, which
    // blends element 1 with weight 51/256 and element 2 with weight 205/256.
    const float bx = x - 0.5f, by = y - 0.5f, bz = z - 0.5f;
    const auto ix = int64_t(std::floor(bx)), iy = int64_t(std::floor(by)), iz = int64_t(std::floor(bz));
    const float ax = quantisedWeight(bx - float(ix));
    const float ay = quantisedWeight(by - float(iy));
    const float az = quantisedWeight(bz - float(iz));
    float sum = 0.0f;
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const float w = (dx ? ax : 1.0f - ax) * (dy ? ay : 1.0f - ay) * (dz ? az : 1.0f - az);
                sum += w * element(ix + dx, iy + dy, iz + dz);
            }
    return sum;
}

int64_t EmulatedTexture3D::fetchCount() const
{
    return m_fetches;
}

float EmulatedTexture3D::element(int64_t x, int64_t y, int64_t z) const
{
    const auto w = int64_t(m_extent.width), h = int64_t(m_extent.height), d = int64_t(m_extent.depth);
    if (m_description.addressing == CudaTextureDescription::Addressing::Border) {
        if (x < 0 || y < 0 || z < 0 || x >= w || y >= h || z >= d)
            return 0.0f;
    } else {
        // Clamp addressing repeats the edge texel for every index outside the array.
        x = std::clamp<int64_t>(x, 0, w - 1);
        y = std::clamp<int64_t>(y, 0, h - 1);
        z = std::clamp<int64_t>(z, 0, d - 1);
    }
    return scaled(m_voxels[(z * h + y) * w + x]);
}

float EmulatedTexture3D::scaled(uint16_t value) const
{
    if (m_description.read == CudaTextureDescription::Read::NormalisedFloat)
        return float(value) / 65535.0f;
    return float(value);
}
