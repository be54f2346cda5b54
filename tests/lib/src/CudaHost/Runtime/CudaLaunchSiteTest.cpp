/*
 * Tests a launch site on a fake runtime with two devices. Each run selects device 1, makes three
 * temporaries, launches one kernel and synchronizes. The tests arm the fake to refuse one of those
 * steps, then check the result code and that no allocation outlives the site.
 */
#include "CudaHost/Kernels/VolumeKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"

#include "Cuda/FakeCudaRuntime.h"

#include <gtest/gtest.h>

namespace {

class CudaLaunchSiteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two devices, so index 1 exists and index 7 does not.
        cuda.addTuringDevice();
        cuda.addTuringDevice();
    }

    // A site with three temporaries and one launch, as most sites are.
    ZqResult runSite()
    {
        CudaLaunchSite site(&cuda, 1);
        if (const ZqResult result = site.selected())
            return result;
        // The first refused allocation returns at once; the site's destruction must still free the
        // earlier ones.
        for (size_t bytes : {64, 128, 256})
            if (!site.allocate(bytes))
                return ZQ_OUT_OF_MEMORY;
        CudaSurfaceHandle surface = 0;
        dim3 size(4, 4, 4);
        void *arguments[] = {&surface, &size};
        if (const ZqResult result = site.launch(clearVolumeKernelDescriptor, dim3(2, 2, 2), dim3(4, 4, 4), arguments))
            return result;
        return site.synchronize();
    }

    FakeCudaRuntime cuda;
};

} // namespace

TEST_F(CudaLaunchSiteTest, EveryFailedAllocationGivesThreeAndFreesTheOthers)
{
    for (int k = 1; k <= 4; ++k) {
        // k 1..3 refuses one of the site's three allocations. k 4 lies past them, so that run
        // succeeds.
        cuda.failAllocationAt(k);
        EXPECT_EQ(runSite(), k <= 3 ? ZQ_OUT_OF_MEMORY : ZQ_OK) << k;
        EXPECT_EQ(cuda.liveAllocations(), 0) << k;
    }
}

TEST_F(CudaLaunchSiteTest, AFailedLaunchConfigurationIsOneAndTheNextSiteIsNotChargedWithIt)
{
    cuda.failLaunchAt(1);
    EXPECT_EQ(runSite(), ZQ_DEVICE_ERROR);
    EXPECT_EQ(cuda.liveAllocations(), 0);
    EXPECT_EQ(runSite(), ZQ_OK);

    // An error an earlier caller left pending is not this site's.
    cuda.leavePendingError(CUDA_ERROR_MEMORY_ALLOCATION);
    EXPECT_EQ(runSite(), ZQ_OK);

    cuda.failSynchronizeAt(1);
    EXPECT_EQ(runSite(), ZQ_DEVICE_ERROR);
    EXPECT_EQ(cuda.liveAllocations(), 0);
}

TEST_F(CudaLaunchSiteTest, SelectsItsDeviceBeforeAnythingElse)
{
    ASSERT_EQ(runSite(), ZQ_OK);
    const std::vector<FakeCudaRuntime::Call> calls = cuda.calls();
    ASSERT_GE(calls.size(), 3u);
    // The pending error is read before anything else, which is why the error left pending in the
    // test above does not fail the next run.
    EXPECT_EQ(calls[0].name, "getLastError");
    EXPECT_EQ(calls[1].name, "setDevice");
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].device, 1) << calls[i].name;

    CudaLaunchSite site(&cuda, 7);
    EXPECT_EQ(site.selected(), ZQ_DEVICE_ERROR);
}
