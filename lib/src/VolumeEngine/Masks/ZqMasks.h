#pragma once

// Voxel masks: one bit per voxel, 32 to a word, a set bit meaning the voxel
// is cut away.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// The runs of equal bits of bits firstBit .. firstBit + bitCount - 1: the
// value of the first bit into firstValue, the run lengths into lengths (room
// for bitCount entries). Returns the number of runs, 0 for bitCount < 1.
int32_t zqRowRuns(const uint32_t *words, int64_t firstBit, int32_t bitCount, int32_t *firstValue, int32_t *lengths);
