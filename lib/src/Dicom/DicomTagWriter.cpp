#include "Dicom/DicomTagWriter.h"

namespace Tessal {
namespace Dicom {

DicomTagWriter::~DicomTagWriter() = default;

std::shared_ptr<DicomTagWriter> DicomTagWriter::addSequenceWithItem(const TagKey &sequence)
{
    return addSequence(sequence) ? appendItem(sequence) : nullptr;
}

bool DicomTagWriter::appendItem(const TagKey &sequence, const TagList &entries)
{
    const std::shared_ptr<DicomTagWriter> item = appendItem(sequence);
    return item && item->writeTags(entries, true);
}

bool DicomTagWriter::addSequenceWithItem(const TagKey &sequence, const TagList &entries)
{
    const std::shared_ptr<DicomTagWriter> item = addSequenceWithItem(sequence);
    return item && item->writeTags(entries, true);
}

bool DicomTagWriter::writeString(const TagKey &key, const QString &value)
{
    return writeString(key, value.toLatin1().constData());
}

bool DicomTagWriter::writeTagList(const TagList &entries)
{
    for (const TagEntry &entry : entries) {
        if (!writeTag(entry))
            return false;
    }
    return true;
}

} // namespace Dicom
} // namespace Tessal
