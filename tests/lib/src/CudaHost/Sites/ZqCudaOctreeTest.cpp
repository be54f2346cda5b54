/*
 * Checks that the device leaf kernel for a mask octree repeats the software level 0. A renderer
 * layer over a twin volume gets a random mask, and the software octree is built. Its leaves are
 * saved and overwritten with a marker, then zqCudaBuildOctreeLevel0 must rewrite exactly the
 * leaves inside the given box and leave the rest marked.
 */
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"

#include "CudaTwinVolume.h"

#include <memory>

namespace {

using CudaTwinVolume::randomValues;
using EngineVolumes::VolumeHandle;

// Level 0 holds n[0]*n[1]*n[2] leaves, x fastest; the copy lets the test compare before and after
// the kernel.
std::vector<OctreeNode> leaves(const ZqOctree *octree)
{
    const int32_t *n = octree->levelSizes[0];
    return std::vector<OctreeNode>(octree->levels[0], octree->levels[0] + size_t(n[0]) * n[1] * n[2]);
}

// Only lowest and highest are compared, the two fields the marker sets and the kernel must
// rewrite.
bool operator==(const OctreeNode &a, const OctreeNode &b)
{
    return a.lowest == b.lowest && a.highest == b.highest;
}

using CudaOctreeTest = CudaTwinVolume::Device;

} // namespace

// The layer's volume is the software twin: binding its mask builds the
// software level 0, which the leaf kernel over the device copy must repeat.
TEST_F(CudaOctreeTest, LeavesEqualTheSoftwareLevelZeroForRandomCutMasks)
{
    const struct
    {
        int32_t size[3];
        bool wholeBox;
    } cases[] = {{{37, 29, 23}, true}, {{64, 32, 16}, true}, {{64, 32, 16}, false}};
    uint32_t seed = 3;
    for (const auto &c : cases) {
        const int32_t X = c.size[0], Y = c.size[1], Z = c.size[2];
        VolumeHandle volume = twin(X, Y, Z, randomValues(size_t(X) * Y * Z, ++seed, 1, 5000));
        std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
        ASSERT_EQ(zqSetRendererLayerCount(renderer.get(), 1), ZQ_OK);
        ASSERT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
        ZqLayer *layer = zqRendererLayer(renderer.get(), 0);
        // Random cuts, and every voxel below x 12 cut so whole leaves go too.
        std::vector<uint32_t> bits(size_t(volume->maskWordsPerVolume));
        std::mt19937 random(seed);
        const int64_t rowWords = volume->maskWordsPerRow;
        for (size_t w = 0; w < bits.size(); ++w)
            bits[w] = (w % size_t(rowWords) == 0 ? 0xFFFu : 0u) | (random() & random());
        ASSERT_EQ(zqSetLayerMaskBits(renderer.get(), 0, layer->masks[0]->id, bits.data()), ZQ_OK);
        ASSERT_EQ(zqEnsureLayerMaskOctree(renderer.get(), 0, layer->masks[0]->id), ZQ_OK);
        auto *octree = static_cast<ZqOctree *>(layer->masks[0]->octree);
        ASSERT_NE(octree, nullptr);
        const std::vector<OctreeNode> expected = leaves(octree);

        const int32_t *n = octree->levelSizes[0];
        // The box is in leaf indices, inclusive. The partial case starts at 3,2,1 and stops one
        // short in y and z.
        const int32_t box[6] = {c.wholeBox ? 0 : 3, c.wholeBox ? 0 : 2, c.wholeBox ? 0 : 1, n[0] - 1, n[1] - 2, n[2] - 2};
        // Leaves outside the box must keep this marker; those inside must be overwritten with the
        // software values.
        std::fill(octree->levels[0], octree->levels[0] + expected.size(), OctreeNode{65535, 0});
        ASSERT_EQ(zqCudaBuildOctreeLevel0(renderer.get(), 0, 0, box), ZQ_OK);
        const std::vector<OctreeNode> got = leaves(octree);
        int cutLeaves = 0;
        for (int32_t z = 0; z < n[2]; ++z)
            for (int32_t y = 0; y < n[1]; ++y)
                for (int32_t x = 0; x < n[0]; ++x) {
                    const size_t i = (size_t(z) * n[1] + y) * n[0] + x;
                    const bool inside = x >= box[0] && y >= box[1] && z >= box[2] && x <= box[3] && y <= box[4]
                        && z <= box[5];
                    const OctreeNode want = inside ? expected[i] : OctreeNode{65535, 0};
                    EXPECT_TRUE(got[i] == want) << X << "x" << Y << "x" << Z << " leaf " << x << "," << y << "," << z;
                    // A leaf reading lowest 0 and highest 0 counts as wholly cut.
                    cutLeaves += inside && got[i] == (OctreeNode{0, 0});
                }
        if (c.wholeBox) {
            EXPECT_GT(cutLeaves, 0) << "the leaves below x 12 are cut whole";
        }
    }
    // Each case's renderer and volume are destroyed at the end of its iteration, so nothing stays
    // allocated.
    EXPECT_EQ(cuda.liveAllocations(), 0);
}
