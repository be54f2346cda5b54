/*
 * Three constant tables of kernel pointers, one per SIMD width, and the lookup that maps a width
 * to its table. Each table is aggregate-initialised by position, so its entries must follow the
 * member order of KernelTable; an entry shifted into a slot of the same pointer type would still
 * compile and run the wrong kernel. Null entries mark passes that a width lacks.
 */
#include "Imaging/Kernels/KernelTable.h"

#include "Imaging/Kernels/AlphaOrder.h"
#include "Imaging/Kernels/BitCount.h"
#include "Imaging/Kernels/FilterPass32.h"
#include "Imaging/Kernels/Transpose.h"
#include "Imaging/Kernels/TransposeSamples.h"

namespace Tessal::Imaging {

namespace {

// The exact 32-bit transpose also fills the padded slot, and both 8-bit row resizers are null, as
// in the SSE table.
const KernelTable scalarKernels {
    Scalar::transposeRect32, Scalar::transposeRect32,   Scalar::transposeRectRgb8, Scalar::fillInt32,
    Scalar::filterRowsS32,   Scalar::filterRowsU32,
    Scalar::transposeRect8,  Scalar::transposeRect8Padded, Scalar::transposeRect16, Scalar::transposeRect16Padded,
    Scalar::fill8,           Scalar::fill16,
    Scalar::resizeVertical8S, Scalar::resizeVertical8U, Scalar::resizeVertical16S, Scalar::resizeVertical16U,
    Scalar::resizeRows16S,    Scalar::resizeRows16U,    Scalar::resizeRowsRgba8,
    nullptr,                  nullptr,
    Scalar::colourWithinAlpha,
    popCountTable,             countSetBitsTable,
};

// fillInt32 stays scalar at this width, while the bit counts use the POPCNT forms.
const KernelTable sseKernels {
    Sse::transposeRect32, Sse::transposeRect32Padded, Sse::transposeRectRgb8, Scalar::fillInt32,
    Sse::filterRowsS32,   Sse::filterRowsU32,
    Sse::transposeRect8,  Sse::transposeRect8Padded, Sse::transposeRect16, Sse::transposeRect16Padded,
    Sse::fill8,           Sse::fill16,
    Sse::resizeVertical8S, Sse::resizeVertical8U, Sse::resizeVertical16S, Sse::resizeVertical16U,
    // The 16-bit rows would need SSE4.1, which the 16-bit lane count does
    // not ask for.
    nullptr,               nullptr,               Sse::resizeRowsRgba8,
    nullptr,               nullptr,
    Sse::colourWithinAlpha,
    popCountHardware,       countSetBitsHardware,
};

// Every slot is filled; the 32-bit fill comes from the Imaging namespace rather than a width
// namespace.
const KernelTable avx2Kernels {
    Avx2::transposeRect32, Avx2::transposeRect32Padded, Avx2::transposeRectRgb8, Imaging::fillInt32,
    Avx2::filterRowsS32,   Avx2::filterRowsU32,
    Avx2::transposeRect8,  Avx2::transposeRect8Padded, Avx2::transposeRect16, Avx2::transposeRect16Padded,
    Avx2::fill8,           Avx2::fill16,
    Avx2::resizeVertical8S, Avx2::resizeVertical8U, Avx2::resizeVertical16S, Avx2::resizeVertical16U,
    Avx2::resizeRows16S,    Avx2::resizeRows16U,    Avx2::resizeRowsRgba8,
    Avx2::resizeRows8U,     Avx2::resizeRowsRgb8,
    Avx2::colourWithinAlpha,
    popCountHardware,        countSetBitsHardware,
};

} // namespace

// Scalar, and any value outside the listed enumerators, fall through to the scalar table, so the
// lookup always returns one of the three tables.
const KernelTable &kernelTable(Platform::SimdWidth width)
{
    switch (width) {
    case Platform::SimdWidth::Bits256: return avx2Kernels;
    case Platform::SimdWidth::Bits128: return sseKernels;
    case Platform::SimdWidth::Scalar: break;
    }
    return scalarKernels;
}

} // namespace Tessal::Imaging
