#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/ofstd/ofcond.h>

namespace Tessal {
namespace Dicom {

// Stream and device failures of the containers, reported the toolkit's way:
// module dcmdata, code 18, error status.
inline OFCondition streamError(const char *text)
{
    return makeOFCondition(OFM_dcmdata, 18, OF_error, text);
}

} // namespace Dicom
} // namespace Tessal
