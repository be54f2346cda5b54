#pragma once

#include "Dicom/Dcmtk/DcmtkCharacterSetConverter.h"
#include "Dicom/DicomTagWriter.h"

class DcmItem;

namespace Tessal {
namespace Dicom {

// A tag writer over one DCMTK dataset item, which it does not own.
class DcmtkDicomTagWriter : public DicomTagWriter
{
public:
    // characterSet "default": the item's own Specific Character Set.
    DcmtkDicomTagWriter(DcmItem *item, const QString &characterSet);
    DcmtkDicomTagWriter(DcmItem *item, const DcmtkCharacterSetConverter &converter);

    std::shared_ptr<DicomTagWriter> appendItem(const TagKey &sequence) override;
    using DicomTagWriter::appendItem;
    bool addSequence(const TagKey &sequence) override;
    using DicomTagWriter::addSequenceWithItem;
    bool writeTag(const TagEntry &entry) override;
    bool writeTags(const TagList &entries, bool ignoreUnknownVr) override;
    bool writeString(const TagKey &key, const char *value) override;
    using DicomTagWriter::writeString;

private:
    bool writeEntry(DcmItem *target, const TagEntry &entry, bool ignoreUnknownVr);

    DcmItem *m_item = nullptr;
    DcmtkCharacterSetConverter m_converter;
};

} // namespace Dicom
} // namespace Tessal
