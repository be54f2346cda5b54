// The engine's slice, histogram, isosurface and mask box calls on a volume of
// the fake CUDA device, against the same calls on the software device.

#include "../Sites/CudaTwinVolume.h"
#include "CudaFrameScene.h"

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Sites/ZqCudaMeasures.h"
#include "CudaHost/Sites/ZqCudaNearestVoxels.h"
#include "CudaHost/Sites/ZqCudaQueries.h"
#include "CudaHost/Sites/ZqCudaTraceRays.h"
#include "VolumeEngine/Isosurface/ZqIsosurface.h"
#include "VolumeEngine/Masks/LayerMaskBits.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Measure/ZqMeasure.h"
#include "VolumeEngine/Slices/ZqSlices.h"

#include <limits>
#include <random>

namespace {

// Samples a 24 × 24 slice of the volume, optionally through a mask. The output is prefilled with
// 0xBEEF, so a pixel the call leaves unwritten stands out.
std::vector<uint16_t> engineSlice(const ZqVolume *volume, const ZqMaskBricks *mask, int32_t mode, float thickness)
{
    // Inside the phantom's smooth part, clear of its zero border.
    const double origin[3] = {6.25, 5.5, 9.5};
    const double xAxis[3] = {0.8, 0.3, 0.1};
    const double yAxis[3] = {-0.1, 0.6, 0.3};
    std::vector<uint16_t> out(size_t(24) * 24, 0xBEEF);
    EXPECT_EQ(zqGetSlice(volume, mask, origin, xAxis, yAxis, 24, 24, mode, thickness, out.data(), ZQ_VOXEL_UINT16),
              ZQ_OK);
    return out;
}

} // namespace

TEST(CudaEngineDispatch, SlicesHistogramsAndVerticesOfACudaVolumeFollowTheSoftwareDevice)
{
    const int32_t n = 32;
    // Neighbours within 16 of each other.
    const std::vector<uint16_t> values = CudaTwinVolume::smoothPhantom(n, n, n);
    // The same phantom values are placed on both devices.
    VolumeHandle software = sceneVolume(softwareDevice, n, values);
    VolumeHandle device = sceneVolume(cudaDevice, n, values);

    // A mask copy lives where its volume does: host bricks or device words.
    std::vector<uint32_t> bits(size_t(n) * n, 0);
    for (size_t row = 0; row < bits.size(); row += 3)
        bits[row] = 0x0000FFFFu;
    // Arguments 32, n, n give the bitmap's row width in bits and its row and slice counts.
    ZqMaskBricks *softwareMask = zqCreateBitmapCopy(software.get(), bits.data(), 32, n, n);
    ZqMaskBricks *deviceMask = zqCreateBitmapCopy(device.get(), bits.data(), 32, n, n);
    ASSERT_NE(deviceMask, nullptr);
    const std::vector<uint16_t> thin = engineSlice(device.get(), nullptr, ZQ_RENDER_THIN, 0.0f);
    const std::vector<uint16_t> thinExpected = engineSlice(software.get(), nullptr, ZQ_RENDER_THIN, 0.0f);
    const std::vector<uint16_t> masked = engineSlice(device.get(), deviceMask, ZQ_RENDER_THIN, 0.0f);
    const std::vector<uint16_t> maskedExpected = engineSlice(software.get(), softwareMask, ZQ_RENDER_THIN, 0.0f);
    int differing = 0;
    for (size_t i = 0; i < thin.size(); ++i) {
        // Thin slices may differ by up to 2 between devices.
        EXPECT_NEAR(thin[i], thinExpected[i], 2) << i;
        // Hidden pixels: both devices test the voxel nearest the sample.
        differing += (masked[i] == 0) != (maskedExpected[i] == 0);
    }
    EXPECT_EQ(differing, 0);
    // The mask must have changed some pixels, or the masked comparison above would show nothing.
    EXPECT_NE(masked, thin);
    zqFreeBitmapCopy(softwareMask);
    zqFreeBitmapCopy(deviceMask);

    // 5000 bins for values 0..4999; the counts must match exactly.
    std::vector<uint32_t> counts(5000), expected(5000);
    ASSERT_EQ(zqGetVolumeHistogram(device.get(), counts.data(), 0, 4999), ZQ_OK);
    ASSERT_EQ(zqGetVolumeHistogram(software.get(), expected.data(), 0, 4999), ZQ_OK);
    EXPECT_EQ(counts, expected);

    std::vector<float> vertices;
    std::mt19937 random(3);
    for (int k = 0; k < 200; ++k) {
        // Random voxel corners in 0..30, with one axis moved half a voxel; the axis cycles x, y, z
        // with k.
        float v[3] = {float(random() % (n - 1)), float(random() % (n - 1)), float(random() % (n - 1))};
        v[k % 3] += 0.5f;
        vertices.insert(vertices.end(), v, v + 3);
    }
    std::vector<float> moved = vertices, movedExpected = vertices;
    const float levels[2] = {3000.0f, 3900.0f};
    ASSERT_EQ(zqGetIsosurfaceVertices(device.get(), levels, 2, moved.data(), nullptr, 200, 0.01f), ZQ_OK);
    ASSERT_EQ(zqGetIsosurfaceVertices(software.get(), levels, 2, movedExpected.data(), nullptr, 200, 0.01f), ZQ_OK);
    // The moved vertices must be identical on both devices, not merely close.
    EXPECT_EQ(moved, movedExpected);
}

TEST(CudaEngineDispatch, AMaskBoxChangeReachesTheLayersDeviceBitmap)
{
    // 48 voxels: two words per row.
    Scene scene(cudaDevice, 48, smoothPhantom(48), 16, 16, {ZQ_PROJECTION_PARALLEL, 0.0}, false);
    ZqRenderer *r = scene.get();
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
    ZqLayerMask *mask = zqRendererLayer(r, 0)->masks[0];
    // After a render the layer's CUDA slot holds the device copy of the mask bitmap.
    const ZqCudaLayerSlot *slot = zqCudaLayerSlot(r, 0);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->context.bitmaps, nullptr);
    const ZqVolume *volume = scene.volume.get();
    const size_t words = size_t(volume->maskWordsPerVolume);

    // Add a box of every other voxel reaching past x = 31 into the second word.
    const int32_t box[6] = {20, 3, 4, 40, 6, 9};
    const int32_t w = 21, h = 4, d = 6;
    // 21 × 4 × 6 = 504 bits packed into (504 + 31) / 32 = 16 words, x fastest. Every even index is
    // set.
    std::vector<uint32_t> block(size_t(w * h * d + 31) / 32, 0);
    for (int32_t k = 0; k < w * h * d; k += 2)
        block[size_t(k) / 32] |= 1u << (k % 32);
    // Writes the same bits into the host mask at their volume positions, so host and block agree
    // before the refresh.
    for (int32_t k = 0; k < w * h * d; k += 2) {
        const int32_t x = box[0] + k % w, y = box[1] + (k / w) % h, z = box[2] + k / (w * h);
        // Bit index = row bits × (z × size y + y) + x, with 64 row bits here.
        const int64_t bit = volume->maskWordsPerRow * 32 * (int64_t(z) * volume->size[1] + y) + x;
        mask->bits[bit / 32] |= 1u << (bit % 32);
    }
    auto boxLaunches = [] {
        const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const FakeCudaRuntime::Call &c) { return c.name == "updateBitmapBoxKernel"; });
    };
    const auto before = boxLaunches();
    ASSERT_EQ(zqRefreshLayerMaskBox(r, 0, 0, box, block.data(), ZQ_BITS_SET), ZQ_OK);
    EXPECT_EQ(boxLaunches(), before + 1) << "the box, not the whole mask, went up";
    std::vector<uint32_t> device(words);
    ASSERT_EQ(frameCuda().memcpy(device.data(), slot->context.bitmaps, words * 4, CudaCopyKind::DeviceToHost),
              CUDA_SUCCESS);
    // The whole device bitmap must equal the host mask after the single box launch.
    EXPECT_EQ(device, std::vector<uint32_t>(mask->bits, mask->bits + words));
}

// A failed octree rebuild: the box refresh still succeeds, the whole refresh
// answers the failure; both leave the flags out of date.
TEST(CudaEngineDispatch, AFailedOctreeRebuildLeavesTheFlagsOutOfDate)
{
    // Same scene as the box test: 48 voxels, two words per row.
    Scene scene(cudaDevice, 48, smoothPhantom(48), 16, 16, {ZQ_PROJECTION_PARALLEL, 0.0}, false);
    ZqRenderer *r = scene.get();
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
    ZqLayerMask *mask = zqRendererLayer(r, 0)->masks[0];
    ASSERT_NE(mask->octree, nullptr);
    ASSERT_TRUE(mask->flagsCurrent);
    const int32_t box[6] = {20, 3, 4, 40, 6, 9};
    std::vector<uint32_t> block(size_t(21 * 4 * 6 + 31) / 32, 0);

    // The first launch applies the box, the second fills the octree's nodes.
    frameCuda().failLaunchAt(2);
    // Launch 2 fails, yet the box refresh still reports success.
    EXPECT_EQ(zqRefreshLayerMaskBox(r, 0, 0, box, block.data(), ZQ_BITS_SET), ZQ_OK);
    // Failure injection is set back to 0 before the checks and any further engine call.
    frameCuda().failLaunchAt(0);
    EXPECT_FALSE(mask->flagsCurrent);
    EXPECT_TRUE(mask->changedBoxValid);
    // The changed box recorded on the mask is exactly the refreshed box.
    EXPECT_EQ(std::vector<int32_t>(mask->changedBox, mask->changedBox + 6), std::vector<int32_t>(box, box + 6));

    // Rendering again brings the flags back up to date.
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
    ASSERT_TRUE(mask->flagsCurrent);
    // The mask goes up by copies; the only launch fills the octree's nodes.
    frameCuda().failLaunchAt(1);
    // Failing launch 1, the octree fill, makes the whole refresh report an error.
    EXPECT_NE(zqRefreshLayerMask(r, 0, 0), ZQ_OK);
    frameCuda().failLaunchAt(0);
    EXPECT_FALSE(mask->flagsCurrent);
    // The whole refresh leaves no changed box recorded.
    EXPECT_FALSE(mask->changedBoxValid);
    // Rendering still succeeds after the failed refresh.
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
}

TEST(CudaEngineDispatch, MipPickingFindsTheFirstExtremeAlongTheSegment)
{
    const int32_t n = 16;
    const std::vector<uint16_t> values = risingWithTwoPeaks(n);
    Scene scene(cudaDevice, n, values, 16, 16, {ZQ_PROJECTION_PARALLEL, 0.0}, false);
    ZqRenderer *r = scene.get();
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
    // The segment runs 15 voxels along z from (10, 10, 0). A result is a fraction of its length,
    // so 9 / 15 = 0.6 is z = 9.
    const float start[3] = {10, 10, 0}, segment[3] = {0, 0, 15};
    const struct
    {
        int32_t mode;
        float expected;
    } cases[] = {{ZQ_RENDER_MAXIMUM, 9.0f / 15}, {ZQ_RENDER_MINIMUM, 0.0f}, {ZQ_RENDER_AVERAGE, 0.5f},
                 {ZQ_RENDER_THIN, 0.5f}};
    for (const auto &c : cases) {
        float result = -1.0f;
        // A result of -1 would show the call wrote nothing.
        ASSERT_EQ(zqCudaGetMIPVoxel(r, c.mode, 0, 0, start, segment, &result), ZQ_OK);
        EXPECT_FLOAT_EQ(result, c.expected) << c.mode;
    }

    // Hiding the first peak moves the pick to the second.
    ZqLayerMask *mask = zqRendererLayer(r, 0)->masks[0];
    const ZqVolume *volume = scene.volume.get();
    // Bit of voxel (10, 10, 9), the first maximum on the segment.
    const int64_t bit = volume->maskWordsPerRow * 32 * (int64_t(9) * n + 10) + 10;
    std::vector<uint32_t> bits(mask->bits, mask->bits + volume->maskWordsPerVolume);
    bits[size_t(bit / 32)] |= 1u << (bit % 32);
    // The bitmap is the current host mask plus one bit, so only that voxel becomes newly hidden.
    ASSERT_EQ(zqSetLayerMaskBits(r, 0, mask->id, bits.data()), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
    float result = -1.0f;
    ASSERT_EQ(zqCudaGetMIPVoxel(r, ZQ_RENDER_MAXIMUM, 0, 0, start, segment, &result), ZQ_OK);
    // 12 / 15 = 0.8: the pick moves to z = 12.
    EXPECT_FLOAT_EQ(result, 12.0f / 15);
}

TEST(CudaEngineDispatch, NearestVisibleVoxelsOfAWideVolumeMatchABruteForceSearch)
{
    // nx = 16 leaves, ny = 8: a leaf index decoded with the axes swapped lands elsewhere.
    const int32_t X = 64, Y = 32, Z = 16;
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    std::mt19937 random(21);
    // Values 0..2999, so only about 11 in 3000 voxels fall in the band 1000..1010.
    for (uint16_t &v : values)
        v = uint16_t(random() % 3000);
    VolumeHandle volume(zqCreateVolumeBuilder(), zqFreeVolume);
    ASSERT_EQ(zqSetVolumeValueRange(volume.get(), 0, 65535), ZQ_OK);
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), X, Y, Z, 1.0, 1.0, 1.0), ZQ_OK);
    ASSERT_EQ(zqCreateVolumeStorage(volume.get(), cudaDevice, cudaDevice), ZQ_OK);
    ASSERT_EQ(zqCudaWriteVolume(volume.get(), values.data()), ZQ_OK);

    // One opaque band of values.
    RendererHandle renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ZqRenderer *r = renderer.get();
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    for (int32_t v = 1000; v <= 1010; ++v)
        ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, v, 0.9f), ZQ_OK);
    std::vector<uint32_t> frame(64, 0);
    // Moves the grid centre (32, 16, 8) to the origin.
    const double view[16] = {1, 0, 0, -32, 0, 1, 0, -16, 0, 0, 1, -8, 0, 0, 0, 1};
    ASSERT_EQ(zqSetModelViewMatrix(r, view), ZQ_OK);
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -40, 40, -40, 40, -1000, 1000), ZQ_OK);
    // 8 × 8 pixels with a 32-byte stride.
    ASSERT_EQ(zqSetRendererFrameBuffer(r, frame.data(), 8, 8, 32), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);

    std::vector<OctreeLeafDistanceInfo> all;
    // All 512 leaf indices with x fastest, each with distance 0.
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                all.push_back({(z * 8 + y) * 16 + x, 0.0f});
    // Four query points as (x, y, z) triples. The last, (0, 0, 0), has no candidates.
    const float points[] = {3.2f, 30.1f, 2.0f, 60.5f, 1.5f, 14.0f, 31.0f, 16.0f, 8.0f, 0.0f, 0.0f, 0.0f};
    const int32_t queries = 4;
    // Every query reads the same candidate list.
    std::vector<const OctreeLeafDistanceInfo *> lists(queries, all.data());
    // The last query has no candidates: it keeps distance -1.
    std::vector<int32_t> counts = {int32_t(all.size()), int32_t(all.size()), int32_t(all.size()), 0};
    // Prefilled with -7, so a voxel the call leaves unwritten can be seen.
    std::vector<int32_t> voxels(queries * 3, -7);
    std::vector<float> distances(queries, 0.0f);
    ASSERT_EQ(zqCudaNearestVisibleVoxels(r, queries, lists.data(), counts.data(), points, voxels.data(),
                                         distances.data()),
              ZQ_OK);
    // Brute force over the first three queries: the nearest voxel centre (x + 0.5 and so on) whose
    // value lies in the band.
    for (int32_t q = 0; q < 3; ++q) {
        float best = -1.0f;
        for (int32_t z = 0; z < Z; ++z)
            for (int32_t y = 0; y < Y; ++y)
                for (int32_t x = 0; x < X; ++x) {
                    const uint16_t v = values[(size_t(z) * Y + y) * X + x];
                    if (v < 1000 || v > 1010)
                        continue;
                    const float dx = x + 0.5f - points[3 * q], dy = y + 0.5f - points[3 * q + 1],
                                dz = z + 0.5f - points[3 * q + 2];
                    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    // The first match starts `best`; after that only smaller distances replace it.
                    best = best < 0.0f || d < best ? d : best;
                }
        ASSERT_GT(best, 0.0f);
        // Relative tolerance of 1e-4 times the distance.
        EXPECT_NEAR(distances[q], best, 1e-4f * best) << "query " << q;
        const int32_t *v = &voxels[size_t(q) * 3];
        // Only the band of the found voxel is checked, since two voxels may tie for nearest.
        const uint16_t found = values[(size_t(v[2]) * Y + v[1]) * X + v[0]];
        EXPECT_TRUE(found >= 1000 && found <= 1010) << "query " << q;
    }
    EXPECT_EQ(distances[3], -1.0f);
    // Coordinate 9 is the first coordinate of query 3, which must keep its -7.
    EXPECT_EQ(voxels[9], -7);
}

TEST(CudaEngineDispatch, ALayerCorrelatesWithItselfAndNotWithoutOverlap)
{
    const int32_t n = 20;
    std::vector<uint16_t> values(size_t(n) * n * n);
    std::mt19937 random(5);
    for (uint16_t &v : values)
        v = uint16_t(500 + random() % 2000);
    VolumeHandle volume = sceneVolume(cudaDevice, n, values);
    RendererHandle renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ZqRenderer *r = renderer.get();
    // Two layers over one volume, so they correlate with themselves.
    ASSERT_EQ(zqSetRendererLayerCount(r, 2), ZQ_OK);
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    ASSERT_EQ(zqSetRendererLayer(r, 1, volume.get(), nullptr), ZQ_OK);
    ASSERT_NE(zqCudaRendererState(r), nullptr);

    // The full value range is used for both layers.
    const int32_t full[2] = {0, 65535};
    double result = 0.0;
    for (const int32_t kind : {ZQ_CORRELATION_VALUES, ZQ_CORRELATION_GRADIENTS}) {
        ASSERT_EQ(zqCudaLayersCorrelation(r, kind, 1.0, 0, 1, -1, -1, full, full, &result), ZQ_OK);
        EXPECT_NEAR(result, 1.0, 1e-6) << kind;
    }
    // Half-voxel steps sample between voxels on both sides alike.
    ASSERT_EQ(zqCudaLayersCorrelation(r, ZQ_CORRELATION_VALUES, 2.0, 0, 1, -1, -1, full, full, &result), ZQ_OK);
    EXPECT_NEAR(result, 1.0, 1e-6);

    // Row-major translation of 1000 along x, far past the 20-voxel volume, so the layers no longer
    // overlap.
    const double away[16] = {1, 0, 0, 1000, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(zqSetLayerMatrix(r, 1, away), ZQ_OK);
    ASSERT_EQ(zqCudaLayersCorrelation(r, ZQ_CORRELATION_VALUES, 1.0, 0, 1, -1, -1, full, full, &result), ZQ_OK);
    // Negative infinity is the result when the layers share no samples.
    EXPECT_EQ(result, -std::numeric_limits<double>::infinity());

    const int launches = frameCuda().launches();
    for (const double factor : {0.0, -1.0})
        EXPECT_EQ(zqCudaLayersCorrelation(r, ZQ_CORRELATION_VALUES, factor, 0, 1, -1, -1, full, full, &result),
                  ZQ_BAD_VALUE);
    // 3103 is neither correlation kind.
    EXPECT_EQ(zqCudaLayersCorrelation(r, 3103, 1.0, 0, 1, -1, -1, full, full, &result), ZQ_BAD_VALUE);
    // No rejected call launched a kernel.
    EXPECT_EQ(frameCuda().launches(), launches);
}

TEST(CudaEngineDispatch, SectionsFindTheFirstOpacityRiseAndPointsReadStoredValues)
{
    // 100 below x 10, 3000 from there; values from 2000 up are opaque.
    const int32_t X = 24, Y = 12, Z = 12;
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    // x = i % X, so voxels below x 10 hold 100 and the rest 3000.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = i % X < 10 ? 100 : 3000;
    VolumeHandle volume(zqCreateVolumeBuilder(), zqFreeVolume);
    ASSERT_EQ(zqSetVolumeValueRange(volume.get(), 0, 65535), ZQ_OK);
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), X, Y, Z, 1.0, 1.0, 1.0), ZQ_OK);
    ASSERT_EQ(zqCreateVolumeStorage(volume.get(), cudaDevice, cudaDevice), ZQ_OK);
    ASSERT_EQ(zqCudaWriteVolume(volume.get(), values.data()), ZQ_OK);
    RendererHandle renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ZqRenderer *r = renderer.get();
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    for (int32_t v = 2000; v <= 4000; ++v)
        ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, v, 0.9f), ZQ_OK);
    std::vector<uint32_t> frame(64, 0);
    const double view[16] = {1, 0, 0, -12, 0, 1, 0, -6, 0, 0, 1, -6, 0, 0, 0, 1};
    ASSERT_EQ(zqSetModelViewMatrix(r, view), ZQ_OK);
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -20, 20, -20, 20, -100, 100), ZQ_OK);
    ASSERT_EQ(zqSetRendererFrameBuffer(r, frame.data(), 8, 8, 32), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);

    // Each segment is a start and end point. A result is a fraction of the segment's length.
    const float segments[] = {
        2, 5, 5, 18, 5, 5,     // steps reach x 10 after 8 voxels
        2, 5, 5, 2.5f, 5, 5,   // shorter than a voxel
        1, 5, 5, 8, 5, 5,      // never leaves the low values
        18, 5, 5, 2, 5, 5,     // starts inside opaque values
    };
    // Prefilled with 7, so a result the call leaves unwritten can be seen.
    std::vector<float> results(4, 7.0f);
    ASSERT_EQ(zqCudaCheckSectionIntersect(r, 0, 0, 0.1f, 4, segments, results.data()), ZQ_OK);
    // 7 / 16 of the 16-voxel segment from x 2 is x 9, the step just before x 10.
    EXPECT_FLOAT_EQ(results[0], 7.0f / 16);
    EXPECT_EQ(results[1], -1.0f);
    EXPECT_EQ(results[2], -1.0f);
    // Equal values rise by their own opacity: inside opaque values at once.
    EXPECT_EQ(results[3], 0.0f);

    // Hiding the first high voxel: the rise is found between the next two.
    ZqLayerMask *mask = zqRendererLayer(r, 0)->masks[0];
    std::vector<uint32_t> bits(size_t(volume->maskWordsPerVolume), 0);
    // The mask may have no host bits yet; then the bitmap starts from zeros.
    if (mask->bits)
        bits.assign(mask->bits, mask->bits + volume->maskWordsPerVolume);
    // Bit of voxel (10, 5, 5), the first high voxel on segment 0.
    const int64_t bit = volume->maskWordsPerRow * 32 * (int64_t(5) * Y + 5) + 10;
    bits[size_t(bit / 32)] |= 1u << (bit % 32);
    ASSERT_EQ(zqSetLayerMaskBits(r, 0, mask->id, bits.data()), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
    // Only the first segment is checked again.
    ASSERT_EQ(zqCudaCheckSectionIntersect(r, 0, 0, 0.1f, 1, segments, results.data()), ZQ_OK);
    // 9 / 16 is x 11.
    EXPECT_FLOAT_EQ(results[0], 9.0f / 16);

    // Voxel centres: x 10 holds 3000, x 3 holds 100, x 23 holds 3000.
    const float points[] = {10.5f, 5.5f, 5.5f, 3.5f, 2.5f, 7.5f, 23.5f, 11.5f, 11.5f};
    std::vector<uint16_t> read(3, 0xBEEF);
    ASSERT_EQ(zqCudaReadVolumePointsValues(volume.get(), points, read.data(), 3), ZQ_OK);
    EXPECT_EQ(read, (std::vector<uint16_t>{3000, 100, 3000}));
}

TEST(CudaEngineDispatch, TracedRaysAccumulateTheOpacityOfTheirSamples)
{
    const int32_t n = 16;
    // Every voxel holds 2000, so every sample sees the same opacity.
    VolumeHandle volume = sceneVolume(cudaDevice, n, std::vector<uint16_t>(size_t(n) * n * n, 2000));
    RendererHandle renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ZqRenderer *r = renderer.get();
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    for (int32_t v = 1990; v <= 2010; ++v) {
        ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, v, 0.05f), ZQ_OK);
        ASSERT_EQ(zqSetLayerColor(r, 0, 0, ZQ_COLOR_UNLIT, v, 1.0f, 0.5f, 0.0f), ZQ_OK);
    }
    std::vector<uint32_t> frame(64, 0);
    const double view[16] = {1, 0, 0, -8, 0, 1, 0, -8, 0, 0, 1, -8, 0, 0, 0, 1};
    ASSERT_EQ(zqSetModelViewMatrix(r, view), ZQ_OK);
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -20, 20, -20, 20, -100, 100), ZQ_OK);
    ASSERT_EQ(zqSetRendererFrameBuffer(r, frame.data(), 8, 8, 32), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);

    // Ray 0 starts at (8, 8, 1) heading +z; ray 1 starts at (4, 5, 2) along the diagonal.
    const float origins[] = {8, 8, 1, 4, 5, 2};
    const float directions[] = {0, 0, 1, 0.5f, 0.5f, 0.5f};
    // Four bytes per ray, prefilled with 0xEE.
    std::vector<uint8_t> colours(8, 0xEE);
    ASSERT_EQ(zqCudaTraceRays(r, 0, 0, origins, directions, colours.data(), 2), ZQ_OK);
    EXPECT_EQ(colours, std::vector<uint8_t>(8, 0)) << "no step: transparent black";

    const ZqLayerMask *mask = zqRendererLayer(r, 0)->masks[0];
    // One sample's alpha is taken as the step of the cumulative integrated opacity between values
    // 2000 and 2001.
    const double alpha = double(mask->integrated.opacity[2001]) - double(mask->integrated.opacity[2000]);
    ASSERT_GT(alpha, 0.0);
    for (const int32_t steps : {1, 6}) {
        ASSERT_EQ(zqCudaTraceRays(r, 0, steps, origins, directions, colours.data(), 2), ZQ_OK);
        // Alpha composites as 1 - (1 - alpha)^steps. With alpha 0.05, six steps give 1 - 0.95^6 ≈
        // 0.265, about 68 of 255.
        const double a = 1.0 - std::pow(1.0 - alpha, steps);
        for (int ray = 0; ray < 2; ++ray) {
            EXPECT_NEAR(colours[size_t(ray) * 4 + 3], a * 255.0, 1.0) << steps;
            for (int k = 0; k < 3; ++k)
                EXPECT_LE(colours[size_t(ray) * 4 + k], colours[size_t(ray) * 4 + 3]);
        }
    }
    // Null directions are rejected.
    EXPECT_EQ(zqCudaTraceRays(r, 0, 4, origins, nullptr, colours.data(), 2), ZQ_BAD_VALUE);
}

TEST(CudaEngineDispatch, TheOctreeUploadPutsEachMasksWordsAfterTheSharedHeader)
{
    const int32_t X = 64, Y = 32, Z = 16;
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t((i % X) * 40);
    VolumeHandle volume(zqCreateVolumeBuilder(), zqFreeVolume);
    ASSERT_EQ(zqSetVolumeValueRange(volume.get(), 0, 65535), ZQ_OK);
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), X, Y, Z, 1.0, 1.0, 1.0), ZQ_OK);
    ASSERT_EQ(zqCreateVolumeStorage(volume.get(), cudaDevice, cudaDevice), ZQ_OK);
    ASSERT_EQ(zqCudaWriteVolume(volume.get(), values.data()), ZQ_OK);
    RendererHandle renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ZqRenderer *r = renderer.get();
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    int32_t second = -1;
    // Adds one mask to the layer; its id comes back in `second`.
    ASSERT_EQ(zqAllocLayerMasks(r, 0, 1, &second), ZQ_OK);
    ZqLayer *layer = zqRendererLayer(r, 0);
    ASSERT_EQ(layer->maskCount, 2);
    // Different visible values, so the two masks' words differ.
    for (int32_t v = 0; v <= 1200; v += 40)
        ASSERT_EQ(zqSetLayerOpacity(r, 0, layer->masks[0]->id, v, 0.5f), ZQ_OK);
    for (int32_t v = 1800; v <= 2520; v += 40)
        ASSERT_EQ(zqSetLayerOpacity(r, 0, second, v, 0.5f), ZQ_OK);
    // Builds the second mask's octree before the render.
    ASSERT_EQ(zqEnsureLayerMaskOctree(r, 0, second), ZQ_OK);
    std::vector<uint32_t> frame(64, 0);
    const double view[16] = {1, 0, 0, -32, 0, 1, 0, -16, 0, 0, 1, -8, 0, 0, 0, 1};
    ASSERT_EQ(zqSetModelViewMatrix(r, view), ZQ_OK);
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -40, 40, -40, 40, -100, 100), ZQ_OK);
    ASSERT_EQ(zqSetRendererFrameBuffer(r, frame.data(), 8, 8, 32), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);

    const ZqCudaLayerSlot *slot = zqCudaLayerSlot(r, 0);
    ASSERT_NE(slot->context.octrees, nullptr);
    const auto *first = static_cast<const ZqOctree *>(layer->masks[0]->octree);
    // W is the node count. H is the octree's byte size minus 2 bytes per node, taken as the shared
    // header.
    const int64_t W = zqOctreeNodeCount(first), H = zqOctreeByteSize(first) - 2 * W;
    ASSERT_GT(W, 0);
    EXPECT_EQ(int64_t(slot->context.octreeNodeCount), W);
    // The header followed by 2W bytes for each of the two masks.
    std::vector<uint8_t> device(size_t(H + 2 * 2 * W));
    ASSERT_EQ(frameCuda().memcpy(device.data(), slot->context.octrees, device.size(), CudaCopyKind::DeviceToHost),
              CUDA_SUCCESS);
    std::vector<std::vector<uint8_t>> words;
    for (int32_t m = 0; m < 2; ++m) {
        const auto *octree = static_cast<const ZqOctree *>(layer->masks[m]->octree);
        ASSERT_NE(octree, nullptr) << m;
        std::vector<int32_t> counts(65537);
        // Visible counts for all 65537 entries.
        zqVisibleValueCounts(layer->masks[m]->opacity, r->visibleOpacity, counts.data());
        // The table is freed with `std::free`.
        std::unique_ptr<uint8_t, void (*)(void *)> table(zqCreateOctreeFlagTable(octree), std::free);
        zqFillOctreeFlagTable(table.get(), octree, counts.data());
        if (m == 0) {
            // The header is shared, so it is compared only once, for mask 0.
            EXPECT_TRUE(std::equal(table.get(), table.get() + H, device.begin())) << "header and level tables";
        }
        words.emplace_back(table.get() + H, table.get() + H + 2 * W);
        // Mask m's words start at H + m × 2W.
        EXPECT_TRUE(std::equal(words.back().begin(), words.back().end(), device.begin() + H + m * 2 * W)) << m;
    }
    // The two masks show different values, so their words must differ.
    EXPECT_NE(words[0], words[1]);
}
