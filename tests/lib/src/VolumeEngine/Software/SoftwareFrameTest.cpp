#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Pool/ZqWorkerPool.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/SoftwareFrame.h"
#include "VolumeEngine/ZqEngine.h"

#include "../EngineVolumes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;
using Band = std::pair<int64_t, int64_t>;

// A renderer over a small volume with a frame of any size.
struct Scene
{
    EngineVolumes::VolumeHandle volume {EngineVolumes::make(4, 4, 4, std::vector<uint16_t>(64, 10))};
    RendererHandle renderer {zqCreateRenderer(nullptr), zqDestroyRenderer};
    std::vector<uint32_t> frame;

    Scene(int32_t width, int32_t height, int32_t projection)
        : frame(size_t(width) * height)
    {
        ZqRenderer *r = renderer.get();
        EXPECT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
        double m[16];
        EXPECT_EQ(zqGetLayerMatrix(r, 0, m), ZQ_OK);
        EXPECT_EQ(zqInvertMatrix4(m), ZQ_OK);
        EXPECT_EQ(zqSetModelViewMatrix(r, m), ZQ_OK);
        if (projection == ZQ_PROJECTION_PARALLEL)
            EXPECT_EQ(zqSetProjectionFrustum(r, projection, -0.5, width - 0.5, -0.5, height - 0.5, -1000, 1000),
                      ZQ_OK);
        else
            EXPECT_EQ(zqSetProjectionFrustum(r, projection, -1.0, 2.0, -1.5, 0.5, 2.0, 50.0), ZQ_OK);
        EXPECT_EQ(zqSetRendererFrameBuffer(r, frame.data(), width, height, width * 4), ZQ_OK);
    }
};

// A pool that runs its jobs on the calling thread and keeps their rows.
struct RecordingPool
{
    std::vector<Band> bands;
    ZqThreadPool *pool;

    explicit RecordingPool(int32_t threads)
        : pool(zqCreateThreadPool(threads))
    {
        zqSetThreadPoolContext(pool, this);
        zqSetThreadPoolBatchFunction(pool, [](void *context, ZqJobFunction job, ZqParallelJob **jobs, int32_t count) {
            auto *self = static_cast<RecordingPool *>(context);
            for (int32_t i = 0; i < count; ++i) {
                self->bands.emplace_back(jobs[i]->first, jobs[i]->last);
                job(jobs[i]);
            }
        });
    }
    ~RecordingPool() { zqDestroyThreadPool(pool); }
};

} // namespace

TEST(SoftwareFrame, RowsAreCutIntoSixtyFourToTwoHundredFiftySixBands)
{
    struct Case
    {
        int32_t threads;
        int32_t rows;
        int32_t bands;
        int32_t length;
    };
    // The band count follows the pool's threads between 64 and 256, never
    // above the rows; the last band takes what the others leave.
    for (const Case &c : {Case {6, 1000, 64, 15}, Case {100, 1000, 100, 10}, Case {300, 1000, 256, 3},
                          Case {6, 40, 40, 1}, Case {6, 130, 64, 2}, Case {6, 1, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.rows << " rows");
        Scene scene(3, c.rows, ZQ_PROJECTION_PARALLEL);
        RecordingPool recording(c.threads);
        ASSERT_NE(recording.pool, nullptr);
        zqSetRendererThreadPool(scene.renderer.get(), recording.pool);
        ASSERT_EQ(zqRenderFrame(scene.renderer.get()), ZQ_OK);
        recording.bands.clear();
        ASSERT_EQ(zqSoftwareRenderLayer(scene.renderer.get(), 0, nullptr), ZQ_OK);
        ASSERT_EQ(int32_t(recording.bands.size()), c.bands);
        for (int32_t i = 0; i + 1 < c.bands; ++i)
            EXPECT_EQ(recording.bands[i], Band(int64_t(i) * c.length, int64_t(i + 1) * c.length - 1));
        if (c.bands > 0)
            EXPECT_EQ(recording.bands.back(), Band(int64_t(c.bands - 1) * c.length, c.rows - 1));
        zqSetRendererThreadPool(scene.renderer.get(), nullptr);
    }
}

TEST(SoftwareFrame, CamerasOfEachBranchFillTheSameFields)
{
    // One pixel per voxel centred on the voxels; at half the resolution the
    // pixels are twice as wide and the first centre moves half a voxel in.
    Scene parallel(8, 6, ZQ_PROJECTION_PARALLEL);
    ZqRenderer *r = parallel.renderer.get();
    for (const double factor : {1.0, 0.5}) {
        ZqSoftwareFrame chosen {}, forced {};
        ASSERT_EQ(zqSetupSoftwareCamera(r, 0, factor, 0.5, &chosen), ZQ_OK);
        ASSERT_EQ(zqSetupParallelCamera(r, 0, factor, 0.5, &forced), ZQ_OK);
        EXPECT_EQ(std::memcmp(&chosen, &forced, sizeof chosen), 0);
        EXPECT_DOUBLE_EQ(chosen.pixelWidth, 1.0 / factor);
        EXPECT_DOUBLE_EQ(chosen.pixelHeight, 1.0 / factor);
        EXPECT_NEAR(chosen.firstPixelX, 0.5 / factor - 0.5, 1e-12);
        EXPECT_NEAR(chosen.firstPixelY, 0.5 / factor - 0.5, 1e-12);
        EXPECT_EQ(chosen.nearDistance, 0.0);
        EXPECT_EQ(chosen.projectionKind, ZQ_PROJECTION_PARALLEL);
    }

    // The frustum from x -1 to 2 and y -1.5 to 0.5 at near 2 over 8 by 6
    // pixels; a lens kind keeps the frustum's camera under its own kind.
    Scene perspective(8, 6, ZQ_PROJECTION_PERSPECTIVE);
    r = perspective.renderer.get();
    ZqSoftwareFrame chosen {}, lens {};
    ASSERT_EQ(zqSetupSoftwareCamera(r, 0, 1.0, 0.5, &chosen), ZQ_OK);
    EXPECT_NEAR(chosen.nearDistance, 2.0, 1e-12);
    EXPECT_NEAR(chosen.pixelWidth, 3.0 / 8.0, 1e-12);
    EXPECT_NEAR(chosen.pixelHeight, 2.0 / 6.0, 1e-12);
    EXPECT_NEAR(chosen.firstPixelX, -1.0 + 3.0 / 16.0, 1e-12);
    EXPECT_NEAR(chosen.firstPixelY, -1.5 + 1.0 / 6.0, 1e-12);
    EXPECT_EQ(chosen.projectionKind, ZQ_PROJECTION_PERSPECTIVE);
    ASSERT_EQ(zqSetupLensCamera(r, 0, 1.0, 0.5, ZQ_PROJECTION_LENS_EQUIDISTANT, &lens), ZQ_OK);
    EXPECT_EQ(lens.projectionKind, ZQ_PROJECTION_LENS_EQUIDISTANT);
    lens.projectionKind = chosen.projectionKind;
    EXPECT_EQ(std::memcmp(&chosen, &lens, sizeof chosen), 0);

    // The parallel branch on a perspective renderer reads the same matrix as
    // an orthographic one; the lens branch refuses a parallel matrix.
    ZqSoftwareFrame forced {};
    ASSERT_EQ(zqSetupParallelCamera(r, 0, 1.0, 0.5, &forced), ZQ_OK);
    EXPECT_EQ(forced.projectionKind, ZQ_PROJECTION_PARALLEL);
    EXPECT_EQ(forced.nearDistance, 0.0);
    EXPECT_EQ(zqSetupLensCamera(parallel.renderer.get(), 0, 1.0, 0.5, ZQ_PROJECTION_PERSPECTIVE, &lens),
              ZQ_BAD_MATRIX);
}
