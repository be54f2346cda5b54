#pragma once

#include "Json/ImageDisplayMetaData.h"

#include <QList>
#include <QString>

namespace Tessal::Dicom {
class FrameTagView;
}

// What a storage image frame tells about its display, read from its tags.
// Missing or unreadable tags give the defaults: -1 times, code 0, no regions.
namespace Nimbra::Storage {

enum class VideoCodec : quint8 {
    Mpeg2 = 0,
    H264 = 1,
    Hevc = 2,
    None = 255,
};

// Only video-capable SOP classes are videos, and only with a video transfer syntax.
VideoCodec videoCodecOf(const QString &sopClassUid, const QString &transferSyntaxUid);

QString physicalUnitsName(quint16 code);
int photometricCode(const Tessal::Dicom::FrameTagView &frame);
// Milliseconds between frames, from the tag the Frame Increment Pointer names.
float frameTime(const Tessal::Dicom::FrameTagView &frame);
float recommendedFrameTime(const Tessal::Dicom::FrameTagView &frame);
// The calibrated regions with both units, both deltas and a proper area.
QList<UsRegion> ultrasoundRegions(const Tessal::Dicom::FrameTagView &frame);

} // namespace Nimbra::Storage
