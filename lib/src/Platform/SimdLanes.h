#pragma once

#include "Platform/CpuFeatures.h"

// Lane counts: how many elements of a size one step of a kernel family's
// widest allowed member handles. The full-vector count names the 256-bit
// member, half of it the 128-bit member, 1 the scalar one.
namespace Simd {

// At most `cap` lanes of 8-, 16- or 32-bit elements for a family whose
// 128-bit member needs `sseNeeds` (Tessal::Platform::SseNeed).
int laneCount8(unsigned sseNeeds, int cap);
int laneCount16(unsigned sseNeeds, int cap);
int laneCount32(unsigned sseNeeds, int cap);

} // namespace Simd

namespace Tessal::Imaging {

// The imaging kernels' lane counts, fixed at start from the CPU features and
// only read afterwards. lanes8/16/32 pick the fill and transposition kernels
// by sample or pixel size; resizeLanes8/16/32 the vertical resize kernels
// (8-bit samples by a count of 16-bit lanes: they widen to 16 bits).
extern const int &lanes8;
extern const int &lanes16;
extern const int &lanes32;
extern const int &resizeLanes8;
extern const int &resizeLanes16;
extern const int &resizeLanes32;

// Recomputes the six from Platform::cpuFeatures(); the feature override calls
// it, so tests run narrower kernels while no image operation runs.
void refreshSimdLanes();

} // namespace Tessal::Imaging
