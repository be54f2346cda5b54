#pragma once

// Whole-volume bitmaps for the mask tests: random ones, with random bits in
// the row padding too, and bit access by voxel; records freed by a handle.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace MaskBitmaps {

struct RecordFree
{
    void operator()(ZqMask *record) const { zqFree(record); }
};
using RecordHandle = std::unique_ptr<ZqMask, RecordFree>;

struct Size
{
    int32_t x;
    int32_t y;
    int32_t z;

    int64_t wordsPerRow() const { return (x + 31) / 32; }
    int64_t words() const { return wordsPerRow() * y * z; }
};

inline int64_t bitOf(const Size &size, int32_t x, int32_t y, int32_t z)
{
    return size.wordsPerRow() * 32 * (int64_t(z) * size.y + y) + x;
}

inline bool bit(const std::vector<uint32_t> &words, int64_t position)
{
    return (words[size_t(position >> 5)] >> (position & 31)) & 1u;
}

inline void setBit(std::vector<uint32_t> &words, int64_t position)
{
    words[size_t(position >> 5)] |= 1u << (position & 31);
}

// Each voxel set with the given probability; runs of 1..40 voxels keep the
// value, so rows hold long and short runs alike. Padding bits are random.
inline std::vector<uint32_t> random(const Size &size, double density, std::mt19937 &generator)
{
    std::vector<uint32_t> words(size_t(size.words()));
    for (uint32_t &word : words)
        word = generator();
    std::bernoulli_distribution marked(density);
    std::uniform_int_distribution<int32_t> runLength(1, 40);
    for (int32_t z = 0; z < size.z; ++z) {
        for (int32_t y = 0; y < size.y; ++y) {
            for (int32_t x = 0; x < size.x;) {
                const bool value = marked(generator);
                for (int32_t end = std::min(size.x, x + runLength(generator)); x < end; ++x) {
                    const int64_t position = bitOf(size, x, y, z);
                    uint32_t &word = words[size_t(position >> 5)];
                    word = value ? word | (1u << (position & 31)) : word & ~(1u << (position & 31));
                }
            }
        }
    }
    return words;
}

} // namespace MaskBitmaps
