#pragma once

#include "Dicom/Tables/TagRecord.h"
#include "Dicom/Tags/TagValue.h"

#include <memory>

namespace Tessal {

class MethodController;

namespace Dicom {

class DicomTagSequenceReader;

// Reads the tags of one dataset item without exposing the toolkit beneath.
class DicomTagReader
{
public:
    virtual ~DicomTagReader();

    virtual TagLookupResult findTag(const TagKey &key) const = 0;
    virtual TagList readAllTags(MethodController *controller, const TagRecord &unread) const = 0;
    // Null when the tag is absent or no sequence.
    virtual std::shared_ptr<DicomTagSequenceReader> sequenceReader(const TagKey &key) const = 0;
    virtual unsigned itemCount(const TagKey &key) const = 0;
    virtual std::shared_ptr<DicomTagReader> itemReader(const TagKey &key, unsigned index) const = 0;
    virtual TagLookupResult find(const TagKey &key) const = 0;
    // The value that applies to one frame (negative: all frames) of an
    // enhanced object, looked up in the functional groups first.
    virtual TagLookupResult findForFrame(const TagKey &key, int frame) const = 0;

    int intValue(const TagKey &key, int defaultValue) const;
    float floatValue(const TagKey &key, float defaultValue) const;
    QString readTagString(const TagKey &key, const QString &defaultValue = QString()) const;
    bool tryValue(const TagKey &key, QVariant &out) const;
    bool tryValueForFrame(const TagKey &key, int frame, QVariant &out) const;
};

// Reads the items of one sequence; an index past the last item gives a
// reader that finds nothing. Consecutive indexes step forward cheaply.
class DicomTagSequenceReader
{
public:
    virtual ~DicomTagSequenceReader();

    virtual unsigned itemCount() const = 0;
    virtual std::shared_ptr<DicomTagReader> item(unsigned index) = 0;
};

} // namespace Dicom
} // namespace Tessal
