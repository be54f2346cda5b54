/*
 * Tests the engine's frame rendering. Each test builds a small volume and renderer through View,
 * fills its opacity and colour tables, and renders into a frame buffer the test owns. It then
 * reads pixel bytes back to check them. The renderer options, lights, matrices, backgrounds,
 * resampling, clip planes, curves and lens projections are changed only between renders, and the
 * results are checked against arithmetic traced in the comments. One test compares maximum,
 * minimum and average projections with a numpy script run through NumpyOracle on a phantom written
 * to a temporary file.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "../EngineVolumes.h"
#include "../NumpyOracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;
using Pixel = std::array<int, 4>;

// A renderer looking along +z at a volume with pixel centres on voxel
// centres: model-view the inverse volume matrix, a parallel frustum of one
// pixel per voxel.
struct View
{
    // Declared before renderer, so the language destroys the renderer, which was given this volume
    // as layer 0, before the volume itself.
    EngineVolumes::VolumeHandle volume;
    RendererHandle renderer {zqCreateRenderer(nullptr), zqDestroyRenderer};
    // Width and height must stay declared before frame, because frame's size in the initialiser
    // list is computed from them.
    int32_t width;
    int32_t height;
    // One packed four-byte pixel per element, row by row with no padding, so the stride passed to
    // the renderer is width * 4. It is zeroed at construction.
    std::vector<uint32_t> frame;

    // A zero w or h means the frame matches the volume's x or y size. Each set-up call is checked
    // with EXPECT, so a failing step is reported without stopping the constructor.
    View(int32_t x, int32_t y, int32_t z, const std::vector<uint16_t> &values, int32_t w = 0, int32_t h = 0)
        : volume(EngineVolumes::make(x, y, z, values)), width(w ? w : x), height(h ? h : y),
          frame(size_t(width) * height, 0)
    {
        ZqRenderer *r = renderer.get();
        EXPECT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
        double m[16];
        // The layer matrix is read back and inverted in place, then used as model-view, so the
        // volume's own coordinates become eye coordinates.
        EXPECT_EQ(zqGetLayerMatrix(r, 0, m), ZQ_OK);
        EXPECT_EQ(zqInvertMatrix4(m), ZQ_OK);
        EXPECT_EQ(zqSetModelViewMatrix(r, m), ZQ_OK);
        // The frame may be wider than the volume, centred on it.
        const double padX = (width - x) / 2.0, padY = (height - y) / 2.0;
        // The frustum is x + 2·padX units wide over width pixels, one unit per pixel, with pixel
        // centres on integers. Example: x = 16, width = 24 gives padX = 4, left −4.5 and right
        // 19.5, so pixel 4 is centred on voxel 0. The depth range ±1000 encloses every volume used
        // here.
        EXPECT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -0.5 - padX, x - 0.5 + padX, -0.5 - padY,
                                         y - 0.5 + padY, -1000, 1000),
                  ZQ_OK);
        EXPECT_EQ(zqSetRendererFrameBuffer(r, frame.data(), width, height, width * 4), ZQ_OK);
    }

    ZqRenderer *get() { return renderer.get(); }

    // Sets one scalar value's entry in opacity table 0 and colour table 0 of layer 0. kind selects
    // the unlit or diffuse colour. Because the ASSERTs sit in a void function, a failure returns
    // from this helper only, not from the calling test.
    void opacityAndColor(int32_t value, float opacity, float c1, float c2, float c3, int32_t kind = ZQ_COLOR_UNLIT)
    {
        ASSERT_EQ(zqSetLayerOpacity(get(), 0, 0, value, opacity), ZQ_OK);
        ASSERT_EQ(zqSetLayerColor(get(), 0, 0, kind, value, c1, c2, c3), ZQ_OK);
    }

    // Returns the four bytes of a pixel in memory order, not by channel name. The tests below
    // expect opaque red as {0, 0, 255, 255}, with red at index 2 and alpha at index 3.
    Pixel at(int32_t column, int32_t row) const
    {
        const auto *p = reinterpret_cast<const uint8_t *>(&frame[size_t(row) * width + column]);
        return {p[0], p[1], p[2], p[3]};
    }
};

// A cube of n³ voxels that all hold one value.
std::vector<uint16_t> constant(int32_t n, uint16_t value)
{
    return std::vector<uint16_t>(size_t(n) * n * n, value);
}

// Fills frames and backgrounds so that pixels the renderer never writes can be told apart from
// written ones.
const uint32_t marker = 0x11223344u;

// The maximum, minimum and floored mean over slices 0..38 (the far face lies
// on the ray's exit and is left out), as grey bytes of the ramp.
const char *projectionOracle = R"(
import sys, numpy as np
v = np.fromfile(sys.argv[1], dtype=np.uint16).reshape(40, 48, 64)[:39].astype(np.int64)
top = int(sys.argv[2])
for m in (v.max(0), v.min(0), v.sum(0) // 39):
    g = np.floor(255.0 * (m / top) + 0.5).astype(np.uint8)
    sys.stdout.buffer.write(g.tobytes())
)";

} // namespace

// Every projection must agree with numpy within one grey level, with equal colour bytes and full
// alpha at each pixel.
TEST(FrameRender, ProjectionsOfAPhantomMatchNumpy)
{
    // top scales values to grey: a value v is drawn with colour v / top, which the oracle turns
    // into the byte floor(255·v/top + 0.5).
    const int32_t X = 64, Y = 48, Z = 40, top = 1000;
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    uint32_t seed = 7;
    for (int32_t z = 0; z < Z; ++z)
        for (int32_t y = 0; y < Y; ++y)
            for (int32_t x = 0; x < X; ++x) {
                // A linear congruential step. Its upper sixteen bits give the noise term 0..299
                // below.
                seed = seed * 1664525u + 1013904223u;
                const double dx = x - 30.0, dy = y - 22.0, dz = z - 18.0;
                // An ellipsoid centred at (30, 22, 18) with semi-axes √600, √300 and √250, about
                // 24.5, 17.3 and 15.8 voxels.
                const bool inside = dx * dx / 600.0 + dy * dy / 300.0 + dz * dz / 250.0 < 1.0;
                // The value is noise 1..300, plus 600 inside the ellipsoid, plus the slice index,
                // so the largest is 1 + 299 + 600 + 39 = 939. Index order z, y, x matches the
                // oracle's reshape(40, 48, 64).
                values[(size_t(z) * Y + y) * X + x] = uint16_t(1 + (seed >> 16) % 300 + (inside ? 600 : 0) + z);
            }
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("phantom.raw")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The raw bytes are written in the machine's own order, which numpy's uint16 dtype reads the
    // same way.
    file.write(reinterpret_cast<const char *>(values.data()), qint64(values.size() * 2));
    file.close();
    const QByteArray expected = NumpyOracle::run(projectionOracle, {file.fileName(), QString::number(top)});
    // Three grey images of X·Y bytes, in the order maximum, minimum, mean.
    ASSERT_EQ(expected.size(), 3 * X * Y);

    View view(X, Y, Z, values);
    // Covers every value up to top + Z = 1040, above the largest value 939. Opacity is 1
    // everywhere, so each pixel should come out opaque.
    for (int32_t v = 1; v <= top + Z; ++v)
        view.opacityAndColor(v, 1.0f, float(v) / top, float(v) / top, float(v) / top);
    const int32_t options[3] = {ZQ_OPTION_MAXIMUM_PROJECTION, ZQ_OPTION_MINIMUM_PROJECTION,
                                ZQ_OPTION_AVERAGE_PROJECTION};
    const int32_t modes[3] = {ZQ_RENDER_MAXIMUM, ZQ_RENDER_MINIMUM, ZQ_RENDER_AVERAGE};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(modes[k]);
        // Only one projection option is on per render. The option is switched off again at the end
        // of each pass before the next one is enabled.
        ASSERT_EQ(zqEnableRendererOption(view.get(), options[k]), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
        // The option must select the matching render mode as well as draw the right pixels.
        EXPECT_EQ(view.get()->renderMode, modes[k]);
        int wrong = 0;
        for (int32_t v = 0; v < Y; ++v)
            for (int32_t u = 0; u < X; ++u) {
                // The oracle's image k starts at k·X·Y. Its rows follow y, the same as the frame's
                // rows.
                const int g = uint8_t(expected[k * X * Y + v * X + u]);
                const Pixel p = view.at(u, v);
                // A difference of one level is allowed for rounding. The colour bytes must be
                // equal because the colour is grey, and alpha must be 255.
                if (std::abs(p[0] - g) > 1 || p[0] != p[1] || p[1] != p[2] || p[3] != 255)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        ASSERT_EQ(zqDisableRendererOption(view.get(), options[k]), ZQ_OK);
    }
}

// With 32 voxels the rays take 31 steps. 0.95^31 ≈ 0.204, so coverage is 0.796 and 255 · 0.796 ≈
// 203, in both the colour and the alpha bytes.
TEST(FrameRender, ACompositeOfOneValueAccumulatesAlongThirtyOneSteps)
{
    // 1 - 0.95^31 of white, in every composite mode.
    struct Case
    {
        int32_t light;
        int32_t exponent;
        // The render mode the renderer is expected to pick for this light and ray step factor.
        int32_t mode;
    };
    for (const Case &c : {Case {ZQ_LIGHT_NONE, 0, ZQ_RENDER_COMPOSITE_UNSHADED}, Case {ZQ_LIGHT_AT_EYE, 0, ZQ_RENDER_COMPOSITE},
                          Case {ZQ_LIGHT_AT_EYE, 2, ZQ_RENDER_COMPOSITE_SUBSTEP}}) {
        SCOPED_TRACE(c.mode);
        View view(32, 32, 32, constant(32, 500));
        // Both colour tables get the same opacity. The expected bytes are identical for all three
        // cases, so neither the light nor the step factor may change what this uniform volume
        // accumulates.
        view.opacityAndColor(500, 0.05f, 1, 1, 1);
        view.opacityAndColor(500, 0.05f, 0.5f, 0.5f, 0.5f, ZQ_COLOR_DIFFUSE);
        ASSERT_EQ(zqSetLight(view.get(), c.light, 0, 0, 0), ZQ_OK);
        ASSERT_EQ(zqSetRayStepFactor(view.get(), c.exponent), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
        EXPECT_EQ(view.get()->renderMode, c.mode);
        int wrong = 0;
        for (int32_t v = 0; v < 32; ++v)
            for (int32_t u = 0; u < 32; ++u)
                wrong += view.at(u, v) != Pixel {203, 203, 203, 203};
        // On failure the message prints one sample channel, to show how far off the value is.
        EXPECT_EQ(wrong, 0) << view.at(5, 5)[0];
    }
}

TEST(FrameRender, OpaqueRedFillsTheThirdByteAndTheBackgroundStaysWhereRaysMissTheVolume)
{
    // A 16³ volume centred in a 24×24 frame covers columns and rows 4..19.
    View view(16, 16, 16, constant(16, 500), 24, 24);
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    std::vector<uint32_t> background(24 * 24, marker);
    // The background image has the frame's size, one marker per pixel.
    zqSetBackgroundImage(view.get(), background.data());
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_BACKGROUND), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    EXPECT_EQ(view.at(12, 12), (Pixel {0, 0, 255, 255}));
    // (4, 4) is the first pixel over the volume.
    EXPECT_EQ(view.at(4, 4), (Pixel {0, 0, 255, 255}));
    EXPECT_EQ(view.frame[0], marker);
    // Row 3 lies just above the volume, so a ray there misses it and the background must stay.
    EXPECT_EQ(view.frame[3 * 24 + 12], marker);
    EXPECT_EQ(view.frame[23 * 24 + 23], marker);

    // Without the option the frame starts cleared.
    ASSERT_EQ(zqDisableRendererOption(view.get(), ZQ_OPTION_BACKGROUND), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    EXPECT_EQ(view.frame[0], 0u);
    // With the option off, the renderer keeps no saved background image pointer.
    EXPECT_EQ(view.get()->savedBackgroundImage, nullptr);
}

TEST(FrameRender, ARegionRedrawsOnlyItsClampedRectangle)
{
    View view(8, 8, 8, constant(8, 500));
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    std::fill(view.frame.begin(), view.frame.end(), marker);
    // The rectangle is clamped to the frame, so only columns 0..3 and rows 0..2 are redrawn, 12
    // pixels in all. Every other pixel keeps the marker.
    const ZqPixelRect rect {-5, -5, 3, 2};
    ASSERT_EQ(zqRenderFrameRegion(view.get(), &rect), ZQ_OK);
    for (int32_t v = 0; v < 8; ++v)
        for (int32_t u = 0; u < 8; ++u) {
            const bool inside = u <= 3 && v <= 2;
            EXPECT_EQ(view.frame[size_t(v) * 8 + u] == marker, !inside) << u << "," << v;
        }
    // No saved frame is left behind after a region render.
    EXPECT_EQ(view.get()->savedFrame, nullptr);
}

TEST(FrameRender, AHalfFactorDrawsAHalfGridAndResamplesItOverTheFrame)
{
    // A 40×30 volume centred in a 100×80 frame spans columns 30..69 and rows 25..54.
    View view(40, 30, 20, constant(40, 500), 100, 80);
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    std::vector<uint32_t> background(100 * 80, 0xff0000ffu);
    zqSetBackgroundImage(view.get(), background.data());
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_BACKGROUND), ZQ_OK);
    ASSERT_EQ(zqSetResampleFactor(view.get(), 0.5), ZQ_OK);
    // A factor of 0.5 halves each side: 100 × 0.5 = 50 and 80 × 0.5 = 40.
    EXPECT_EQ(view.get()->resample.gridWidth, 50);
    EXPECT_EQ(view.get()->resample.gridHeight, 40);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    // (50, 40) lies inside the volume's footprint, so it is opaque red after resampling.
    EXPECT_EQ(view.at(50, 40), (Pixel {0, 0, 255, 255}));
    // Transparent grid pixels keep the background under them.
    EXPECT_EQ(view.frame[0], 0xff0000ffu);
    EXPECT_EQ(view.frame[79 * 100 + 99], 0xff0000ffu);

    // A new pointer of the same size keeps the state.
    std::vector<uint32_t> other(100 * 80, 0);
    // Replacing the buffer with one of the same size and stride must keep the resample tables
    // rather than rebuild them.
    const SampleData *table = view.get()->resample.xTable;
    ASSERT_EQ(zqSetRendererFrameBuffer(view.get(), other.data(), 100, 80, 400), ZQ_OK);
    EXPECT_EQ(view.get()->resample.xTable, table);

    // A factor of 1 turns resampling off and releases the tables. Zero and negative factors are
    // refused.
    ASSERT_EQ(zqSetResampleFactor(view.get(), 1.0), ZQ_OK);
    EXPECT_EQ(view.get()->resampleActive, 0);
    EXPECT_EQ(view.get()->resample.xTable, nullptr);
    EXPECT_EQ(zqSetResampleFactor(view.get(), 0.0), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetResampleFactor(view.get(), -1.0), ZQ_BAD_VALUE);
}

TEST(FrameRender, RefusalsAndCancellation)
{
    View view(8, 8, 8, constant(8, 500));
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    ZqRenderer *r = view.get();

    // Frame sides are kept in 16 bits.
    EXPECT_EQ(zqSetRendererFrameBuffer(r, view.frame.data(), 65536, 1, 65536 * 4), ZQ_BAD_VALUE);
    // A stride of 4 bytes is smaller than a row of 8 pixels at 4 bytes each.
    EXPECT_EQ(zqSetRendererFrameBuffer(r, view.frame.data(), 8, 8, 4), ZQ_BAD_VALUE);
    // A format value the renderer does not know is refused, and the same holds for the size query
    // at 240.
    EXPECT_EQ(zqSetBackgroundDepthFormat(r, 2103), ZQ_BAD_VALUE);
    int32_t width = 0;
    EXPECT_EQ(zqGetFrameSize(r, ZQ_FRAME_WIDTH, &width), ZQ_OK);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(zqGetFrameSize(r, 3003, &width), ZQ_BAD_VALUE);

    // A callback that returns nonzero cancels the render. A lambda without captures converts to
    // the plain function pointer the call takes.
    zqSetProgressCallback(r, [](void *) -> int32_t { return 1; }, nullptr);
    EXPECT_EQ(zqRenderFrame(r), ZQ_CANCELED);
    // Clearing the callback lets the next render report the matrix error instead of a
    // cancellation.
    zqSetProgressCallback(r, nullptr, nullptr);

    // A perspective matrix whose near distance is not positive.
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PERSPECTIVE, -1, 1, -1, 1, 1, 10), ZQ_OK);
    const double behind[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0};
    ASSERT_EQ(zqSetProjectionMatrix(r, behind), ZQ_OK);
    std::fill(view.frame.begin(), view.frame.end(), marker);
    EXPECT_EQ(zqRenderFrame(r), ZQ_BAD_MATRIX);
}

TEST(FrameRender, ARayParallelToAClipPlaneIsCutOnlyOnTheRemovedSide)
{
    View view(16, 16, 16, constant(16, 500));
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    // Keeps x >= 6; the rays run along z, parallel to the plane.
    ASSERT_GE(zqAddClipPlane(view.get(), 1, 0, 0, 6), 0);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    for (int32_t u = 0; u < 16; ++u)
        EXPECT_EQ(view.at(u, 8), u < 6 ? (Pixel {0, 0, 0, 0}) : (Pixel {0, 0, 255, 255})) << u;
}

TEST(FrameRender, ChangesMasksWidenOverTheResampleFootprints)
{
    ImageResampleData half {};
    // A 100×80 output with a 400-byte stride, sampled from a 50×40 grid at factor 0.5.
    ASSERT_EQ(zqCreateImageResampleData(&half, 100, 80, 400, 50, 40, 0.5f), ZQ_OK);
    // One bit per output pixel, packed into 32-bit words: (8000 + 31) / 32 = 250 words.
    std::vector<uint32_t> output((100 * 80 + 31) / 32, 0);
    // The grid mask is returned as a new allocation, released with std::free. An empty output mask
    // must give an empty grid and leave the output empty.
    uint32_t *grid = zqExpandChangesMask(&half, output.data());
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(std::all_of(grid, grid + (50 * 40 + 31) / 32, [](uint32_t w) { return w == 0; }));
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint32_t w) { return w == 0; }));
    std::free(grid);

    // One changed pixel: its footprint, every pixel reading it, their footprints.
    const int64_t pixel = 40 * 100 + 50;
    // Pixel 4050 is column 50 of row 40, bit 18 of word 126.
    output[pixel / 32] |= 1u << (pixel % 32);
    grid = zqExpandChangesMask(&half, output.data());
    ASSERT_NE(grid, nullptr);
    // Word i >> 5, bit i & 31, the same packing as the masks.
    auto bit = [](const uint32_t *w, int64_t i) { return (w[i >> 5] >> (i & 31)) & 1u; };
    // Every grid pixel in the changed pixel's footprint must be marked.
    const SampleData &column = half.xTable[50], &row = half.yTable[40];
    for (int32_t r = row.first; r <= row.last; ++r)
        for (int32_t c = column.first; c <= column.last; ++c)
            EXPECT_TRUE(bit(grid, int64_t(r) * 50 + c));
    int outputBits = 0;
    for (int64_t i = 0; i < 100 * 80; ++i)
        outputBits += bit(output.data(), i);
    // The output mask is widened in place to every pixel reading a marked grid pixel, so more than
    // one bit ends up set.
    EXPECT_GT(outputBits, 16);
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            if (!bit(output.data(), int64_t(y) * 100 + x))
                continue;
            const SampleData &cx = half.xTable[x], &ry = half.yTable[y];
            // Footprints at the edges can reach outside the grid, so they are clamped to rows
            // 0..39 and columns 0..49 before checking.
            for (int32_t r = std::max<int32_t>(ry.first, 0); r <= std::min<int32_t>(ry.last, 39); ++r)
                for (int32_t c = std::max<int32_t>(cx.first, 0); c <= std::min<int32_t>(cx.last, 49); ++c)
                    ASSERT_TRUE(bit(grid, int64_t(r) * 50 + c));
        }
    std::free(grid);
    zqFreeImageResampleData(&half);
}

TEST(FrameRender, AChangesFrameRedrawsOnlyWhereTheBackgroundChanged)
{
    View view(8, 8, 8, constant(8, 500));
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    // Depth at the far plane limits nothing.
    std::vector<uint32_t> image(64, marker), depth(64, 0x01ffffffu);
    zqSetBackgroundImage(view.get(), image.data());
    zqSetBackgroundDepth(view.get(), depth.data());
    ASSERT_EQ(zqSetBackgroundDepthFormat(view.get(), ZQ_DEPTH_INT24), ZQ_OK);
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_BACKGROUND), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    const std::vector<uint32_t> first = view.frame;
    EXPECT_EQ(view.at(3, 3), (Pixel {0, 0, 255, 255}));

    // Only the fourth byte of a depth changes, and one colour: one pixel redraws.
    std::fill(view.frame.begin(), view.frame.end(), 0u);
    // Only the top byte changes, which lies outside the 24 bits the format reads, so the depth
    // counts as unchanged.
    std::fill(depth.begin(), depth.end(), 0x02ffffffu);
    // Pixel 9's colour changes, so it is the only pixel redrawn, and it gets the same red as the
    // first frame.
    image[9] = 0x55555555u;
    ASSERT_EQ(zqRenderFrameChanges(view.get()), ZQ_OK);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(view.frame[i], i == 9 ? first[9] : 0u) << i;
}

TEST(FrameRender, BackgroundDepthStopsRaysOnlyWhereTheBackgroundHasColour)
{
    View view(8, 8, 8, constant(8, 500));
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    // Depth 0 is the near plane, in front of the whole volume.
    std::vector<uint32_t> image(64, marker), depth(64, 0u);
    // Pixel 10 has no background colour, so its depth is ignored and the ray reaches the volume.
    image[10] = 0;
    zqSetBackgroundImage(view.get(), image.data());
    zqSetBackgroundDepth(view.get(), depth.data());
    ASSERT_EQ(zqSetBackgroundDepthFormat(view.get(), ZQ_DEPTH_FLOAT), ZQ_OK);
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_BACKGROUND), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(view.frame[i], i == 10 ? 0xffff0000u : marker) << i;
}

TEST(FrameRender, ASectionShowsTheSliceOnTheImagePlane)
{
    const int32_t N = 12;
    std::vector<uint16_t> values(size_t(N) * N * N);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(1 + i % 251);
    View view(N, N, N, values);
    for (int32_t v = 1; v <= 251; ++v)
        view.opacityAndColor(v, 1.0f, float(v) / 255, float(v) / 255, float(v) / 255);
    // The image plane moved 5 slices into the volume.
    double m[16];
    zqGetModelViewMatrix(view.get(), m);
    double shift[16], moved[16];
    // Applying the shift after the model-view moves the volume 5 units toward the eye, so the
    // image plane cuts slice 5.
    zqTranslationMatrix4(shift, 0, 0, -5);
    zqMultiplyMatrix4(moved, shift, m);
    ASSERT_EQ(zqSetModelViewMatrix(view.get(), moved), ZQ_OK);
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_SECTION), ZQ_OK);
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_NEAR_PLANE), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    // A section with the near-plane option selects the thin mode, which draws the voxel values on
    // the plane exactly.
    EXPECT_EQ(view.get()->renderMode, ZQ_RENDER_THIN);
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x) {
            const int g = values[(size_t(5) * N + y) * N + x];
            ASSERT_EQ(view.at(x, y), (Pixel {g, g, g, 255})) << x << "," << y;
        }
}

TEST(FrameRender, APerspectiveViewSeesTheVolumeSmallerWithDistance)
{
    View view(16, 16, 16, constant(16, 500), 64, 64);
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    // The volume's centre 40 units in front of the eye, the image plane at 1.
    double m[16];
    zqGetModelViewMatrix(view.get(), m);
    double shift[16], moved[16];
    // Voxel centres 0..15 have their middle at 7.5. This moves the middle onto the axis and to
    // depth 40.
    zqTranslationMatrix4(shift, -7.5, -7.5, 40.0 - 7.5);
    zqMultiplyMatrix4(moved, shift, m);
    ASSERT_EQ(zqSetModelViewMatrix(view.get(), moved), ZQ_OK);
    // The image plane at depth 1 spans −1..1 over 64 pixels, 32 pixels per unit from the centre.
    ASSERT_EQ(zqSetProjectionFrustum(view.get(), ZQ_PROJECTION_PERSPECTIVE, -1, 1, -1, 1, 1, 100), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    // The near face reaches 7.5/32.5 of the half-width: 7.4 pixels from the centre.
    EXPECT_EQ(view.at(32, 32), (Pixel {0, 0, 255, 255}));
    EXPECT_EQ(view.at(32 + 6, 32), (Pixel {0, 0, 255, 255}));
    EXPECT_EQ(view.at(32 - 7, 32), (Pixel {0, 0, 255, 255}));
    // 9 pixels from the centre is beyond the roughly 7.4 at which the near face ends.
    EXPECT_EQ(view.at(32 + 9, 32), (Pixel {0, 0, 0, 0}));
    EXPECT_EQ(view.at(2, 2), (Pixel {0, 0, 0, 0}));
}

TEST(FrameRender, LensesDrawOnlyWithinTheirImageCircle)
{
    // The eye at the centre of an opaque volume: every forward ray meets it
    // at once. Image plane at 1, four units either way: radius r up to 5.7.
    const int32_t size = 48;
    // The image plane spans −4..4 over 48 pixels, one pixel every 1/6 unit. Its corners lie at r =
    // 4√2 ≈ 5.66.
    const double half = 4.0, n = 1.0;
    struct Case
    {
        int32_t kind;
        // The largest r with a ray (0: none), and the view angle at r.
        double limit;
        double (*angle)(double r);
    };
    // The sine lens has rays up to r = 1, the equidistant up to π, and the equisolid up to 2. The
    // stereographic's 0 means no circle limit applies within the frame.
    const Case cases[] = {
        {ZQ_PROJECTION_LENS_SINE, n, [](double r) { return std::asin(std::min(r, 1.0)); }},
        {ZQ_PROJECTION_LENS_STEREOGRAPHIC, 0.0, [](double r) { return 2.0 * std::atan(r / 2.0); }},
        {ZQ_PROJECTION_LENS_EQUIDISTANT, 3.1415927 * n, [](double r) { return r; }},
        {ZQ_PROJECTION_LENS_EQUISOLID, 2.0 * n, [](double r) { return 2.0 * std::asin(std::min(r / 2.0, 1.0)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        View view(16, 16, 16, constant(16, 500), size, size);
        view.opacityAndColor(500, 1.0f, 1, 0, 0);
        double m[16], shift[16], moved[16];
        zqGetModelViewMatrix(view.get(), m);
        zqTranslationMatrix4(shift, -7.5, -7.5, -7.5);
        zqMultiplyMatrix4(moved, shift, m);
        ASSERT_EQ(zqSetModelViewMatrix(view.get(), moved), ZQ_OK);
        ASSERT_EQ(zqSetProjectionFrustum(view.get(), c.kind, -half, half, -half, half, n, 100), ZQ_OK);
        std::vector<uint32_t> background(size_t(size) * size, marker);
        zqSetBackgroundImage(view.get(), background.data());
        ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_BACKGROUND), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
        int red = 0, kept = 0;
        for (int32_t row = 0; row < size; ++row)
            for (int32_t column = 0; column < size; ++column) {
                // The centre of this pixel on the image plane.
                const double x = -half + (column + 0.5) * 2.0 * half / size;
                const double y = -half + (row + 0.5) * 2.0 * half / size;
                const double r = std::hypot(x, y);
                // Half a pixel's doubt either side of the circle.
                const double doubt = 2.0 * half / size;
                if (c.limit > 0.0 && r > c.limit + doubt) {
                    EXPECT_EQ(view.frame[size_t(row) * size + column], marker) << column << ", " << row;
                    ++kept;
                } else if (r < (c.limit > 0.0 ? c.limit - doubt : 1e9) && c.angle(r) < 1.0) {
                    EXPECT_EQ(view.at(column, row), (Pixel {0, 0, 255, 255})) << column << ", " << row;
                    ++red;
                }
            }
        EXPECT_GT(red, 50);
        // A limit of 0 sets the bound to −1, so no kept pixels are required for the stereographic
        // lens.
        EXPECT_GT(kept, c.limit > 0.0 ? 50 : -1);
    }
}

TEST(FrameRender, FramesAreTheSameWithAndWithoutOctrees)
{
    const int32_t X = 48, Y = 40, Z = 32;
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    for (int32_t z = 0; z < Z; ++z)
        for (int32_t y = 0; y < Y; ++y)
            for (int32_t x = 0; x < X; ++x) {
                const double dx = (x - 23.5) / 18, dy = (y - 19.5) / 15, dz = (z - 15.5) / 12;
                // Inside the ellipsoid the values are 1000 + 7x, from 1000 to 1329. The 24 outside
                // is transparent under the table below.
                values[(size_t(z) * Y + y) * X + x] = uint16_t(dx * dx + dy * dy + dz * dz < 1 ? 1000 + 7 * x : 24);
            }
    View view(X, Y, Z, values, 64, 64);
    for (int32_t v = 1; v <= 1400; ++v) {
        // Values below 900 have zero opacity, so only the ellipsoid is drawn.
        const float a = v < 900 ? 0.0f : 0.08f;
        view.opacityAndColor(v, a, 0.4f, 0.6f, 0.8f);
        view.opacityAndColor(v, a, 0.3f, 0.3f, 0.3f, ZQ_COLOR_DIFFUSE);
    }
    double m[16];
    zqGetModelViewMatrix(view.get(), m);
    double centre[16], turn[16], step[16], turned[16];
    zqTranslationMatrix4(centre, -23.5, -19.5, -15.5);
    zqRotationMatrix4(turn, ZQ_AXIS_Y, 30.0 * M_PI / 180.0);
    // turned centres the volume on the origin, then rotates it 30° about y. centred only centres
    // it.
    zqMultiplyMatrix4(step, turn, centre);
    zqMultiplyMatrix4(turned, step, m);
    double centred[16];
    zqMultiplyMatrix4(centred, centre, m);
    // One unit per pixel, with the origin at pixel (32, 32).
    ASSERT_EQ(zqSetProjectionFrustum(view.get(), ZQ_PROJECTION_PARALLEL, -32, 32, -32, 32, -100, 100), ZQ_OK);
    // Two views × two step factors × two lights make eight pairs of frames. Each pair must match
    // bit for bit with octrees off.
    for (int angle = 0; angle < 2; ++angle) {
        ASSERT_EQ(zqSetModelViewMatrix(view.get(), angle ? turned : centred), ZQ_OK);
        for (const int32_t exponent : {0, 1}) {
            for (const int32_t light : {ZQ_LIGHT_NONE, ZQ_LIGHT_AT_EYE}) {
                ASSERT_EQ(zqSetLight(view.get(), light, 0, 0, 0), ZQ_OK);
                ASSERT_EQ(zqSetRayStepFactor(view.get(), exponent), ZQ_OK);
                ASSERT_EQ(zqDisableRendererOption(view.get(), ZQ_OPTION_NO_OCTREES), ZQ_OK);
                ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
                const std::vector<uint32_t> walked = view.frame;
                // The centre pixel must be drawn, so the comparison covers the volume and not only
                // empty frame.
                EXPECT_NE(walked[32 * 64 + 32], 0u);
                ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_NO_OCTREES), ZQ_OK);
                ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
                EXPECT_EQ(view.frame, walked) << angle << " " << exponent << " " << light;
            }
        }
    }
}

TEST(FrameRender, ACurvedViewCastsItsRaysAlongTheCurveNormals)
{
    View view(16, 16, 16, constant(16, 500));
    view.opacityAndColor(500, 1.0f, 1, 0, 0);
    // A straight curve along x through the middle, rows along y, rays along z.
    const float curve[18] = {0, 8, 8, 0, 1, 0, 0, 0, 1, 15, 8, 8, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(zqSetRendererCurve(view.get(), 0, curve, 2), ZQ_OK);
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_CURVED), ZQ_OK);
    // The curve spans -0.5..0.5 of the image plane.
    ASSERT_EQ(zqSetProjectionFrustum(view.get(), ZQ_PROJECTION_PARALLEL, -0.5, 0.5, -0.5, 0.5, -100, 100), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    // Row v lies at y = 8 + 15 (v + 0.5) / 16 - 7.5: row 15 at 15.03, past the last voxel centre.
    for (int32_t v = 0; v < 16; ++v)
        for (int32_t u = 0; u < 16; ++u)
            ASSERT_EQ(view.at(u, v), v < 15 ? (Pixel {0, 0, 255, 255}) : (Pixel {0, 0, 0, 0})) << u << "," << v;

    // Beyond the curve's ends nothing is drawn.
    ASSERT_EQ(zqSetProjectionFrustum(view.get(), ZQ_PROJECTION_PARALLEL, -1.5, 1.5, -0.5, 0.5, -100, 100), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
    EXPECT_EQ(view.at(0, 8), (Pixel {0, 0, 0, 0}));
    EXPECT_EQ(view.at(8, 8), (Pixel {0, 0, 255, 255}));
    EXPECT_EQ(view.at(15, 8), (Pixel {0, 0, 0, 0}));
}

TEST(FrameRender, ADirectionalLightShadesTheSideItFacesAndMirrorsWithIt)
{
    const int32_t N = 32;
    std::vector<uint16_t> values(size_t(N) * N * N);
    for (int32_t z = 0; z < N; ++z)
        for (int32_t y = 0; y < N; ++y)
            for (int32_t x = 0; x < N; ++x) {
                const double r = std::sqrt((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) + (z - 15.5) * (z - 15.5));
                // A solid ball of value 1000 to radius 8, falling by 100 per unit outside it,
                // clamped to 1..1000.
                values[(size_t(z) * N + y) * N + x] = uint16_t(std::clamp(1000.0 - 100.0 * (r - 8.0), 1.0, 1000.0));
            }
    View view(N, N, N, values);
    for (int32_t v = 1; v <= 1000; ++v) {
        // Opacity 0.3 from value 500, which is radius 13 and inward. The unlit colour is black, so
        // brightness comes only from diffuse shading.
        const float a = v >= 500 ? 0.3f : 0.0f;
        view.opacityAndColor(v, a, 0, 0, 0);
        view.opacityAndColor(v, a, 1, 1, 1, ZQ_COLOR_DIFFUSE);
    }
    std::vector<uint32_t> frames[2];
    for (int side = 0; side < 2; ++side) {
        ASSERT_EQ(zqSetLight(view.get(), ZQ_LIGHT_DIRECTIONAL, side ? -1 : 1, 0, 0), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(view.get()), ZQ_OK);
        EXPECT_EQ(view.get()->renderMode, ZQ_RENDER_COMPOSITE);
        frames[side] = view.frame;
    }
    auto channel = [&](int side, int32_t u, int32_t v) {
        return int(reinterpret_cast<const uint8_t *>(&frames[side][size_t(v) * N + u])[0]);
    };
    // One side lit, the other dark; turning the light mirrors the frame.
    EXPECT_GT(std::abs(channel(0, 10, 16) - channel(0, 21, 16)), 40);
    for (int32_t v = 0; v < N; ++v)
        for (int32_t u = 0; u < N; ++u)
            ASSERT_NEAR(channel(0, u, v), channel(1, N - 1 - u, v), 1) << u << "," << v;
}
