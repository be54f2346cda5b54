#pragma once

#include "Dicom/Tags/Vr.h"

namespace Tessal {
namespace Dicom {

// The Vr of a DCMTK DcmEVR code; known is false (and UN given) for toolkit
// codes without a DICOM counterpart.
Vr vrFromDcmtk(int dcmtkVr, bool *known);

} // namespace Dicom
} // namespace Tessal
