#pragma once

#include <QString>

namespace Tessal {
namespace Dicom {

// An object container that lives in a named file.
class ObjectNamedFile
{
public:
    virtual ~ObjectNamedFile() = default;
    virtual QString fileName() const = 0;
};

} // namespace Dicom
} // namespace Tessal
