#pragma once

#include <QPointF>

#include <cstdint>

namespace Tessal::Imaging {

// The filtered stored value of every channel of an image at a sub-pixel
// position, in Q15 fixed point with border pixels repeated. The filter of
// the kind must have been constructed (its phase table exists). Results are
// not clamped: cubic and Lanczos filters may overshoot.
template <typename Sample>
void sampleBilinear(float *output, const QPointF &position, const Sample *pixels, int width, int height, int channels);
template <typename Sample>
void sampleCubic(float *output, const QPointF &position, const Sample *pixels, int width, int height, int channels,
                 int kind);
template <typename Sample>
void sampleLanczos(float *output, const QPointF &position, const Sample *pixels, int width, int height, int channels,
                   int kind);

// Q15 position c * 32768 rounded half up, in 64 bits so large images do not
// overflow.
qint64 fixedPosition(double c);

} // namespace Tessal::Imaging
