#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/CompositeKernels.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"
#include "VolumeEngine/ZqEngine.h"

#include "../EngineVolumes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int32_t Side = 6;
constexpr int32_t Half = 16384;

// A ramp 100 + x + z. Halfway between voxels its exact trilinear value is a
// whole number one above what a chain of truncating linear steps gives: at
// (1.5, 1.5, 1.5) it is 103, the chain's 102.
struct Ramp
{
    EngineVolumes::VolumeHandle volume;
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer {zqCreateRenderer(nullptr), zqDestroyRenderer};
    ZqAxisTables tables;
    ZqShadingSet shading {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};

    Ramp()
        : volume(EngineVolumes::make(Side, Side, Side, values()))
    {
        EXPECT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
        EXPECT_EQ(zqSetLight(renderer.get(), ZQ_LIGHT_AT_EYE, 0, 0, 0), ZQ_OK);
        tables = zqAxisTables(volume->offsets, nullptr, 0, 1, 2);
    }

    static std::vector<uint16_t> values()
    {
        std::vector<uint16_t> v(size_t(Side) * Side * Side);
        for (int32_t z = 0; z < Side; ++z)
            for (int32_t y = 0; y < Side; ++y)
                for (int32_t x = 0; x < Side; ++x)
                    v[(size_t(z) * Side + y) * Side + x] = uint16_t(100 + x + z);
        return v;
    }
};

} // namespace

TEST(CompositeKernels, TheRaysEndSampleIsTheExactTrilinearValue)
{
    Ramp ramp;
    ASSERT_EQ(zqPrepareLayerMask(ramp.renderer.get(), 0, 0), ZQ_OK);
    EXPECT_EQ(zqTrilinearSample(ramp.volume->voxels, ramp.tables, 3 * Half, 3 * Half, 3 * Half), 102);

    // A walk of no length takes only the start sample, as each mask's
    // previous value.
    const ZqRaySpan span {0, 0, 1, 3 * Half, 3 * Half, 0, 0};
    float accumulator[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t previous[1] = {-7};
    EXPECT_EQ(zqCompositeEdgeStep(ramp.renderer.get(), 0, accumulator, ZQ_RENDER_COMPOSITE_UNSHADED, previous, span,
                                  3 * Half, 3 * Half, ramp.tables, ramp.shading, 0),
              3 * Half);
    EXPECT_EQ(previous[0], 103);
}

TEST(CompositeKernels, SubStepsSampleTheExactTrilinearValue)
{
    // Only 103 is visible, half opaque. The step from slice 1 (102 at
    // x = 1.5) to slice 2 (103) is cut in two: the sub-step at z = 1.5 is
    // already 103, so both halves composite and the ray gathers 0.5 of
    // opacity; the chain's 102 there would leave the first half empty.
    Ramp ramp;
    ZqRenderer *r = ramp.renderer.get();
    ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, 103, 0.5f), ZQ_OK);
    ASSERT_EQ(zqSetLayerColor(r, 0, 0, ZQ_COLOR_UNLIT, 103, 1.0f, 1.0f, 1.0f), ZQ_OK);
    ASSERT_EQ(zqSetRayStepFactor(r, 1), ZQ_OK);
    ASSERT_EQ(zqPrepareLayerMask(r, 0, 0), ZQ_OK);

    const ZqRaySpan span {2, 3, 1, 3 * Half, 3 * Half, 0, 0};
    float accumulator[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t previous[1] = {102};
    EXPECT_EQ(zqCompositeShadedSubstep(r, 0, accumulator, span, ramp.tables, ramp.shading, previous), 0);
    EXPECT_NEAR(accumulator[0], 0.5f, 1e-6f);
    EXPECT_EQ(previous[0], 103);
}
