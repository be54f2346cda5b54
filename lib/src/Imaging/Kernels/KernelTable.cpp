#include "Imaging/Kernels/KernelTable.h"

#include "Imaging/Kernels/BitCount.h"
#include "Imaging/Kernels/FilterPass32.h"
#include "Imaging/Kernels/Transpose.h"

namespace Tessal::Imaging {

namespace {

const KernelTable scalarKernels {
    Scalar::transposeRect32, Scalar::transposeRect32,   Scalar::transposeRectRgb8, Scalar::fillInt32,
    Scalar::filterRowsS32,   Scalar::filterRowsU32,     popCountTable,             countSetBitsTable,
};

const KernelTable sseKernels {
    Sse::transposeRect32, Sse::transposeRect32Padded, Sse::transposeRectRgb8, Scalar::fillInt32,
    Sse::filterRowsS32,   Sse::filterRowsU32,         popCountHardware,       countSetBitsHardware,
};

const KernelTable avx2Kernels {
    Avx2::transposeRect32, Avx2::transposeRect32Padded, Avx2::transposeRectRgb8, Imaging::fillInt32,
    Avx2::filterRowsS32,   Avx2::filterRowsU32,         popCountHardware,        countSetBitsHardware,
};

} // namespace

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
