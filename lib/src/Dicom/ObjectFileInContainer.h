#pragma once

#include "Dicom/ObjectNamedFile.h"

namespace Tessal {
namespace Dicom {

// An object stored as an entry of a container file such as a zip archive.
class ObjectFileInContainer : public ObjectNamedFile
{
public:
    // The entry's name inside the container file.
    QString fileName() const override = 0;
    virtual QString containerFileName() const = 0;
};

} // namespace Dicom
} // namespace Tessal
