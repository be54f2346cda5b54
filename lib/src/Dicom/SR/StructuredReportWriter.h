/*
 * Declares the structured-report writing entry points: a whole document with its header, one
 * content item with its subtree, and the tags for one code.
 */
#pragma once

#include "Dicom/DicomTagWriter.h"
#include "Dicom/SR/SrValueTypes.h"

#include <memory>

namespace Tessal {
namespace Dicom {
namespace SR {

bool writeDocument(const std::shared_ptr<DicomTagWriter> &writer, const QString &sopClassUid,
                   const DocumentHeader &header, const ContentItem &root);
bool writeContentItem(const std::shared_ptr<DicomTagWriter> &writer, const ContentItem &item, int relationshipType);
TagList codeItemTags(const Code &code);

} // namespace SR
} // namespace Dicom
} // namespace Tessal
