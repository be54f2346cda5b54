#pragma once

#include "Imaging/Kernels/ResizeWeights.h"

#include <QRect>

// The vertical pass of the separable resize for 8-bit and 16-bit samples:
// each destination row of the region is a 14-bit fixed-point weighted sum of
// the source rows of its span, column for column (channels interleaved and
// filtered alike). Sums wrap at 32 bits, are clamped to the sample range
// times 2^14, then rounded with halves going up. A span without taps leaves
// its row as it was. Every width computes the same values.
namespace Tessal::Imaging {

using ResizePassFunction = void (*)(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                                    const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights,
                                    int channels);

namespace Scalar {
void resizeVertical8S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical8U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical16S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical16U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
} // namespace Scalar

// 8 samples a step; the 8-bit pass needs SSE4.1.
namespace Sse {
void resizeVertical8S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical8U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical16S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical16U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
} // namespace Sse

// 16 samples a step.
namespace Avx2 {
void resizeVertical8S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical8U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical16S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
void resizeVertical16U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels);
} // namespace Avx2

} // namespace Tessal::Imaging
