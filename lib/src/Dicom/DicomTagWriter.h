#pragma once

#include "Dicom/Tags/TagValue.h"

#include <QString>

#include <memory>

namespace Tessal {
namespace Dicom {

// Writes tag values into one dataset item without exposing the toolkit.
class DicomTagWriter
{
public:
    explicit DicomTagWriter(const QString &characterSet = QString())
        : m_characterSet(characterSet)
    {
    }
    virtual ~DicomTagWriter();

    virtual std::shared_ptr<DicomTagWriter> appendItem(const TagKey &sequence) = 0;
    virtual bool addSequence(const TagKey &sequence) = 0;
    virtual std::shared_ptr<DicomTagWriter> addSequenceWithItem(const TagKey &sequence);
    virtual bool writeTag(const TagEntry &entry) = 0;
    virtual bool writeTags(const TagList &entries, bool ignoreUnknownVr) = 0;
    virtual bool writeString(const TagKey &key, const char *value) = 0;

    bool appendItem(const TagKey &sequence, const TagList &entries);
    bool addSequenceWithItem(const TagKey &sequence, const TagList &entries);
    bool writeString(const TagKey &key, const QString &value);
    bool writeTagList(const TagList &entries);
    QString characterSet() const { return m_characterSet; }

protected:
    QString m_characterSet;
};

} // namespace Dicom
} // namespace Tessal
