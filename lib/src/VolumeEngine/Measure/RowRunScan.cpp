/*
 * Finds the alternating runs of a bitmap row through zqRowRuns, into a buffer of at least one
 * length.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Measure/RowRunScan.h"

RowRunScan::RowRunScan(int32_t maxBits)
    : m_lengths(std::size_t(maxBits > 0 ? maxBits : 1))
{
}

void RowRunScan::scan(const uint32_t *words, int64_t firstBit, int32_t bitCount)
{
    m_count = zqRowRuns(words, firstBit, bitCount, &m_firstValue, m_lengths.data());
}
