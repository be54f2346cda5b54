#pragma once

#include <QString>

namespace Tessal {
namespace Dicom {

// One instance a search found.
struct ObjectListRecord
{
    QString sopInstanceUid;
    QString sopClassUid;
    int numberOfFrames = 0;

    // The images the instance stands for: 0 for non-image classes, -1 for a
    // multi-frame class whose count is only known once the object is read.
    int imageCount() const;
};

} // namespace Dicom
} // namespace Tessal
