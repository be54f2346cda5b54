#pragma once

#include <cstdint>

namespace Tessal {
namespace Dicom {

// The encapsulated document of a PDF object; valid while its container is open.
class PdfReader
{
public:
    virtual ~PdfReader() = default;
    // The element's (even) value length, so it may count one pad byte.
    virtual uint32_t documentSize() const = 0;
    // destination holds at least documentSize() bytes.
    virtual bool readDocument(void *destination) const = 0;
};

} // namespace Dicom
} // namespace Tessal
