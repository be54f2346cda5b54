#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

class DcmDataset;

namespace Tessal {
namespace Dicom {

// Fills a DIMSE message from a received command set. The composite (C-)
// services are read completely; for the normalized (N-) services only the
// command field is filled, since the program serves none of them.
OFCondition parseDimseCommand(DcmDataset *commandSet, T_DIMSE_Message *message);

} // namespace Dicom
} // namespace Tessal
