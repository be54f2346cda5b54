/*
 * Pairs a TagsHierarchy with one frame number so frame-aware lookups need no frame argument. Each
 * query forwards to the hierarchy's frame methods with the stored frame.
 */
#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

namespace Tessal {
namespace Dicom {

class FrameTagView
{
public:
    FrameTagView() = default;
    FrameTagView(const TagsHierarchy &tags, int frame)
        : m_tags(tags)
        , m_frame(frame)
    {
    }

    const TagsHierarchy &tags() const { return m_tags; }
    int frame() const { return m_frame; }

    TagLookupResult find(const TagKey &key) const { return m_tags.findForFrame(key, m_frame); }
    bool value(const TagKey &key, QVariant &out) const { return m_tags.valueForFrame(key, m_frame, out); }
    TagList frameTags() const { return m_tags.frameTags(m_frame); }

private:
    TagsHierarchy m_tags;
    // Negative means no single frame, so per-frame items are skipped.
    int32_t m_frame = -1;
};

} // namespace Dicom
} // namespace Tessal
