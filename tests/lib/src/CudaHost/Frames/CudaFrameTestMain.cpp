#include "CudaFrameScene.h"

#include "CudaHost/Runtime/CudaRuntime.h"

#include <gtest/gtest.h>

#include <cstdio>

FakeCudaRuntime &frameCuda()
{
    static FakeCudaRuntime cuda;
    return cuda;
}

// The engine keeps the devices of its first query, so the fake device is
// bound before anything asks: device 0 is the software device, 1 the fake.
int main(int argc, char **argv)
{
    frameCuda().addTuringDevice();
    zqSetCudaRuntime(&frameCuda());
    ::testing::InitGoogleTest(&argc, argv);
    if (zqGetRenderDeviceCount() != 2 || zqGetRenderDeviceType(cudaDevice) != ZQ_DEVICE_CUDA) {
        std::fprintf(stderr, "the fake CUDA device is not the engine's device %d\n", cudaDevice);
        return 1;
    }
    return RUN_ALL_TESTS();
}
