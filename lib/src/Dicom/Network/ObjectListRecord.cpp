#include "Dicom/Network/ObjectListRecord.h"

#include "Dicom/Tables/SopClasses.h"

namespace Tessal {
namespace Dicom {

int ObjectListRecord::imageCount() const
{
    // A positive frame count wins even for a non-image class; with no count, a single-frame image
    // class gives 1.
    if (numberOfFrames > 0)
        return numberOfFrames;
    if (!isImageSopClass(sopClassUid))
        return 0;
    if (isMultiFrameSopClass(sopClassUid))
        return -1;
    return 1;
}

} // namespace Dicom
} // namespace Tessal
