/*
 * Declares the value type naming one DICOM instance by its SOP Instance UID and SOP Class UID,
 * with equality, hashing, a Qt metatype declaration and readers from several tag sources.
 */
#pragma once

#include "Dicom/Tags/TagValue.h"

#include <QMetaType>
#include <QString>

#include <memory>

namespace Tessal {
namespace Dicom {

class DicomTagReader;
class TagMap;
class TagSequenceItem;

class InstanceReference
{
public:
    InstanceReference() = default;
    InstanceReference(const QString &sopInstanceUid, const QString &sopClassUid)
        : sopInstanceUid(sopInstanceUid)
        , sopClassUid(sopClassUid)
    {
    }

    // Both UIDs must be non-empty. The readers return the empty default when either tag is
    // missing, so this is how callers detect a failed read.
    bool isValid() const { return !sopInstanceUid.isEmpty() && !sopClassUid.isEmpty(); }
    TagList toTagEntries() const;

    QString sopInstanceUid;
    QString sopClassUid;
};

inline bool operator==(const InstanceReference &a, const InstanceReference &b)
{
    return a.sopInstanceUid == b.sopInstanceUid && a.sopClassUid == b.sopClassUid;
}

inline bool operator!=(const InstanceReference &a, const InstanceReference &b)
{
    return !(a == b);
}

// Lets InstanceReference key QHash and QSet. It hashes the same two fields operator== compares.
uint qHash(const InstanceReference &reference, uint seed = 0);

InstanceReference readInstanceReference(const TagMap &item);
InstanceReference readInstanceReference(const TagSequenceItem &item);
InstanceReference readInstanceReference(const DicomTagReader &item);
InstanceReference readInstanceReference(const std::shared_ptr<DicomTagReader> &item);

} // namespace Dicom
} // namespace Tessal

Q_DECLARE_METATYPE(Tessal::Dicom::InstanceReference)
