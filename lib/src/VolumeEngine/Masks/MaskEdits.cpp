#include "VolumeEngine/Masks/ZqMaskEdits.h"

ZqResult zqCutLayerMask(ZqRenderer *, const ZqVolume *, int32_t, const uint32_t *, ZqMask **, uint32_t) { return 4; }
ZqResult zqRestoreLayerMask(ZqRenderer *, const ZqVolume *, int32_t, const uint32_t *, ZqMask **, uint32_t) { return 4; }
ZqResult zqCutLayerMaskBox(ZqRenderer *, int32_t, int32_t, const uint32_t *, const int32_t[6], ZqMask **) { return 4; }
ZqResult zqRestoreLayerMaskBox(ZqRenderer *, int32_t, int32_t, const uint32_t *, const int32_t[6], ZqMask **) { return 4; }
ZqResult zqCutLayerMaskByContour(ZqRenderer *, const ZqVolume *, int32_t, const double *, int32_t, ZqMask **, uint32_t) { return 4; }
ZqResult zqApplyLayerMask(ZqRenderer *, const ZqVolume *, int32_t, const ZqMask *) { return 4; }
ZqResult zqReapplyLayerMask(ZqRenderer *, const ZqVolume *, int32_t, const ZqMask *) { return 4; }
ZqResult zqCutBitmap(uint32_t *, const ZqVolume *, const uint32_t *, ZqMask **, uint32_t) { return 4; }
ZqResult zqRestoreBitmap(uint32_t *, const ZqVolume *, const uint32_t *, ZqMask **, uint32_t) { return 4; }
ZqResult zqCutBitmapBox(uint32_t *, const ZqVolume *, const uint32_t *, const int32_t[6], ZqMask **, uint32_t) { return 4; }
ZqResult zqRestoreBitmapBox(uint32_t *, const ZqVolume *, const uint32_t *, const int32_t[6], ZqMask **, uint32_t) { return 4; }
ZqResult zqCutBitmapByContour(uint32_t *, ZqRenderer *, const ZqVolume *, const double *, int32_t, ZqMask **, uint32_t) { return 4; }
ZqResult zqApplyBitmapMask(uint32_t *, const ZqVolume *, const ZqMask *) { return 4; }
ZqResult zqReapplyBitmapMask(uint32_t *, const ZqVolume *, const ZqMask *) { return 4; }
ZqResult zqRasterizeContour(ZqRenderer *, int32_t, const double *, int32_t, uint32_t *) { return 4; }
ZqResult zqClipPlanesToBoxBitmap(const ZqRenderer *, int32_t, int32_t, uint32_t *, const int32_t[6], int64_t) { return 4; }
