/*
 * Builds one constant kernel table per SIMD width from that width's namespace of kernels, and
 * returns the table for a requested width, with the scalar table as the fallback.
 */
#include "Kernels/KernelTable.h"

#include "Kernels/KernelEntries.h"

namespace Jpeg {

namespace {

// Aggregate initialisation is positional, so this list must keep the exact member order of
// KernelTable; swapping two same-signature entries would still compile but call the wrong kernel.
#define JPEG_KERNEL_TABLE(width)                                                                                   \
    KernelTable                                                                                                     \
    {                                                                                                               \
        width::convertMcuRowsInt16, width::convertMcuRowsInt32, width::transformMcuRowsInt16,                       \
            width::transformMcuRowsInt32, width::forwardDctInt16, width::forwardDctInt32, width::gatherBlocksInt16, \
            width::gatherBlocksInt32, width::huffmanEncodeBlocks, width::countMarkerBytes, width::stuffBytes        \
    }

const KernelTable scalarKernels = JPEG_KERNEL_TABLE(Scalar);
const KernelTable sseKernels = JPEG_KERNEL_TABLE(Sse);
const KernelTable avx2Kernels = JPEG_KERNEL_TABLE(Avx2);

#undef JPEG_KERNEL_TABLE

} // namespace

const KernelTable &kernelTable(Tessal::Platform::SimdWidth width)
{
    switch (width) {
    case Tessal::Platform::SimdWidth::Bits256: return avx2Kernels;
    case Tessal::Platform::SimdWidth::Bits128: return sseKernels;
    case Tessal::Platform::SimdWidth::Scalar: break;
    }
    // Reached for Scalar and for any width value the switch does not name.
    return scalarKernels;
}

} // namespace Jpeg
