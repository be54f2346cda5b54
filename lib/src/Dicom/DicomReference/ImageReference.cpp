/*
 * Builds image references from tag maps, sequence items and tag readers, and writes them back as
 * tag entries; an image reference is an instance reference plus an optional frame. Frames are kept
 * zero-based, with -1 for none, while Referenced Frame Number (0008,1160) is one-based, so reading
 * subtracts one and writing adds one. The list readers keep only valid references and log each
 * invalid item.
 */
#include "Dicom/DicomReference/ImageReference.h"

#include "Dicom/DicomLog.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Tags/TagSequence.h"
#include "Dicom/Tags/TypedValues.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagKey referencedFrameNumber(0x0008, 0x1160);

ImageReference withFrame(const InstanceReference &instance, const QVariant &frameNumber)
{
    if (!instance.isValid())
        return ImageReference();
    // A frame number of 3 gives frame 2; when toInt falls back to its 0, the frame is -1, meaning
    // no frame.
    return ImageReference(instance, toInt(frameNumber, 0) - 1);
}

} // namespace

ImageReference ImageReference::fromInstanceReference(const InstanceReference &instance, int frame)
{
    return instance.isValid() ? ImageReference(instance, frame) : ImageReference();
}

TagList ImageReference::toTagEntries() const
{
    TagList entries = InstanceReference::toTagEntries();
    // Frame 0 is written as "1"; -1 writes no frame tag.
    if (frame >= 0)
        entries.append(TagEntry(referencedFrameNumber, QString::number(frame + 1)));
    return entries;
}

ImageReference readImageReference(const TagMap &item)
{
    return withFrame(readInstanceReference(item), item.value(referencedFrameNumber).value);
}

ImageReference readImageReference(const TagSequenceItem &item)
{
    TagValue frame;
    item.tryValue(referencedFrameNumber, frame);
    return withFrame(readInstanceReference(item), frame.value);
}

ImageReference readImageReference(const DicomTagReader &item)
{
    return withFrame(readInstanceReference(item), item.find(referencedFrameNumber).value);
}

ImageReference readImageReference(const std::shared_ptr<DicomTagReader> &item)
{
    return item ? readImageReference(*item) : ImageReference();
}

namespace {

void logInvalidReference(int item, const TagKey &key, int enclosingIndex)
{
    // Positions are printed one-based: item 0 inside enclosing index 2 shows as image #1 and #3.
    logError(__FILE__, __LINE__,
             QStringLiteral("invalid image #%1 reference for sequence%2 #%3")
                 .arg(item + 1)
                 .arg(key.toString())
                 .arg(enclosingIndex + 1));
}

} // namespace

QVector<ImageReference> readImageReferences(const std::shared_ptr<DicomTagReader> &reader, int enclosingIndex,
                                            const TagKey &key)
{
    QVector<ImageReference> references;
    // A null reader counts as having no items.
    const unsigned count = reader ? reader->itemCount(key) : 0;
    if (count == 0)
        return references;
    references.reserve(int(count));
    for (unsigned i = 0; i < count; ++i) {
        const ImageReference reference = readImageReference(reader->itemReader(key, i));
        if (reference.isValid())
            references.append(reference);
        else
            logInvalidReference(int(i), key, enclosingIndex);
    }
    return references;
}

QVector<ImageReference> readImageReferences(const TagSequence &outer, int index, const TagKey &key)
{
    QVector<ImageReference> references;
    // An index outside the outer sequence gives an empty list without touching the sequence.
    if (!outer.hasItems() || index < 0 || index >= outer.itemCount())
        return references;
    const TagSequence sequence = outer.itemSequence(index, key);
    for (int i = 0; i < sequence.itemCount(); ++i) {
        const ImageReference reference = readImageReference(sequence.itemMap(i));
        if (reference.isValid())
            references.append(reference);
        else
            logInvalidReference(i, key, index);
    }
    return references;
}

} // namespace Dicom
} // namespace Tessal
