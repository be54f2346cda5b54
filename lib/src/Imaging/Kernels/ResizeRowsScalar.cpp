#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeRowsForms.h"

namespace Tessal::Imaging::Scalar {

void resizeRowsRgba8(std::uint8_t *dst, qint64 dstStride, const std::uint8_t *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount)
{
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t *row = src + y * srcStride;
        std::uint8_t *out = dst + y * dstStride;
        for (int x = 0; x < outputCount; ++x)
            rowPixel(out + qint64(x) * 4, row, weights, spans[x]);
    }
}

} // namespace Tessal::Imaging::Scalar
