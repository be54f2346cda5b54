/*
 * Declares the writer that puts tag entries, strings and sequences into one DCMTK item. Writers
 * for sequence items are created from this one with its converter, so nested items encode text the
 * same way. Every write, insert and removal stores the toolkit's condition, which both the boolean
 * results and lastCondition report.
 */
#pragma once

#include "Dicom/Dcmtk/DcmtkCharacterSetConverter.h"
#include "Dicom/DicomTagWriter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

class DcmItem;
class DcmSequenceOfItems;
class DcmTag;

namespace Tessal {
namespace Dicom {

// A tag writer over one DCMTK dataset item, which it does not own.
class DcmtkDicomTagWriter : public DicomTagWriter
{
public:
    // characterSet "default": the item's own Specific Character Set.
    DcmtkDicomTagWriter(DcmItem *item, const QString &characterSet);
    // Takes an already built converter, as child writers for sequence items do; the character set
    // term comes from it.
    DcmtkDicomTagWriter(DcmItem *item, const DcmtkCharacterSetConverter &converter);

    std::shared_ptr<DicomTagWriter> itemWriter(const TagKey &sequence, unsigned index) override;
    bool appendItem(const TagKey &sequence, const TagList &entries) override;
    std::shared_ptr<DicomTagWriter> appendItem(const TagKey &sequence) override;
    bool addSequence(const TagKey &sequence) override;
    bool addSequenceWithItem(const TagKey &sequence, const TagList &entries) override;
    std::shared_ptr<DicomTagWriter> addSequenceWithItem(const TagKey &sequence) override;
    bool writeTag(const TagEntry &entry) override;
    bool writeTags(const TagList &entries, bool ignoreUnknownVr) override;
    bool writeString(const TagKey &key, const char *value) override;
    using DicomTagWriter::writeString;
    bool writeText(const TagKey &key, const QString &value, const char *delimiters) override;
    bool removeTag(const TagKey &key) override;
    bool removeTagEverywhere(const TagKey &key) override;
    QString specificCharacterSet() const override;

    // The item this writer puts elements into; not owned and may be null, in which case every
    // write returns false.
    DcmItem *item() const { return m_item; }
    // The outcome of the last toolkit call.
    OFCondition lastCondition() const { return m_lastCondition; }

private:
    // Null when the tag is absent from this item's level or is not a sequence.
    DcmSequenceOfItems *findSequence(const TagKey &key) const;
    // A new item appended to the sequence, owned by it; null on failure.
    DcmItem *appendNewItem(DcmSequenceOfItems *sequence, const TagKey &key);
    // Stops at the first entry that fails.
    bool writeEntries(DcmItem *target, const TagList &entries, bool ignoreUnknownVr);
    bool writeEntry(DcmItem *target, const TagEntry &entry, bool ignoreUnknownVr);
    // The value is expected to hold a TagSequence; each item is written as a new DcmItem.
    bool writeSequence(DcmItem *target, const DcmTag &tag, const QVariant &value, bool ignoreUnknownVr);
    bool writeArray(DcmItem *target, const DcmTag &tag, Vr vr, const QVariantList &values);
    bool writeSingle(DcmItem *target, const DcmTag &tag, Vr vr, const QVariant &value);
    // Reads the last condition, so it reflects only the most recent toolkit call.
    bool succeeded(bool ignoreUnknownVr) const;

    DcmItem *m_item = nullptr;
    DcmtkCharacterSetConverter m_converter;
    // Starts as EC_Normal, so succeeded() is true before any toolkit call.
    OFCondition m_lastCondition = EC_Normal;
};

} // namespace Dicom
} // namespace Tessal
