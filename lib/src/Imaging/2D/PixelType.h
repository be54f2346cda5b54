/*
 * Declares the pixel-type codes, the lookups over them and compile-time helpers for pixel kernels.
 * PixelTraits gives each stored type its sample type, channel count and stored range, and saturate
 * clamps an int into that range. The dispatchers turn a runtime code into a call with a
 * PixelTypeTag, so a generic lambda is instantiated once per type. A caller switches once through
 * a dispatcher, then loops over raw samples of the tag's Sample type. Each trait's lo and hi match
 * the range that storedValueRange returns for the same code.
 */
#pragma once

#include <QPair>
#include <QString>

#include <cstdint>

namespace Tessal {

// The storage format of a pixel, as a plain int code. The two 32-bit types
// hold 20-bit values.
namespace PixelType {
enum : int {
    Invalid = 0,
    Undefined = 1,
    Bit = 2,
    Signed8 = 3,
    Unsigned8 = 4,
    Signed16 = 5,
    Unsigned16 = 6,
    Signed32 = 7,
    Unsigned32 = 8,
    Rgb8 = 9,
    Rgba8 = 10,
};
} // namespace PixelType

// {min, max}; {1, 0} is the empty range.
using StoredValueRange = QPair<int, int>;
// {min, max}; {1.0, 0.0} is the empty range.
using RescaledValueRange = QPair<float, float>;

QString pixelTypeName(int type);
int bytesPerPixel(int type);
int channelCount(int type);
StoredValueRange storedValueRange(int type);
int minStoredValue(int type);
int maxStoredValue(int type);

// Assumes lo <= hi. A value below lo returns lo before hi is tested.
inline constexpr int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline std::int8_t saturateSigned8(int v) { return std::int8_t(clampInt(v, -128, 127)); }
inline std::uint8_t saturateUnsigned8(int v) { return std::uint8_t(clampInt(v, 0, 255)); }
inline std::int16_t saturateSigned16(int v) { return std::int16_t(clampInt(v, -32768, 32767)); }
inline std::uint16_t saturateUnsigned16(int v) { return std::uint16_t(clampInt(v, 0, 65535)); }
// The clamped int is returned unchanged because int32_t holds the narrower range. For example,
// 600000 becomes 524287, and saturateUnsigned32(-5) gives 0.
inline std::int32_t saturateSigned32(int v) { return clampInt(v, -524288, 524287); }
inline std::uint32_t saturateUnsigned32(int v) { return std::uint32_t(clampInt(v, 0, 1048575)); }

// Per-type facts for the single-channel and colour types, so that kernels
// switch on the type once and loop over raw samples.
template <int Type> struct PixelTraits;

template <> struct PixelTraits<PixelType::Signed8> {
    using Sample = std::int8_t;
    static constexpr int channels = 1, lo = -128, hi = 127;
};
template <> struct PixelTraits<PixelType::Unsigned8> {
    using Sample = std::uint8_t;
    static constexpr int channels = 1, lo = 0, hi = 255;
};
template <> struct PixelTraits<PixelType::Signed16> {
    using Sample = std::int16_t;
    static constexpr int channels = 1, lo = -32768, hi = 32767;
};
template <> struct PixelTraits<PixelType::Unsigned16> {
    using Sample = std::uint16_t;
    static constexpr int channels = 1, lo = 0, hi = 65535;
};
template <> struct PixelTraits<PixelType::Signed32> {
    using Sample = std::int32_t;
    static constexpr int channels = 1, lo = -524288, hi = 524287;
};
template <> struct PixelTraits<PixelType::Unsigned32> {
    using Sample = std::uint32_t;
    static constexpr int channels = 1, lo = 0, hi = 1048575;
};
template <> struct PixelTraits<PixelType::Rgb8> {
    using Sample = std::uint8_t;
    static constexpr int channels = 3, lo = 0, hi = 255;
};
template <> struct PixelTraits<PixelType::Rgba8> {
    using Sample = std::uint8_t;
    static constexpr int channels = 4, lo = 0, hi = 255;
};

// The generic form of the saturate functions above. For example, saturate<Unsigned16>(70000) gives
// 65535, and the colour types clamp each channel value to 0 to 255.
template <int Type>
inline typename PixelTraits<Type>::Sample saturate(int v)
{
    return typename PixelTraits<Type>::Sample(clampInt(v, PixelTraits<Type>::lo, PixelTraits<Type>::hi));
}

// An empty value that carries the code as a type, so a generic lambda reads decltype(tag)::type,
// Traits and Sample at compile time.
template <int Type> struct PixelTypeTag {
    static constexpr int type = Type;
    using Traits = PixelTraits<Type>;
    using Sample = typename Traits::Sample;
};

// Calls f(PixelTypeTag<T>()) for the single-channel types 3 to 8; returns
// false for any other type.
template <typename F>
bool dispatchScalarType(int type, F &&f)
{
    // Each case passes a distinct tag type, so f is instantiated for all six types and its body
    // must compile for each of them.
    switch (type) {
    case PixelType::Signed8: f(PixelTypeTag<PixelType::Signed8>()); return true;
    case PixelType::Unsigned8: f(PixelTypeTag<PixelType::Unsigned8>()); return true;
    case PixelType::Signed16: f(PixelTypeTag<PixelType::Signed16>()); return true;
    case PixelType::Unsigned16: f(PixelTypeTag<PixelType::Unsigned16>()); return true;
    case PixelType::Signed32: f(PixelTypeTag<PixelType::Signed32>()); return true;
    case PixelType::Unsigned32: f(PixelTypeTag<PixelType::Unsigned32>()); return true;
    default: return false;
    }
}

// The same for the types 3 to 10.
template <typename F>
bool dispatchStoredType(int type, F &&f)
{
    // The colour codes are handled here and the rest fall through. Codes 0 to 2 and unknown codes
    // make dispatchScalarType return false without calling f.
    switch (type) {
    case PixelType::Rgb8: f(PixelTypeTag<PixelType::Rgb8>()); return true;
    case PixelType::Rgba8: f(PixelTypeTag<PixelType::Rgba8>()); return true;
    default: return dispatchScalarType(type, f);
    }
}

} // namespace Tessal
