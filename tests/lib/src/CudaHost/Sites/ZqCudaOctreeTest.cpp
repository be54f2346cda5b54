#include "CudaHost/Sites/ZqCudaOctree.h"

#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"

#include "CudaTwinVolume.h"

#include <memory>

namespace {

using CudaTwinVolume::randomValues;
using EngineVolumes::VolumeHandle;
using OctreeHandle = std::unique_ptr<ZqOctree, void (*)(ZqOctree *)>;

std::vector<OctreeNode> leaves(const ZqOctree *octree)
{
    const int32_t *n = octree->levelSizes[0];
    return std::vector<OctreeNode>(octree->levels[0], octree->levels[0] + size_t(n[0]) * n[1] * n[2]);
}

bool operator==(const OctreeNode &a, const OctreeNode &b)
{
    return a.lowest == b.lowest && a.highest == b.highest;
}

using CudaOctreeTest = CudaTwinVolume::Device;

} // namespace

TEST_F(CudaOctreeTest, LeavesEqualTheSoftwareLevelZeroForRandomCutMasks)
{
    const struct
    {
        int32_t size[3];
        int32_t margin;
        int32_t box[6];
    } cases[] = {
        {{37, 29, 23}, 1, {0, 0, 0, 9, 7, 5}},
        {{64, 32, 16}, 1, {0, 0, 0, 15, 7, 3}},
        {{64, 32, 16}, 0, {3, 2, 1, 15, 6, 2}},
        {{37, 29, 23}, 1, {9, 7, 0, 9, 7, 5}},
    };
    uint32_t seed = 3;
    for (const auto &c : cases) {
        const int32_t X = c.size[0], Y = c.size[1], Z = c.size[2];
        VolumeHandle volume = twin(X, Y, Z, randomValues(size_t(X) * Y * Z, ++seed, 1, 5000));
        std::vector<uint32_t> bits(size_t(volume->maskWordsPerVolume));
        std::mt19937 random(seed);
        // Random cuts, and every voxel below x 12 cut so whole leaves go too.
        const int64_t rowWords = volume->maskWordsPerRow;
        for (size_t w = 0; w < bits.size(); ++w)
            bits[w] = (w % size_t(rowWords) == 0 ? 0xFFFu : 0u) | (random() & random());
        ZqLayerMask mask{};
        mask.bits = bits.data();
        OctreeHandle software(zqCreateOctree(volume.get(), c.margin), zqFreeOctree);
        OctreeHandle device(zqCreateOctree(volume.get(), c.margin), zqFreeOctree);
        ASSERT_EQ(zqBuildOctreeLevel0(nullptr, software.get(), volume.get(), &mask, c.box), ZQ_OK);
        uint32_t *deviceBits = zqCudaCopyWordsToDevice(volume.get(), bits.data());
        ASSERT_NE(deviceBits, nullptr);
        ASSERT_EQ(zqCudaFillOctreeLeaves(volume.get(), deviceBits, device->levels[0], device->levelSizes[0], c.box,
                                         c.margin),
                  ZQ_OK);
        zqCudaFree(deviceBits);
        const std::vector<OctreeNode> expected = leaves(software.get()), got = leaves(device.get());
        ASSERT_EQ(got.size(), expected.size());
        int cutLeaves = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(got[i] == expected[i]) << X << "x" << Y << "x" << Z << " leaf " << i << ": " << got[i].lowest
                                               << ".." << got[i].highest << " vs " << expected[i].lowest << ".."
                                               << expected[i].highest;
            cutLeaves += got[i].lowest == 0 && got[i].highest == 0;
        }
        if (c.box[0] == 0) {
            EXPECT_GT(cutLeaves, 0) << "the leaves below x 12 are cut whole";
        }
    }
    EXPECT_EQ(cuda.liveAllocations(), 0);
}

TEST_F(CudaOctreeTest, TheEngineHookFillsTheMaskOctreeAndEmptyBoxesChangeNothing)
{
    const int32_t X = 21, Y = 10, Z = 9;
    VolumeHandle volume = twin(X, Y, Z, randomValues(size_t(X) * Y * Z, 8, 1, 900));
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ASSERT_EQ(zqSetRendererLayerCount(renderer.get(), 1), ZQ_OK);
    ASSERT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
    ZqLayer *layer = zqRendererLayer(renderer.get(), 0);
    ASSERT_GT(layer->maskCount, 0);
    ASSERT_EQ(zqEnsureLayerMaskOctree(renderer.get(), 0, layer->masks[0]->id), ZQ_OK);
    auto *octree = static_cast<ZqOctree *>(layer->masks[0]->octree);
    ASSERT_NE(octree, nullptr);
    const std::vector<OctreeNode> expected = leaves(octree);

    std::fill(octree->levels[0], octree->levels[0] + expected.size(), OctreeNode{65535, 0});
    const int32_t *n = octree->levelSizes[0];
    const int32_t emptyZ[6] = {0, 0, 2, n[0] - 1, n[1] - 1, 1};
    ASSERT_EQ(zqCudaBuildOctreeLevel0(renderer.get(), 0, 0, emptyZ), ZQ_OK);
    for (const OctreeNode &node : leaves(octree))
        EXPECT_TRUE(node == (OctreeNode{65535, 0}));
    const int32_t all[6] = {0, 0, 0, n[0] - 1, n[1] - 1, n[2] - 1};
    ASSERT_EQ(zqCudaBuildOctreeLevel0(renderer.get(), 0, 0, all), ZQ_OK);
    const std::vector<OctreeNode> got = leaves(octree);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == expected[i]) << i;

    cuda.failAllocationAt(1);
    EXPECT_EQ(zqCudaBuildOctreeLevel0(renderer.get(), 0, 0, all), ZQ_OUT_OF_MEMORY);
    cuda.failAllocationAt(0);
    cuda.failCopyAt(2);
    EXPECT_EQ(zqCudaBuildOctreeLevel0(renderer.get(), 0, 0, all), ZQ_DEVICE_ERROR);
    cuda.failCopyAt(0);
    EXPECT_EQ(zqCudaBuildOctreeLevel0(renderer.get(), 0, 5, all), ZQ_BAD_VALUE);
    EXPECT_EQ(cuda.liveAllocations(), 2);
}
