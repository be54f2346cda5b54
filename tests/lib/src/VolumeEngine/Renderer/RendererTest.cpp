/*
 * Exercises the renderer's C interface: layers and the volumes bound to them, renderers that share
 * another's layers, mask ids, clip plane handles, camera and projection checks, transfer table
 * integration, light and option flags, and curve sampling. Each test drives a renderer through a
 * sequence of calls and reads results back through getters and by reading ZqRenderer fields
 * directly. Where a result is numeric, an inline Python script run by NumpyOracle recomputes it.
 * Matrices go out as comma-separated 17-digit text through numbers, and whitespace-separated text
 * or raw float32 bytes come back. makeRenderer ties each renderer's lifetime to zqDestroyRenderer.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "../EngineVolumes.h"
#include "../NumpyOracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;

// Wraps zqCreateRenderer in a unique_ptr that calls zqDestroyRenderer on release. With a share
// argument the new renderer sees the owner's layers, but the layer and mask edits the sharing test
// tries through it are refused with ZQ_INVALID_STATE.
RendererHandle makeRenderer(ZqRenderer *share = nullptr)
{
    return RendererHandle(zqCreateRenderer(share), zqDestroyRenderer);
}

// Seventeen significant digits let each double survive the trip through text into Python's float
// unchanged. The commas match the scripts' m lambda, which splits on ',' and reshapes to 4x4.
QString numbers(const double *values, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QString::number(values[i], 'g', 17);
    return parts.join(QLatin1Char(','));
}

// simplified() turns newlines and runs of spaces into single spaces, so printed output splits into
// one token per number. The empty check drops the lone empty token that empty output yields. A
// token that is not a number becomes 0.0, so each caller checks the count before using the values.
std::vector<double> parseDoubles(const QByteArray &text)
{
    std::vector<double> values;
    for (const QByteArray &part : text.simplified().split(' '))
        if (!part.isEmpty())
            values.push_back(part.toDouble());
    return values;
}

// An oblique, scaled placement.
const double obliqueMatrix[16] = {0.8, -0.3, 0.1, 4.0, 0.25, 0.9, -0.2, -3.0, -0.1, 0.3, 1.1, 2.0, 0, 0, 0, 1};

} // namespace

// A fresh renderer starts with one enabled layer holding no volume, projection kind 1, no clip
// planes and an identity model-view, and its only layer cannot be removed.
TEST(Renderer, ANewRendererHasOneEmptyLayerAndIdentityCamera)
{
    RendererHandle renderer = makeRenderer();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(zqGetRendererLayerCount(renderer.get()), 1);
    EXPECT_EQ(zqGetLayerVolume(renderer.get(), 0), nullptr);
    EXPECT_EQ(renderer->layers[0].enabled, 1);
    EXPECT_EQ(renderer->projectionKind, 1);
    EXPECT_EQ(renderer->clipCount, 0);
    double m[16];
    zqGetModelViewMatrix(renderer.get(), m);
    // k % 5 == 0 picks 0, 5, 10 and 15, the diagonal of a flat 4x4 matrix, so the loop expects the
    // identity.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(m[k], k % 5 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(zqRemoveRendererLayer(renderer.get(), 0), ZQ_INVALID_STATE);
}

TEST(Renderer, LayersBindVolumesAndASharingRendererOnlyReads)
{
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(20, 16, 10);
    EngineVolumes::VolumeHandle other = EngineVolumes::make(20, 16, 11);
    RendererHandle renderer = makeRenderer();
    // Binding a volume creates the layer's first mask, so the count is 1 straight away.
    ASSERT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
    EXPECT_EQ(zqGetLayerMaskCount(renderer.get(), 0), 1);
    // Once bound, the layer refuses a volume of a different size and keeps the first one.
    EXPECT_EQ(zqSetRendererLayer(renderer.get(), 0, other.get(), nullptr), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetLayerVolume(renderer.get(), 0), volume.get());
    EXPECT_EQ(zqGetLayerDevice(renderer.get(), 0), 0);

    // The viewer reports the owner's layer count and volume without binding anything itself.
    RendererHandle viewer = makeRenderer(renderer.get());
    EXPECT_EQ(zqGetRendererLayerCount(viewer.get()), 1);
    EXPECT_EQ(zqGetLayerVolume(viewer.get(), 0), volume.get());
    int32_t ids[1];
    // Each edit tried through the sharing renderer is refused with ZQ_INVALID_STATE: binding,
    // adding masks, moving the layer and resizing the list.
    EXPECT_EQ(zqSetRendererLayer(viewer.get(), 0, volume.get(), nullptr), ZQ_INVALID_STATE);
    EXPECT_EQ(zqAddLayerMasks(viewer.get(), 0, 1, nullptr, ids), ZQ_INVALID_STATE);
    EXPECT_EQ(zqSetLayerMatrix(viewer.get(), 0, obliqueMatrix), ZQ_INVALID_STATE);
    EXPECT_EQ(zqSetRendererLayerCount(viewer.get(), 2), ZQ_INVALID_STATE);

    // The same volume on two layers: the lowest index is found.
    EXPECT_EQ(zqAddRendererLayer(renderer.get()), 2);
    ASSERT_EQ(zqSetRendererLayer(renderer.get(), 1, volume.get(), nullptr), ZQ_OK);
    EXPECT_EQ(zqFindVolumeLayer(renderer.get(), volume.get()), 0);
    // Both layers are found as software layers from index 0, so the check that no software layer
    // exists reports ZQ_NOT_SUPPORTED.
    EXPECT_EQ(zqFindDeviceLayer(renderer.get(), ZQ_DEVICE_SOFTWARE), 0);
    EXPECT_EQ(zqCheckNoSoftwareLayer(renderer.get()), ZQ_NOT_SUPPORTED);
    // The viewer is released before the owner removes a layer; with two layers, removing one
    // leaves one.
    viewer.reset();
    EXPECT_EQ(zqRemoveRendererLayer(renderer.get(), 0), ZQ_OK);
    EXPECT_EQ(zqGetRendererLayerCount(renderer.get()), 1);
}

TEST(Renderer, MaskIdsAreNeverHandedOutTwiceAndSlotsCompactFromTheTop)
{
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(8, 8, 8);
    RendererHandle renderer = makeRenderer();
    ASSERT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
    int32_t ids[32];
    // Mask id 0 already exists from binding, so four new masks take ids 1 to 4 and the layer holds
    // five.
    ASSERT_EQ(zqAddLayerMasks(renderer.get(), 0, 4, nullptr, ids), ZQ_OK);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 4), (std::vector<int32_t> {1, 2, 3, 4}));

    const int32_t zero[1] = {0};
    const int32_t twice[2] = {3, 3};
    // Id 0 cannot be removed, and a list naming id 3 twice is refused as a whole: the count stays
    // 5, so neither call removed anything.
    EXPECT_EQ(zqRemoveLayerMasks(renderer.get(), 0, 1, zero), ZQ_BAD_VALUE);
    EXPECT_EQ(zqRemoveLayerMasks(renderer.get(), 0, 2, twice), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetLayerMaskCount(renderer.get(), 0), 5);

    const int32_t oneAndTwo[2] = {1, 2};
    int32_t slotMap[32];
    // Slots hold ids 0, 1, 2, 3, 4. Freeing ids 1 and 2 moves the topmost survivors down into the
    // holes: id 4 goes into slot 1 and id 3 into slot 2. slotMap then gives the id now in each
    // remaining slot, the same list zqGetLayerMaskIds returns.
    ASSERT_EQ(zqFreeLayerMaskSlots(renderer.get(), 0, 2, oneAndTwo, slotMap), ZQ_OK);
    EXPECT_EQ(std::vector<int32_t>(slotMap, slotMap + 3), (std::vector<int32_t> {0, 4, 3}));
    ASSERT_EQ(zqGetLayerMaskIds(renderer.get(), 0, ids), ZQ_OK);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 3), (std::vector<int32_t> {0, 4, 3}));

    // New masks get fresh ids 5 and 6 rather than the freed 1 and 2.
    ASSERT_EQ(zqAddLayerMasks(renderer.get(), 0, 2, nullptr, ids), ZQ_OK);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 2), (std::vector<int32_t> {5, 6}));
    // 5 masks now; 27 more fill the layer, one more is refused.
    EXPECT_EQ(zqAddLayerMasks(renderer.get(), 0, 28, nullptr, ids), ZQ_BAD_VALUE);
    ASSERT_EQ(zqAddLayerMasks(renderer.get(), 0, 27, nullptr, ids), ZQ_OK);
    EXPECT_EQ(zqAddLayerMasks(renderer.get(), 0, 1, nullptr, ids), ZQ_BAD_VALUE);

    // Visibility is addressed by mask id, not by slot, and an id the layer never issued is
    // refused.
    EXPECT_EQ(zqSetLayerMaskVisible(renderer.get(), 0, 4, 0), ZQ_OK);
    EXPECT_EQ(zqIsLayerMaskVisible(renderer.get(), 0, 4), 0);
    EXPECT_EQ(zqIsLayerMaskVisible(renderer.get(), 0, 3), 1);
    EXPECT_EQ(zqSetLayerMaskVisible(renderer.get(), 0, 99, 0), ZQ_BAD_VALUE);
    // record starts as a non-null dummy so the check can see zqGetLayerMask write nullptr for mask
    // 0.
    ZqMask *record = reinterpret_cast<ZqMask *>(1);
    EXPECT_EQ(zqGetLayerMask(renderer.get(), 0, 0, &record), ZQ_OK);
    EXPECT_EQ(record, nullptr);
}

TEST(Renderer, ClipPlanesKeepStableHandlesOverADenseArray)
{
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(10, 10, 10);
    RendererHandle renderer = makeRenderer();
    ZqRenderer *r = renderer.get();
    // Handles come out in order 0, 1, 2, and after handle 1 is removed the next add hands 1 out
    // again.
    EXPECT_EQ(zqAddClipPlane(r, 1, 0, 0, 1), 0);
    EXPECT_EQ(zqAddClipPlane(r, 0, 1, 0, 2), 1);
    EXPECT_EQ(zqAddClipPlane(r, 0, 0, 1, 3), 2);
    EXPECT_EQ(zqRemoveClipPlane(r, 1), ZQ_OK);
    EXPECT_EQ(zqAddClipPlane(r, 0, 1, 0, 2), 1);
    EXPECT_EQ(zqRemoveClipPlane(r, 1), ZQ_OK);

    // Handles 0, 1, 2 afresh: removing 0 moves handle 2's plane into dense
    // slot 0, where its setter then writes.
    RendererHandle fresh = makeRenderer();
    ZqRenderer *f = fresh.get();
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(zqAddClipPlane(f, 0, 0, 1, float(k + 1)), k);
    ASSERT_EQ(zqRemoveClipPlane(f, 0), ZQ_OK);
    EXPECT_EQ(f->clipPlanes[0].distance, 3.0f);
    EXPECT_EQ(zqSetClipPlane(f, 2, 0, 0, 1, 7), ZQ_OK);
    // Setting handle 2 wrote dense slot 0 only; handle 1's plane in slot 1 keeps its distance 2.
    EXPECT_EQ(f->clipPlanes[0].distance, 7.0f);
    EXPECT_EQ(f->clipPlanes[1].distance, 2.0f);
    // The freed handle 0 is the one reissued.
    EXPECT_EQ(zqAddClipPlane(f, 0, 0, 1, 9), 0);
    // On r, handle 1 was already removed at the end of the first block, so removing it again
    // fails. A handle beyond the 1000 planes and a negative handle fail too.
    EXPECT_EQ(zqRemoveClipPlane(r, 1), ZQ_BAD_VALUE);
    EXPECT_EQ(zqRemoveClipPlane(r, 1000), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetClipPlane(r, -1, 0, 0, 1, 0), ZQ_BAD_VALUE);

    RendererHandle full = makeRenderer();
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(zqAddClipPlane(full.get(), 0, 0, 1, float(k)), k);
    // The renderer takes 1000 planes, and the next add returns -1 instead of a handle.
    EXPECT_EQ(zqAddClipPlane(full.get(), 0, 0, 1, 0), -1);

    // Against a volume of z size 10: kept whole, removed whole, cut.
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    struct
    {
        float d;
        int32_t left;
    } cases[] = {{-5, 0}, {20, -1}, {4, 1}};
    // For the plane with normal +z at distance d, left is 0 when the plane leaves the volume whole
    // and drops out, -1 when it removes the volume, and 1 when it cuts through and stays.
    for (const auto &c : cases) {
        float plane[4] = {0, 0, 1, c.d};
        EXPECT_EQ(zqReduceClipPlanesToVolume(r, 0, plane, 1), c.left) << c.d;
    }
    const int32_t origin[3] = {0, 0, 0};
    const int32_t size[3] = {10, 10, 10};
    // With no planes (null and count 0), the box classifies as 0.
    EXPECT_EQ(zqClassifyBoxByClipPlanes(nullptr, 0, origin, size), 0);
}

TEST(Renderer, LayerMatricesAndPlanesMatchNumpy)
{
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(20, 16, 10, {}, nullptr, 0.7);
    RendererHandle renderer = makeRenderer();
    ZqRenderer *r = renderer.get();
    // Both layers show the same volume, and layer 1 also carries the oblique matrix; the script
    // models its placement as L1 = own @ V.
    ASSERT_EQ(zqAddRendererLayer(r), 2);
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    ASSERT_EQ(zqSetRendererLayer(r, 1, volume.get(), nullptr), ZQ_OK);
    ASSERT_EQ(zqSetLayerMatrix(r, 1, obliqueMatrix), ZQ_OK);
    const double modelView[16] = {0.9, 0.1, -0.2, 0.3, -0.1, 1.0, 0.2, -0.4, 0.2, -0.2, 0.95, 3.0, 0, 0, 0, 1};
    ASSERT_EQ(zqSetModelViewMatrix(r, modelView), ZQ_OK);
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PERSPECTIVE, -1.5, 1.2, -0.9, 1.1, 0.5, 9.0), ZQ_OK);
    // The plane is kept in single precision, so the script casts its normal and distance through
    // float32 before working in double.
    ASSERT_EQ(zqAddClipPlane(r, 0.2f, -0.5f, 0.8f, 3.5f), 0);

    double volumeMatrix[16];
    zqGetVolumeMatrix(volume.get(), volumeMatrix);
    double viewProjection[16], layerToLayer[16];
    ASSERT_EQ(zqGetLayerViewProjectionMatrix(r, 1, viewProjection), ZQ_OK);
    ASSERT_EQ(zqGetLayerToLayerMatrix(r, 1, 0, layerToLayer), ZQ_OK);
    // The planes come back as a heap float array released with zqFree. Its first four floats are
    // the one plane's unit normal and distance after the script's change of frame M.
    std::unique_ptr<float, void (*)(void *)> planes(zqGetLayerClipPlanes(r, 1), zqFree);
    ASSERT_TRUE(planes);

    const char *script = R"(
import sys, numpy as np
m = lambda s: np.array([float(v) for v in s.split(',')]).reshape(4, 4)
V, own, mv, proj = (m(a) for a in sys.argv[1:5])
L0, L1 = V, own @ V
vp = proj @ mv @ L1
l2l = np.linalg.inv(L0) @ L1
M = np.linalg.inv(mv @ L1) @ (mv @ L0)
n = np.array([0.2, -0.5, 0.8, 0.0], dtype=np.float32).astype(np.float64)
d = np.float64(np.float32(3.5))
q = np.append(d * n[:3], 1.0)
n2, q2 = M @ n, M @ q
u = n2[:3] / np.linalg.norm(n2[:3])
print(' '.join(repr(v) for v in list(vp.ravel()) + list(l2l.ravel()) + list(u) + [u @ q2[:3]]))
)";
    // r->projection is passed as stored, so the script checks the composition and not how the
    // frustum was built.
    const std::vector<double> expected = parseDoubles(NumpyOracle::run(
        script, {numbers(volumeMatrix, 16), numbers(obliqueMatrix, 16), numbers(modelView, 16), numbers(r->projection, 16)}));
    // There are 16 view-projection values, 16 layer-to-layer values, three normal components and a
    // distance: 36 in all.
    ASSERT_EQ(expected.size(), 36u);
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(viewProjection[k], expected[k], 1e-12) << k;
        EXPECT_NEAR(layerToLayer[k], expected[16 + k], 1e-12) << k;
    }
    // The tolerance is looser here because the planes come back as float.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(planes.get()[k], expected[32 + k], 1e-5) << k;
}

TEST(Renderer, TheCameraRefusesDegenerateMatricesAndProjectsPoints)
{
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(20, 16, 10);
    RendererHandle renderer = makeRenderer();
    ZqRenderer *r = renderer.get();
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);

    // Parallel with near -1 and far 1 gives 2/(far - near) = 1 at index 10 and (near + far)/(near
    // - far) = 0 at index 11, the third row of the script's parallel formula.
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -1, 1, -1, 1, -1, 1), ZQ_OK);
    EXPECT_EQ(r->projection[10], 1.0);
    EXPECT_EQ(r->projection[11], 0.0);
    // With near equal to far, the parallel matrix fails as ZQ_BAD_MATRIX while perspective reports
    // ZQ_BAD_VALUE; kind 7 is not a projection kind.
    EXPECT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -1, 1, -1, 1, 2, 2), ZQ_BAD_MATRIX);
    EXPECT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PERSPECTIVE, -1, 1, -1, 1, 2, 2), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetProjectionFrustum(r, 7, -1, 1, -1, 1, 1, 2), ZQ_BAD_VALUE);
    // Perspectives a frame could not read back: near at or behind the eye,
    // a near plane lost against the far one, sides the wrong way round.
    for (int kind : {int(ZQ_PROJECTION_PERSPECTIVE), int(ZQ_PROJECTION_LENS_EQUISOLID)}) {
        EXPECT_EQ(zqSetProjectionFrustum(r, kind, -1, 1, -1, 1, 0, 10), ZQ_BAD_MATRIX) << kind;
        EXPECT_EQ(zqSetProjectionFrustum(r, kind, -1, 1, -1, 1, -1, 10), ZQ_BAD_VALUE) << kind;
        EXPECT_EQ(zqSetProjectionFrustum(r, kind, -1, 1, -1, 1, 1e-9, 1e12), ZQ_BAD_VALUE) << kind;
        EXPECT_EQ(zqSetProjectionFrustum(r, kind, 1, -1, -1, 1, 1, 10), ZQ_BAD_VALUE) << kind;
        EXPECT_EQ(zqSetProjectionFrustum(r, kind, -1, 1, 1, -1, 1, 10), ZQ_BAD_VALUE) << kind;
        // Index 10 still holds the 1.0 from the parallel frustum above, so none of the refused
        // calls replaced the matrix.
        EXPECT_EQ(r->projection[10], 1.0) << "a refused projection is not kept";
    }

    double before[16];
    zqGetModelViewMatrix(r, before);
    // The model-view is still the identity here. After the 90-degree turn about x, row 1 of the
    // flat matrix takes row 2 and row 2 takes minus row 1. The 1e-7 tolerance absorbs cos 90
    // degrees not being exactly 0.
    ASSERT_EQ(zqRotateModelView(r, 0, 0, 0, ZQ_AXIS_X, 90.0), ZQ_OK);
    double after[16];
    zqGetModelViewMatrix(r, after);
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(after[4 + c], before[8 + c], 1e-7);
        EXPECT_NEAR(after[8 + c], -before[4 + c], 1e-7);
    }
    // An unknown axis, a NaN offset and an all-zero matrix are refused, and memcmp confirms the
    // model-view kept every bit of the rotated value.
    EXPECT_EQ(zqRotateModelView(r, 0, 0, 0, 1310, 90.0), ZQ_BAD_VALUE);
    EXPECT_EQ(zqTranslateModelView(r, std::nan(""), 0, 0), ZQ_BAD_VALUE);
    const double zero[16] = {};
    EXPECT_EQ(zqSetModelViewMatrix(r, zero), ZQ_BAD_MATRIX);
    double kept[16];
    zqGetModelViewMatrix(r, kept);
    EXPECT_EQ(std::memcmp(kept, after, sizeof(kept)), 0);

    // Perspective: a point behind the eye has no image.
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(zqSetModelViewMatrix(r, identity), ZQ_OK);
    double volumeMatrix[16];
    zqGetVolumeMatrix(volume.get(), volumeMatrix);
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PERSPECTIVE, -1, 1, -1, 1, 0.1, 5.0), ZQ_OK);
    double out[4];
    const double behind[3] = {10, 8, -100};
    EXPECT_EQ(zqProjectLayerPoint(r, 0, behind, out), ZQ_NO_RESULT);

    // Every kind against a transcription of the projection rules.
    const double point[3] = {3, 12, 70};
    // Kind 1 builds the parallel matrix and kind 2 the perspective one from the same frustum.
    // Kinds 3 to 6 keep the perspective depth but place x and y at c times a function of a, the
    // angle between the eye-space point and the z axis. Near and far are read back from the
    // matrix's third row.
    const char *script = R"(
import sys, math, numpy as np
m = lambda s: np.array([float(v) for v in s.split(',')]).reshape(4, 4)
V = m(sys.argv[1]); p = np.array([float(v) for v in sys.argv[2].split(',')] + [1.0])
e = V @ p
for kind in range(1, 7):
    l, r, b, t, n, f = -1.0, 1.2, -0.8, 1.1, 0.2, 4.0
    P = np.zeros((4, 4))
    if kind == 1:
        P[0,0] = 2/(r-l); P[0,3] = (l+r)/(l-r); P[1,1] = 2/(t-b); P[1,3] = (b+t)/(b-t)
        P[2,2] = 2/(f-n); P[2,3] = (n+f)/(n-f); P[3,3] = 1
    else:
        P[0,0] = 2*n/(r-l); P[0,2] = -(l+r)/(r-l); P[1,1] = 2*n/(t-b); P[1,2] = -(b+t)/(t-b)
        P[2,2] = (n+f)/(f-n); P[2,3] = 2*f*n/(n-f); P[3,2] = 1
    if kind <= 2:
        out = P @ np.append(e[:3], 1.0)
    else:
        c = np.linalg.norm(e[:3]); a = math.acos(e[2]/c); u = math.hypot(e[0], e[1])
        R = {3: math.sin(a), 4: 2*math.tan(a/2), 5: a, 6: 2*math.sin(a/2)}[kind]
        near = P[2,3]/(-P[2,2]-1); far = P[2,3]/(1-P[2,2])
        out = [c*R*(e[0]/u)*P[0,0]/(1-P[0,2]), c*R*(e[1]/u)*P[1,1]/(1-P[1,2]),
               (far+near-2*far*near/c)/(far-near)*c, c]
    print(' '.join(repr(float(v)) for v in out))
)";
    const std::vector<double> expected = parseDoubles(
        NumpyOracle::run(script, {numbers(volumeMatrix, 16), numbers(point, 3)}));
    ASSERT_EQ(expected.size(), 24u);
    // Kinds 1 to 6 are all accepted for this frustum, and output k of kind n sits at expected[4 *
    // (n - 1) + k].
    for (int kind = 1; kind <= 6; ++kind) {
        ASSERT_EQ(zqSetProjectionFrustum(r, kind, -1.0, 1.2, -0.8, 1.1, 0.2, 4.0), ZQ_OK);
        ASSERT_EQ(zqProjectLayerPoint(r, 0, point, out), ZQ_OK) << kind;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(out[k], expected[size_t(4 * (kind - 1) + k)], 1e-9) << kind << " " << k;
    }
    // A lens point on the view axis lands in the centre.
    const double onAxis[16] = {1, 0, 0, -9.5, 0, 1, 0, -7.5, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(zqSetModelViewMatrix(r, onAxis), ZQ_OK);
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_LENS_EQUIDISTANT, -1, 1, -1, 1, 0.2, 4.0), ZQ_OK);
    double axisPoint[3] = {0, 0, 0};
    double volumePoint[16];
    zqGetVolumeMatrix(volume.get(), volumePoint);
    // Voxel (9.5, 7.5, 5) maps to model x = y = 0 once the model-view moves it.
    axisPoint[0] = 9.5 + 9.5 / volumePoint[0];
    axisPoint[1] = 7.5 + 7.5 / volumePoint[5];
    axisPoint[2] = 20;
    ASSERT_EQ(zqProjectLayerPoint(r, 0, axisPoint, out), ZQ_OK);
    // The script's lens formula divides by hypot(x, y), which is 0 on the axis, so only a finite
    // image is asked for here.
    EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]));
}

TEST(Renderer, TransferTablesIntegrateLikeNumpyInSinglePrecision)
{
    // Values -1024 .. 3071 stored from offset 1.
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(8, 8, 8, {}, nullptr, 1.0, -1024, 3071, 1);
    RendererHandle renderer = makeRenderer();
    ZqRenderer *r = renderer.get();
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    // Values are stored from offset 1, so -1024 writes opacity index 1; 3072 lies past the top
    // value 3071 and is refused.
    EXPECT_EQ(zqSetLayerOpacity(r, 0, 0, -1024, 0.25f), ZQ_OK);
    EXPECT_EQ(r->layers[0].masks[0]->opacity[1], 0.25f);
    EXPECT_EQ(zqSetLayerOpacity(r, 0, 0, 3072, 0.25f), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetLayerColor(r, 0, 0, ZQ_COLOR_UNLIT, -1023, 1, 0, 0), ZQ_OK);
    // Each stored value owns 12 colour floats, 4 for each of 3 kinds. Value -1023 is index 2, so
    // its entry begins at 2 * 12.
    const float *entry = r->layers[0].masks[0]->colors + 2 * 12;
    EXPECT_EQ(std::vector<float>(entry, entry + 4), (std::vector<float> {0, 0, 0, 1}));
    // An unknown colour kind is refused.
    EXPECT_EQ(zqSetLayerColor(r, 0, 0, 1304, 0, 1, 0, 0), ZQ_BAD_VALUE);

    // Pseudo-random tables over the whole stored range.
    uint32_t seed = 12345;
    // This is a linear congruential step. The top 24 bits divided by 2^24 give a float in [0, 1)
    // that single precision holds exactly.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    ZqLayerMask *mask = r->layers[0].masks[0];
    for (int v = 0; v < 65536; ++v) {
        mask->opacity[v] = next() * 0.01f;
        // Only channels 1 to 3 of each 4-float row are filled. After integration, channel 0 of
        // each integrated row must equal the integrated opacity.
        for (int k = 0; k < 3; ++k)
            for (int c = 1; c < 4; ++c)
                mask->colors[size_t(v) * 12 + 4 * k + c] = next();
    }
    // integratedCurrent is cleared after each hand edit of the tables, before the next prepare or
    // integrate call.
    mask->integratedCurrent = 0;
    mask->opacityScale = 0.75f;
    ASSERT_EQ(zqPrepareLayerMask(r, 0, 0), ZQ_OK);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tables.raw"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file holds 65536 opacities followed by 65536 * 12 colour floats, the layout the script
    // splits at 65536.
    file.write(reinterpret_cast<const char *>(mask->opacity), 65536 * 4);
    file.write(reinterpret_cast<const char *>(mask->colors), 65536 * 12 * 4);
    file.close();
    // The script zeroes stored value 0 and scales by opacityScale 0.75. It then takes float32
    // prefix sums with a leading 0, so sum v covers the values below v: 65537 opacity sums, and
    // for each kind 3 sums of opacity times channel.
    const char *script = R"(
import sys, numpy as np
raw = np.fromfile(sys.argv[1], dtype='<f4')
a = raw[:65536].copy(); col = raw[65536:].reshape(65536, 3, 4).copy()
a[0] = 0; col[0] = 0
a = a * np.float32(0.75)
S = np.concatenate([[np.float32(0)], np.cumsum(a, dtype=np.float32)])
# the same order as the engine: previous sum plus this value's product
J = np.zeros((65537, 3, 3), dtype=np.float32)
prod = a[:, None, None] * col[:, :, 1:]
J[1:] = np.cumsum(prod, axis=0, dtype=np.float32)
sys.stdout.buffer.write(S.tobytes() + J.tobytes())
)";
    const QByteArray expected = NumpyOracle::run(script, {path});
    // That is 65537 opacity sums plus 65537 * 9 colour sums, 4 bytes each.
    ASSERT_EQ(expected.size(), qsizetype(65537 * 4 + 65537 * 9 * 4));
    const auto *sums = reinterpret_cast<const float *>(expected.constData());
    const auto *colours = sums + 65537;
    int mismatches = 0;
    // The comparison is bitwise, so the float32 sums must be formed in the engine's order, and
    // reporting stops after five mismatches. Index v sums the values below v, which is why
    // messages name v - 1.
    for (int v = 0; v <= 65536 && mismatches < 5; ++v) {
        if (std::memcmp(&mask->integrated.opacity[v], &sums[v], 4) != 0)
            ADD_FAILURE() << "S at " << v - 1 << ": " << mask->integrated.opacity[v] << " vs " << sums[v], ++mismatches;
        for (int k = 0; k < 3; ++k) {
            const float *row = mask->integrated.colors + size_t(v) * 12 + 4 * k;
            if (row[0] != mask->integrated.opacity[v] || std::memcmp(row + 1, colours + (size_t(v) * 3 + k) * 3, 12) != 0)
                ADD_FAILURE() << "colour row at " << v - 1 << " kind " << k, ++mismatches;
        }
    }

    // Only stored value 0 opaque: nothing integrates, no lighting.
    std::fill(mask->opacity, mask->opacity + 65536, 0.0f);
    mask->opacity[0] = 1.0f;
    mask->colors[1] = 1.0f;
    mask->integratedCurrent = 0;
    // Value 0 is left out of integration, as in the script, so with only value 0 opaque the call
    // returns 0 and the total stays 0.
    EXPECT_EQ(zqIntegrateLayerMaskTables(r, 0, 0), 0u);
    EXPECT_EQ(mask->integrated.opacity[65536], 0.0f);

    // Ray step 3: opacity 0.5 takes 1 - 0.5^(1/8) per sub-step.
    mask->opacityScale = 1.0f;
    mask->opacity[100] = 0.5f;
    mask->integratedCurrent = 0;
    // Factor 9 is refused; factor 3 gives stepExponent 3, that is 2^3 = 8 sub-steps.
    EXPECT_EQ(zqSetRayStepFactor(r, 9), ZQ_BAD_VALUE);
    ASSERT_EQ(zqSetRayStepFactor(r, 3), ZQ_OK);
    ASSERT_EQ(zqPrepareLayerMask(r, 0, 0), ZQ_OK);
    EXPECT_EQ(mask->stepExponent, 3);
    // Every other opacity is 0 and value 0 stays out, so the difference between sums 100 and 101
    // is value 100's corrected opacity: 1 - 0.917004 = 0.082996.
    EXPECT_FLOAT_EQ(mask->stepCorrected.opacity[101] - mask->stepCorrected.opacity[100], 0.08299596f);
}

TEST(Renderer, LightOptionsAndRangesValidateTheirValues)
{
    RendererHandle renderer = makeRenderer();
    ZqRenderer *r = renderer.get();
    // The direction (0, 0, 2) is stored normalised to (0, 0, 1).
    ASSERT_EQ(zqSetLight(r, ZQ_LIGHT_DIRECTIONAL, 0, 0, 2), ZQ_OK);
    EXPECT_EQ(std::vector<float>(r->light, r->light + 3), (std::vector<float> {0, 0, 1}));
    // A positional light at the origin becomes ZQ_LIGHT_AT_EYE, and an unknown kind is refused.
    ASSERT_EQ(zqSetLight(r, ZQ_LIGHT_POSITIONAL, 0, 0, 0), ZQ_OK);
    EXPECT_EQ(r->lightKind, ZQ_LIGHT_AT_EYE);
    EXPECT_EQ(zqSetLight(r, 1324, 0, 0, 0), ZQ_BAD_VALUE);

    // Minimum and maximum projection share the projection bits: enabling maximum clears minimum,
    // and enabling section leaves them as they were.
    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_MINIMUM_PROJECTION), ZQ_OK);
    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_MAXIMUM_PROJECTION), ZQ_OK);
    EXPECT_EQ(r->options & ZQ_BIT_PROJECTIONS, uint32_t(ZQ_BIT_MAXIMUM));
    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_SECTION), ZQ_OK);
    EXPECT_EQ(r->options & ZQ_BIT_PROJECTIONS, uint32_t(ZQ_BIT_MAXIMUM));
    // Disabling an unknown option is refused.
    EXPECT_EQ(zqDisableRendererOption(r, 1600), ZQ_BAD_VALUE);
    EXPECT_EQ(zqDisableRendererOption(r, ZQ_OPTION_NO_OCTREES), ZQ_OK);
    EXPECT_EQ(zqEnableRendererOption(r, ZQ_OPTION_LINK_TREES_EVERYWHERE), ZQ_OK);
    EXPECT_TRUE(r->options & ZQ_BIT_LINK_TREES);

    // Three values are each refused: a slab whose start exceeds its end, a negative curve angle,
    // and a 65536-pixel-wide frame buffer with no memory.
    EXPECT_EQ(zqSetSlabRange(r, 2.0f, 1.0f), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetCurveAngle(r, -1.0f), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetRendererFrameBuffer(r, nullptr, 65536, 10, 4), ZQ_BAD_VALUE);
    // For composite rendering, layer 0 as set up here reports the unshaded composite mode.
    EXPECT_EQ(zqGetLayerShadingMode(r, 0, ZQ_RENDER_COMPOSITE), ZQ_RENDER_COMPOSITE_UNSHADED);
}

TEST(Renderer, CurvesAreSampledInEveryLayersCoordinates)
{
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(101, 11, 11);
    RendererHandle renderer = makeRenderer();
    ZqRenderer *r = renderer.get();
    ASSERT_EQ(zqAddRendererLayer(r), 2);
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
    ASSERT_EQ(zqSetRendererLayer(r, 1, volume.get(), nullptr), ZQ_OK);
    const double twice[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    ASSERT_EQ(zqSetLayerMatrix(r, 1, twice), ZQ_OK);

    // Until a curve is set, building a table yields null and reports ZQ_INVALID_STATE through
    // result.
    ZqResult result = -1;
    EXPECT_EQ(zqBuildLayerCurveTable(r, 0, 1.0, 10, &result), nullptr);
    EXPECT_EQ(result, ZQ_INVALID_STATE);
    // There are two curve points of 9 floats each, a position followed by two direction vectors,
    // and the curve runs along x from 0 to 100.
    const float points[18] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 100, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(zqSetRendererCurve(r, 0, points, 2), ZQ_OK);
    EXPECT_DOUBLE_EQ(zqLayerCurveScale(r, 0), 100.0);
    // Layer 1's matrix doubles every axis, and the same curve reports scale 50 there against 100
    // in layer 0.
    EXPECT_DOUBLE_EQ(zqLayerCurveScale(r, 1), 50.0);
    // Zero for the integer argument gives ZQ_BAD_VALUE, and zero for the double argument gives
    // ZQ_BAD_MATRIX.
    EXPECT_EQ(zqBuildLayerCurveTable(r, 0, 1.0, 0, &result), nullptr);
    EXPECT_EQ(result, ZQ_BAD_VALUE);
    EXPECT_EQ(zqBuildLayerCurveTable(r, 0, 0.0, 10, &result), nullptr);
    EXPECT_EQ(result, ZQ_BAD_MATRIX);
    ZqCurveTable *table = zqBuildLayerCurveTable(r, 0, 1.0, 10, &result);
    EXPECT_NE(table, nullptr);
    // A curve table is released with zqFreeCurveTable, not zqFree.
    zqFreeCurveTable(table);

    double scale = 0.0;
    // Each sample is a 9-float frame. Its first float steps one voxel per sample from 0 to 100
    // across the 101 samples taken 0.01 apart from -0.5, and scale reports layer 0's 100.
    std::unique_ptr<float, void (*)(void *)> frames(zqSampleCurveInLayer(r, 0, -0.5, 0.01, 101, &scale, &result), zqFree);
    ASSERT_TRUE(frames);
    EXPECT_DOUBLE_EQ(scale, 100.0);
    for (int i = 0; i < 101; ++i)
        EXPECT_NEAR(frames.get()[9 * i], float(i), 1e-4) << i;
}
