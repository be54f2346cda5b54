/*
 * Translates DCMTK's value representation codes into the library's Vr values, and reports through
 * known whether the code had a direct counterpart.
 */
#include "Dicom/Dcmtk/DcmtkVr.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvr.h>

namespace Tessal {
namespace Dicom {

// known must point to a valid bool; it is set true first and cleared only in the default branch.
Vr vrFromDcmtk(int dcmtkVr, bool *known)
{
    *known = true;
    switch (DcmEVR(dcmtkVr)) {
    case EVR_AE: return AE;
    case EVR_AS: return AS;
    case EVR_AT: return AT;
    case EVR_CS: return CS;
    case EVR_DA: return DA;
    case EVR_DS: return DS;
    case EVR_DT: return DT;
    case EVR_FL: return FL;
    case EVR_FD: return FD;
    case EVR_IS: return IS;
    case EVR_LO: return LO;
    case EVR_LT: return LT;
    case EVR_OB: return OB;
    case EVR_OD: return OD;
    case EVR_OF: return OF;
    case EVR_OL: return OL;
    case EVR_OV: return OV;
    // The toolkit's EVR_lt code folds into OW.
    case EVR_OW: case EVR_lt: return OW;
    case EVR_PN: return PN;
    case EVR_SH: return SH;
    case EVR_SL: return SL;
    case EVR_SV: return SV;
    case EVR_SQ: return SQ;
    case EVR_SS: return SS;
    case EVR_ST: return ST;
    case EVR_TM: return TM;
    case EVR_UC: return UC;
    case EVR_UI: return UI;
    case EVR_UL: return UL;
    case EVR_UR: return UR;
    // EVR_xs, the toolkit's US-or-SS code, is read as US.
    case EVR_US: case EVR_xs: return US;
    case EVR_UT: return UT;
    case EVR_UV: return UV;
    case EVR_UN: case EVR_UNKNOWN: case EVR_UNKNOWN2B: return UN;
    // Any other code gives UN with known false, so callers can tell a real UN from an unmapped
    // code.
    default:
        *known = false;
        return UN;
    }
}

} // namespace Dicom
} // namespace Tessal
