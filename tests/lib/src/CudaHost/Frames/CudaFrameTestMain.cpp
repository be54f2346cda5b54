#include "CudaFrameScene.h"

#include "CudaHost/Runtime/CudaRuntime.h"

#include <gtest/gtest.h>

#include <cstdio>

FakeCudaRuntime &frameCuda()
{
    static FakeCudaRuntime cuda;
    return cuda;
}

// The engine keeps the devices of its first query, so the fake devices are
// bound before anything asks: device 0 is the software device, 1 and 2 the
// fake's ordinals 0 and 1.
int main(int argc, char **argv)
{
    frameCuda().addTuringDevice();
    frameCuda().addTuringDevice();
    zqSetCudaRuntime(&frameCuda());
    ::testing::InitGoogleTest(&argc, argv);
    if (zqGetRenderDeviceCount() != 3 || zqGetRenderDeviceType(cudaDevice) != ZQ_DEVICE_CUDA
        || zqGetRenderDeviceType(secondCudaDevice) != ZQ_DEVICE_CUDA) {
        std::fprintf(stderr, "the fake CUDA device is not the engine's device %d\n", cudaDevice);
        return 1;
    }
    return RUN_ALL_TESTS();
}
