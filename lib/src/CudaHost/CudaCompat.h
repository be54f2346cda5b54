#pragma once

// Kernel cores are __host__ __device__ code: nvcc builds them for the GPU and
// g++ builds the same source for the CPU runner. Without the CUDA toolkit the
// few vector types and qualifiers they use are defined here.

#if defined(__CUDACC__) || defined(VISTREL_CUDA_TOOLKIT_HEADERS)

#include <cuda_runtime.h>

#else

#include <cstdint>

#define __host__
#define __device__
#define __global__
#define __forceinline__ inline

struct uint3
{
    unsigned int x, y, z;
};

struct int3
{
    int x, y, z;
};

struct alignas(8) int2
{
    int x, y;
};

struct alignas(8) float2
{
    float x, y;
};

struct float3
{
    float x, y, z;
};

struct dim3
{
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};

inline uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z)
{
    return {x, y, z};
}

inline int2 make_int2(int x, int y)
{
    return {x, y};
}

inline int3 make_int3(int x, int y, int z)
{
    return {x, y, z};
}

inline float2 make_float2(float x, float y)
{
    return {x, y};
}

inline float3 make_float3(float x, float y, float z)
{
    return {x, y, z};
}

#endif

// By-value records cross from the host compiler to nvcc unchanged.
static_assert(sizeof(dim3) == 12, "dim3 is three 32-bit values");
static_assert(sizeof(float3) == 12, "float3 is three floats");
static_assert(sizeof(int3) == 12, "int3 is three ints");
static_assert(sizeof(int2) == 8 && alignof(int2) == 8, "int2 is two ints on an 8-byte boundary");
static_assert(sizeof(float2) == 8 && alignof(float2) == 8, "float2 is two floats on an 8-byte boundary");
