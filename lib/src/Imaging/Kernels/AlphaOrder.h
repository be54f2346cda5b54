#pragma once

#include <QtGlobal>

// Whether no rgba8 pixel of count has a colour channel above its alpha.
// Every width gives the same answer.
namespace Tessal::Imaging {

namespace Scalar {
bool colourWithinAlpha(const void *pixels, qint64 count);
} // namespace Scalar

// Needs SSSE3.
namespace Sse {
bool colourWithinAlpha(const void *pixels, qint64 count);
} // namespace Sse

namespace Avx2 {
bool colourWithinAlpha(const void *pixels, qint64 count);
} // namespace Avx2

} // namespace Tessal::Imaging
