#include "CudaFrameScene.h"

#include "CudaHost/Kernels/RayCastRecords.h"
#include "CudaHost/Runtime/CudaRuntime.h"

#include <algorithm>
#include <string>

namespace {

constexpr int32_t firstSize = 64, secondSize = 36, frameSize = 48;
// Where the second layer's voxel 0 sits among the first layer's voxels.
constexpr int32_t offset[3] = {10, 8, 6};
// The second layer's finest occupancy cells, 16 voxels a side, reach past
// its 36 voxels to 48.
constexpr int32_t secondBox = 48;

constexpr ZqCudaTraceRecord unwritten{0xffff, 0xffff, 0xffffffffu};

bool isUnwritten(const ZqCudaTraceRecord &r)
{
    return r.firstStep == unwritten.firstStep && r.endStep == unwritten.endStep && r.maskSet == unwritten.maskSet;
}

// The fake device, keeping a copy of what the last octree trace launch wrote:
// the frame frees the trace buffer with its scratch. Records of pixels
// without a ray keep a marker.
class TraceKeepingRuntime : public FakeCudaRuntime
{
public:
    TraceKeepingRuntime()
    {
        addTuringDevice();
        addTuringDevice();
    }

    int32_t launchKernel(const CudaKernel &kernel, dim3 grid, dim3 block, void **arguments) override
    {
        const std::string name = kernel.name, trace = "traceOctreeKernel";
        if (name.rfind(trace, 0) != 0)
            return FakeCudaRuntime::launchKernel(kernel, grid, block, arguments);
        layers = name.size() == trace.size() ? 1 : name.back() - '0';
        const auto &info = cudaKernelArgument<CudaImageRenderInfo>(arguments, layers);
        const auto &context = cudaKernelArgument<CUDA_DEVICE_CONTEXT>(arguments, layers + 2);
        const size_t count = size_t(layers) * size_t(info.deviceWidth) * size_t(info.deviceHeight);
        std::fill_n(context.trace, count, unwritten);
        const int32_t result = FakeCudaRuntime::launchKernel(kernel, grid, block, arguments);
        records.assign(context.trace, context.trace + count);
        return result;
    }

    int layers = 0;
    std::vector<ZqCudaTraceRecord> records;
};

// Binds a runtime for the scope; everything on it must be gone before the
// frame tests' own fake comes back.
struct BoundRuntime
{
    explicit BoundRuntime(CudaRuntime *runtime) { zqSetCudaRuntime(runtime); }
    ~BoundRuntime() { zqSetCudaRuntime(&frameCuda()); }
};

// The phantom's tables over values 1 to 4400 at the given top opacity.
void paint(ZqRenderer *r, int32_t k, float opacity)
{
    for (int32_t v = 1; v <= 4400; ++v) {
        const float g = std::fmin(float(v) / 4096.0f, 1.0f);
        ASSERT_EQ(zqSetLayerOpacity(r, k, 0, v, opacity * g), ZQ_OK);
        ASSERT_EQ(zqSetLayerColor(r, k, 0, ZQ_COLOR_UNLIT, v, 0.2f * g, g, 0.4f * g), ZQ_OK);
    }
}

// A 64-voxel phantom with a 36-voxel one fused in at the offset; no voxel
// cut.
struct FusedScene
{
    VolumeHandle second;
    Scene scene;

    explicit FusedScene(const SceneCamera &camera)
        : second(sceneVolume(cudaDevice, secondSize, smoothPhantom(secondSize))),
          scene(cudaDevice, firstSize, smoothPhantom(firstSize), frameSize, frameSize, camera, false)
    {
        ZqRenderer *r = scene.get();
        const std::vector<uint32_t> none(size_t((firstSize + 31) / 32) * firstSize * firstSize, 0);
        EXPECT_EQ(zqSetLayerMaskBits(r, 0, 0, none.data()), ZQ_OK);
        paint(r, 0, 0.04f);
        const int32_t k = zqAddRendererLayer(r) - 1;
        EXPECT_EQ(zqSetRendererLayer(r, k, second.get(), nullptr), ZQ_OK);
        paint(r, k, 0.04f);
        // Both volumes span [-0.5, 0.5] along their longest axis in world
        // space; this scales and moves the second onto the first's voxels.
        const double a = double(secondSize - 1) / (firstSize - 1);
        double m[16] = {a, 0, 0, 0, 0, a, 0, 0, 0, 0, a, 0, 0, 0, 0, 1};
        for (int axis = 0; axis < 3; ++axis)
            m[4 * axis + 3] = (offset[axis] - (firstSize - 1) / 2.0 + (secondSize - 1) / 2.0) / (firstSize - 1);
        EXPECT_EQ(zqSetLayerMatrix(r, k, m), ZQ_OK);
    }
};

} // namespace

// Parallel rays along each axis of the first layer's voxels: every ray
// crosses the whole first volume (63 steps), and the second layer's record
// ends where the ray leaves the box of its octree, measured from the entry
// into the first volume; the jitter of up to one step makes that E - 1 or E.
// Rays that find nothing of the second layer keep the step count.
TEST(CudaOctreeTrace, EndStepIsWhereTheRayLeavesMaskZerosOctreeBox)
{
    struct AxisCase
    {
        const char *name;
        double turn;
        int axis;
        int sign;
    };
    const AxisCase cases[] = {
        {"towards +z", 0.0, 2, 1},
        {"towards -z", 180.0, 2, -1},
        {"towards -x", 90.0, 0, -1},
        {"towards +x", -90.0, 0, 1},
    };
    const int steps = firstSize - 1;
    for (const AxisCase &c : cases) {
        SCOPED_TRACE(c.name);
        TraceKeepingRuntime cuda;
        const BoundRuntime bound(&cuda);
        FusedScene fused({ZQ_PROJECTION_PARALLEL, c.turn});
        ASSERT_EQ(zqRenderFrame(fused.scene.get()), ZQ_OK);
        ASSERT_EQ(cuda.layers, 2);
        ASSERT_EQ(cuda.records.size(), size_t(2) * frameSize * frameSize);

        const int entry = c.sign > 0 ? 0 : firstSize - 1;
        const int secondExit = c.sign > 0 ? offset[c.axis] + secondBox : offset[c.axis];
        const int secondEnd = std::abs(secondExit - entry);
        // The first layer's box ends at 64 on the far side, at 0 on the near.
        const int firstEnd = std::min(c.sign > 0 ? firstSize - entry : entry, steps);
        int crossing = 0, missing = 0, rays = 0;
        for (int p = 0; p < frameSize * frameSize; ++p) {
            const ZqCudaTraceRecord &first = cuda.records[2 * size_t(p)], &second = cuda.records[2 * size_t(p) + 1];
            ASSERT_EQ(isUnwritten(first), isUnwritten(second)) << p;
            if (isUnwritten(first))
                continue;
            ++rays;
            EXPECT_TRUE(first.endStep == firstEnd || first.endStep == firstEnd - 1) << p << ": " << first.endStep;
            if (second.maskSet & 1u) {
                ++crossing;
                EXPECT_TRUE(second.endStep == secondEnd || second.endStep == secondEnd - 1)
                    << p << ": " << second.endStep << " for " << secondEnd;
                EXPECT_LE(second.firstStep, second.endStep) << p;
            } else {
                ++missing;
                EXPECT_EQ(second.endStep, steps) << p;
            }
        }
        EXPECT_GT(crossing, rays / 4);
        EXPECT_GT(missing, rays / 4);
    }
}

// Beyond its octree box the second layer holds only stored 0, which no
// table shows, so ending its walk there loses nothing: the fused frame is the
// one drawn without octree tracing, along the axes and turned, with parallel
// and perspective rays.
TEST(CudaOctreeTrace, AFusedSmallerLayerDrawsTheFrameItDrawsWithoutTracing)
{
    const SceneCamera cameras[] = {
        {ZQ_PROJECTION_PARALLEL, 0.0},     {ZQ_PROJECTION_PARALLEL, 180.0},    {ZQ_PROJECTION_PARALLEL, 25.0},
        {ZQ_PROJECTION_PERSPECTIVE, 20.0}, {ZQ_PROJECTION_PERSPECTIVE, -130.0},
    };
    for (const SceneCamera &camera : cameras) {
        SCOPED_TRACE(::testing::Message() << "projection " << camera.projection << ", turn " << camera.turnDegrees);
        TraceKeepingRuntime cuda;
        const BoundRuntime bound(&cuda);
        FusedScene fused(camera);
        ZqRenderer *r = fused.scene.get();
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        const std::vector<uint32_t> traced = fused.scene.frame;
        ASSERT_EQ(cuda.layers, 2);
        // The second layer's walk ends well before the first's somewhere.
        int shortened = 0;
        for (size_t p = 0; p + 1 < cuda.records.size(); p += 2)
            shortened += !isUnwritten(cuda.records[p]) && cuda.records[p + 1].endStep + 4 < cuda.records[p].endStep;
        EXPECT_GT(shortened, frameSize);

        ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_NO_OCTREES), ZQ_OK);
        std::fill(fused.scene.frame.begin(), fused.scene.frame.end(), 0u);
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        EXPECT_EQ(fused.scene.frame, traced);
        size_t drawn = 0;
        for (uint32_t pixel : traced)
            drawn += (pixel >> 24) > 0;
        EXPECT_GT(drawn, traced.size() / 4);
    }
}
