/*
 * Maps an engine result code to a fixed English text by indexing a table with the code.
 */
#include "VolumeEngine/EngineErrorText.h"

#include <iterator>

namespace Tessal {

QString engineErrorText(ZqResult code)
{
    static const char *const texts[] = {
        "No error",      "Device error", "Invalid context state", "Out of memory",      "Not implemented", "Not supported",
        "Bad value",     "Bad matrix",   "No result",             "Operation canceled", "I/O error",
    };
    // The table has 11 entries, so codes below 0 or from 11 up get the fallback text.
    if (code < 0 || code >= static_cast<ZqResult>(std::size(texts)))
        return QStringLiteral("Unkown error");
    return QString::fromLatin1(texts[code]);
}

} // namespace Tessal
