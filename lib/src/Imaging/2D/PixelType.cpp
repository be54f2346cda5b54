/*
 * Maps a pixel-type code to its name, byte size, channel count and stored value range through one
 * constant table indexed by the code. Codes outside 0 to Rgba8 give "unknown", 0, 0 and the empty
 * range.
 */
#include "Imaging/2D/PixelType.h"

namespace Tessal {

namespace {

struct TypeInfo
{
    const char *name;
    int bytes;
    int channels;
    int lo;
    int hi;
};

// Codes 0 to 2 carry no pixels: their range is the empty {1, 0}.
constexpr TypeInfo typeTable[] = {
    {"invalid", 0, 0, 1, 0},      {"undefined", 0, 0, 1, 0},         {"bit", 0, 0, 1, 0},
    {"signed8", 1, 1, -128, 127}, {"unsigned8", 1, 1, 0, 255},       {"signed16", 2, 1, -32768, 32767},
    {"unsigned16", 2, 1, 0, 65535}, {"signed32", 4, 1, -524288, 524287}, {"unsigned32", 4, 1, 0, 1048575},
    {"rgb8", 3, 3, 0, 255},       {"rgba8", 4, 4, 0, 255},
};

const TypeInfo *info(int type)
{
    // Indexing works only because typeTable lists the codes in enum order, one row per code. A new
    // type needs both a row and a new upper bound here.
    if (type < 0 || type > PixelType::Rgba8)
        return nullptr;
    return &typeTable[type];
}

} // namespace

QString pixelTypeName(int type)
{
    const TypeInfo *i = info(type);
    return i ? QString::fromLatin1(i->name) : QStringLiteral("unknown");
}

int bytesPerPixel(int type)
{
    const TypeInfo *i = info(type);
    return i ? i->bytes : 0;
}

int channelCount(int type)
{
    const TypeInfo *i = info(type);
    return i ? i->channels : 0;
}

StoredValueRange storedValueRange(int type)
{
    const TypeInfo *i = info(type);
    return i ? StoredValueRange(i->lo, i->hi) : StoredValueRange(1, 0);
}

int minStoredValue(int type)
{
    const TypeInfo *i = info(type);
    // The low end is returned only when it is negative, so unsigned types and codes without pixels
    // give 0. For example, Signed16 gives -32768 and Unsigned16 gives 0.
    return i && i->lo < 0 ? i->lo : 0;
}

int maxStoredValue(int type)
{
    const TypeInfo *i = info(type);
    // Codes 0 to 2 fail hi > lo and give 0. Rgb8 gives 255, the maximum of each channel.
    return i && i->hi > i->lo ? i->hi : 0;
}

} // namespace Tessal
