/*
 * Builds the colour tables once, on first use, and returns that one copy.
 */
#include "Encoder/ColorTables.h"

#include "Kernels/KernelEntries.h"

namespace Jpeg {

const ColorTables &colorTables()
{
    static const ColorTables tables = Scalar::initColorTables();
    return tables;
}

} // namespace Jpeg
