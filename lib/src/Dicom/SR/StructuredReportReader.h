#pragma once

#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/SR/SrValueTypes.h"

#include <memory>

namespace Tessal {
namespace Dicom {
namespace SR {

// Content Sequence levels read below the root; deeper items are dropped
// with an error so that a hostile file cannot exhaust the stack.
constexpr int maximumContentDepth = 64;

ContentItem readContentTree(const DicomTagReader &dataset);
ContentItem readContentTree(const TagsHierarchy &tags);
DocumentHeader readDocumentHeader(const DicomTagReader &dataset);
DocumentHeader readDocumentHeader(const TagsHierarchy &tags);
ContentItem readContentItem(const std::shared_ptr<DicomTagReader> &item, int *relationshipType);
ContentItem readContentItem(const TagSequenceItem &item, int *relationshipType);
Code readCode(const TagSequence &sequence, int index);

} // namespace SR
} // namespace Dicom
} // namespace Tessal
