#pragma once

// The runs of one bitmap row at a time, kept in a buffer that a loop reuses
// from row to row.

#include <cstddef>
#include <cstdint>
#include <vector>

class RowRunScan
{
public:
    explicit RowRunScan(int32_t maxBits);

    // Bits firstBit .. firstBit + bitCount - 1 of words.
    void scan(const uint32_t *words, int64_t firstBit, int32_t bitCount);

    // Calls f(from, to), inclusive bit positions from the row start, for each
    // run of bits of the given value.
    template <typename F>
    void forEachRun(bool value, F f) const
    {
        int32_t position = 0;
        bool runValue = m_firstValue != 0;
        for (int32_t i = 0; i < m_count; ++i) {
            if (runValue == value)
                f(position, position + m_lengths[std::size_t(i)] - 1);
            position += m_lengths[std::size_t(i)];
            runValue = !runValue;
        }
    }

private:
    std::vector<int32_t> m_lengths;
    int32_t m_firstValue = 0;
    int32_t m_count = 0;
};
