#include "VolumeEngine/Masks/ZqMasks.h"

#include "Imaging/Kernels/MaskWords.h"

#include <algorithm>

int32_t zqRowRuns(const uint32_t *words, int64_t firstBit, int32_t bitCount, int32_t *firstValue, int32_t *lengths)
{
    if (bitCount < 1)
        return 0;
    // The core kernel writes 16-bit lengths; pieces of a row go through a
    // small buffer, and a run that crosses a piece's end is joined up.
    constexpr int32_t piece = 1024;
    int16_t buffer[piece];
    int32_t count = 0;
    int lastValue = 0;
    for (int32_t done = 0; done < bitCount; done += piece) {
        const int32_t n = std::min(piece, bitCount - done);
        int value = 0;
        const int runs = Tessal::Imaging::bitRunLengths(words, firstBit + done, n, buffer, value);
        int32_t i = 0;
        if (done == 0) {
            *firstValue = value;
        } else if (value == lastValue) {
            lengths[count - 1] += buffer[0];
            i = 1;
        }
        for (; i < runs; ++i)
            lengths[count++] = buffer[i];
        lastValue = value ^ ((runs - 1) & 1);
    }
    return count;
}
