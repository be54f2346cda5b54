#include "VolumeEngine/Renderer/RendererCudaBackend.h"

// The device half of the contour cut is not built yet: a CUDA layer answers
// a device error, as any device site the host layer does not serve.
ZqResult zqCudaCutContour(ZqRenderer *, int32_t, uint32_t *, const double *, int32_t) { return ZQ_DEVICE_ERROR; }
