#pragma once

#include "Dicom/Tags/TagKey.h"

#include <QVector>

namespace Tessal {
namespace Dicom {

struct TagPattern
{
    TagKey value;
    TagKey mask;
};

// A selection of elements whose values tag readers leave unread.
struct TagRecord
{
    QVector<TagKey> keys;
    QVector<TagPattern> patterns;

    bool contains(const TagKey &key) const;
};

// Bulk data skipped when an object's tags are loaded into the model.
TagRecord defaultTagLists();
// The same without Contour Data, for tag dumps.
TagRecord dumpTagLists();

} // namespace Dicom
} // namespace Tessal
