#pragma once

// Per-ray core of the trace kernel: one layer's texture A, its mask 0
// tables of pre-integrated opacity and colour, no light, masks or planes.

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Kernels/RayCastRecords.h"

#include <cstdint>

// origin and direction in voxel units (the volume spans 0 .. size); the
// result bytes are the colour components 0, 1, 2 and the opacity,
// premultiplied, colour never above opacity.
template <class Texture>
__host__ __device__ __forceinline__ void traceRay(const Texture &texture, float3 size, int steps, float3 origin,
                                                  float3 direction, const CUDA_DEVICE_CONTEXT &device,
                                                  uint8_t result[4])
{
    const uint8_t *block = device.context.tablesA;
    float3 p = make_float3(origin.x / size.x, origin.y / size.y, origin.z / size.z);
    const float3 q = make_float3(direction.x / size.x, direction.y / size.y, direction.z / size.z);
    float colour[3] = {0.0f, 0.0f, 0.0f}, opacity = 0.0f;
    if (block) {
        // Entry v + 1 of each table belongs to value v.
        const float *integral = reinterpret_cast<const float *>(block + zqCudaTransferOpacityOffset);
        const float *tables = reinterpret_cast<const float *>(block + zqCudaTransferColourOffset);
        int32_t previous = int32_t(texture.sample(p.x, p.y, p.z) * 65535.0f);
        for (int s = 0; s < steps; ++s) {
            p = make_float3(p.x + q.x, p.y + q.y, p.z + q.z);
            const int32_t v = int32_t(texture.sample(p.x, p.y, p.z) * 65535.0f);
            const int32_t from = v == previous ? previous - 1 : previous;
            const float w = 1.0f / float(v - from);
            const float alpha = (integral[v + 1] - integral[from + 1]) * w;
            if (alpha > device.minimumOpacity) {
                float c[3] = {0.0f, 0.0f, 0.0f};
                for (int t = 0; t < 3; ++t) {
                    if (!((device.options >> t) & 1u))
                        continue;
                    const float *table = tables + size_t(t) * zqCudaTransferEntries * 3;
                    for (int k = 0; k < 3; ++k)
                        c[k] += table[size_t(v + 1) * 3 + k] - table[size_t(from + 1) * 3 + k];
                }
                for (int k = 0; k < 3; ++k) {
                    float ck = c[k] * w;
                    ck = ck < 0.0f ? 0.0f : (ck > 1.0f ? 1.0f : ck);
                    colour[k] += (1.0f - opacity) * ck;
                }
                opacity += (1.0f - opacity) * alpha;
                if (opacity >= device.terminationOpacity)
                    break;
            }
            previous = v;
        }
    }
    const float a = opacity < 0.0f ? 0.0f : (opacity > 1.0f ? 1.0f : opacity);
    for (int k = 0; k < 3; ++k) {
        const float c = colour[k] < a ? colour[k] : a;
        result[k] = uint8_t((c < 0.0f ? 0.0f : c) * 255.0f);
    }
    result[3] = uint8_t(a * 255.0f);
}
