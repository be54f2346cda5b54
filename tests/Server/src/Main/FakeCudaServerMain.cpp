// The server with the tests' CUDA runtime in place of the real one: one
// compute capability 7.5 device whose kernels run on the CPU. Road tests
// start it with --device 1 to draw volume frames through the CUDA path.

#include "Main/ServerMain.h"

#include "Cuda/FakeCudaRuntime.h"

namespace {

// Multiprocessors and a clock give the device a performance above zero, as
// the render node's device list expects of a usable device.
class RoadCudaRuntime : public FakeCudaRuntime
{
public:
    int32_t deviceProperties(int32_t ordinal, ZqCudaDeviceProperties *properties) override
    {
        const int32_t result = FakeCudaRuntime::deviceProperties(ordinal, properties);
        if (result == 0) {
            properties->multiprocessorCount = 40;
            properties->clockRateKhz = 1500000;
        }
        return result;
    }
};

} // namespace

int main(int argc, char **argv)
{
    static RoadCudaRuntime cuda;
    cuda.addTuringDevice();
    zqSetCudaRuntime(&cuda);
    return Nimbra::serverMain(argc, argv);
}
