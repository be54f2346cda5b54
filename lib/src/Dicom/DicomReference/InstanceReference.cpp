/*
 * Builds and reads references to a DICOM instance made of the Referenced SOP Instance UID and
 * Referenced SOP Class UID tags. Each reader overload pulls the two strings from its own kind of
 * source. It passes them through one check that logs and returns an empty reference when either is
 * missing, so callers can test the result with isValid. Writing goes the other way through
 * toTagEntries, and qHash lets references key Qt hash containers.
 */
#include "Dicom/DicomReference/InstanceReference.h"

#include "Dicom/DicomLog.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Tags/TagSequence.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagKey referencedSopInstanceUid(0x0008, 0x1155);
const TagKey referencedSopClassUid(0x0008, 0x1150);

// The instance UID is checked first, so a reference lacking both UIDs logs only the missing
// instance UID. The class message names the instance to help tracing.
InstanceReference checkedReference(const QString &sopInstanceUid, const QString &sopClassUid)
{
    if (sopInstanceUid.isEmpty()) {
        logError(__FILE__, __LINE__, QStringLiteral("no SOP Instance UID tag in image reference"));
        return InstanceReference();
    }
    if (sopClassUid.isEmpty()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("no SOP Class UID tag in image reference to %1").arg(sopInstanceUid));
        return InstanceReference();
    }
    return InstanceReference(sopInstanceUid, sopClassUid);
}

} // namespace

TagList InstanceReference::toTagEntries() const
{
    return {TagEntry(referencedSopInstanceUid, sopInstanceUid), TagEntry(referencedSopClassUid, sopClassUid)};
}

uint qHash(const InstanceReference &reference, uint seed)
{
    // The seed is ignored and both UIDs are hashed as one joined string, e.g. "A#B". This keeps
    // equal references, as operator== defines them, hashing equally.
    Q_UNUSED(seed)
    return ::qHash(QStringLiteral("%1#%2").arg(reference.sopInstanceUid, reference.sopClassUid), 0);
}

InstanceReference readInstanceReference(const TagMap &item)
{
    return checkedReference(item.stringValue(referencedSopInstanceUid), item.stringValue(referencedSopClassUid));
}

InstanceReference readInstanceReference(const TagSequenceItem &item)
{
    return checkedReference(item.stringValue(referencedSopInstanceUid), item.stringValue(referencedSopClassUid));
}

InstanceReference readInstanceReference(const DicomTagReader &item)
{
    return checkedReference(item.readTagString(referencedSopInstanceUid), item.readTagString(referencedSopClassUid));
}

InstanceReference readInstanceReference(const std::shared_ptr<DicomTagReader> &item)
{
    // A null reader gives an empty reference without logging, unlike a reader whose tags are
    // missing.
    return item ? readInstanceReference(*item) : InstanceReference();
}

} // namespace Dicom
} // namespace Tessal
