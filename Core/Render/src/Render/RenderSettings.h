#pragma once

#include <QCommandLineParser>
#include <QJsonObject>
#include <QSize>
#include <QtGlobal>

namespace Nimbra {

// The render role's process-wide settings from the command line and the
// configuration, written at start and read from any thread afterwards.
namespace Render {

void addOptions(QCommandLineParser &parser);
// Applies every render option but --device; always true.
bool applyOptions(const QCommandLineParser &parser);
// The --device index, 0 for a value that is not a number, else defaultIndex.
int deviceOption(const QCommandLineParser &parser, int defaultIndex);

// Reads "max_render_image_size" and "max_volume_voxels"; always true.
bool readConfiguration(const QJsonObject &configuration);
QSize maxRenderImageSize();
// The most voxels one volume may have: "max_volume_voxels" when set, else
// as many as fill a quarter of the machine's memory at two bytes a voxel.
qint64 maxVolumeVoxels();

// Caps the JPEG kernels at the given vector width in bits.
void setJpegEncoderMaxSimdBits(int bits);
// The encoder's vector widths under the current caps, four info lines.
void logJpegEncoderParams();

// 2147483647 when not limited by --jpeg-encoder-max-simd-bits.
int jpegEncoderMaxSimdBits();
bool showJpegEncoderParams();
// Bits per second of every render context; 0 or less means no limit.
qint64 renderBandwidth();
bool imageCacheEnabled();
bool volumeCacheEnabled();

// Puts every render setting back to its load-time value (tests).
void resetRenderSettings();

} // namespace Render

} // namespace Nimbra
