/*
 * Declares a reference to one frame of one instance. It is InstanceReference's two UIDs plus a
 * frame number. Equality covers all three fields, and reader overloads build these references from
 * tag maps, sequence items and tag readers.
 */
#pragma once

#include "Dicom/DicomReference/InstanceReference.h"

#include <QVector>

namespace Tessal {
namespace Dicom {

class TagSequence;

class ImageReference : public InstanceReference
{
public:
    ImageReference() = default;
    ImageReference(const InstanceReference &instance, int frame)
        : InstanceReference(instance)
        , frame(frame)
    {
    }

    static ImageReference fromInstanceReference(const InstanceReference &instance, int frame);
    // Returns a copy with the frame dropped. Two images of one instance give equal results here.
    InstanceReference instanceReference() const { return *this; }
    TagList toTagEntries() const;

    // A default-constructed reference has empty UIDs and frame -1.
    int32_t frame = -1;
};

inline bool operator==(const ImageReference &a, const ImageReference &b)
{
    // References to different frames of the same instance are unequal, so the frame is part of the
    // identity.
    return a.sopInstanceUid == b.sopInstanceUid && a.sopClassUid == b.sopClassUid && a.frame == b.frame;
}

inline bool operator!=(const ImageReference &a, const ImageReference &b)
{
    return !(a == b);
}

ImageReference readImageReference(const TagMap &item);
ImageReference readImageReference(const TagSequenceItem &item);
ImageReference readImageReference(const DicomTagReader &item);
ImageReference readImageReference(const std::shared_ptr<DicomTagReader> &item);

// The valid references of the sequence under key in an enclosing item;
// invalid ones are logged with their position.
QVector<ImageReference> readImageReferences(const std::shared_ptr<DicomTagReader> &reader, int enclosingIndex,
                                            const TagKey &key);
QVector<ImageReference> readImageReferences(const TagSequence &outer, int index, const TagKey &key);

} // namespace Dicom
} // namespace Tessal

Q_DECLARE_METATYPE(Tessal::Dicom::ImageReference)
