// The contour cut of a layer on the fake CUDA device against the software
// selection of the same layer.

#include "CudaFrameScene.h"

#include "CudaHost/Kernels/CutKernelCores.h"
#include "CudaHost/Kernels/CutKernels.h"

#include "VolumeEngine/Masks/ContourRaster.h"
#include "VolumeEngine/Masks/ZqMaskEdits.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <random>

namespace {

// Side of the square frame in pixels; contour points are given in this frame's pixel coordinates
// and mapped to -1..1 by `* 2 / frameSize - 1`, so 0 maps to -1, 32 to 0 and 64 to 1.
constexpr int32_t frameSize = 64;

// A volume of X x Y x Z voxels seen from a camera turned about y around its
// centre.
struct CutScene
{
    VolumeHandle volume;
    RendererHandle renderer{zqCreateRenderer(nullptr), zqDestroyRenderer};
    // Colour buffer of 64 × 64 pixels, zeroed. It is a member so it stays alive as long as the
    // renderer that writes into it.
    std::vector<uint32_t> frame = std::vector<uint32_t>(size_t(frameSize) * frameSize, 0);

    // Builds a volume of value 1000 on the given device, sets up the camera and the optional clip
    // plane, then renders one frame. The steps follow the order the calls depend on: storage is
    // created before slices are added, and the layer is set before its matrix is read. `cut()`
    // runs only after the constructor has rendered.
    CutScene(int32_t device, int32_t X, int32_t Y, int32_t Z, int32_t projection, double turnDegrees, bool plane)
        : volume(zqCreateVolumeBuilder(), zqFreeVolume)
    {
        EXPECT_EQ(zqSetVolumeValueRange(volume.get(), 0, 65535), ZQ_OK);
        EXPECT_EQ(zqSetVolumeGrid(volume.get(), X, Y, Z, 1.0, 1.0, 1.0), ZQ_OK);
        // The device argument is passed for both storage parameters, so the whole volume lives on
        // that one device.
        EXPECT_EQ(zqCreateVolumeStorage(volume.get(), device, device), ZQ_OK);
        // One slice of X × Y voxels, all 1000, is added Z times, so every voxel holds the same
        // value.
        const std::vector<uint16_t> slice(size_t(X) * Y, 1000);
        for (int32_t z = 0; z < Z; ++z)
            EXPECT_EQ(zqAddVolumeSlice(volume.get(), slice.data(), ZQ_VOXEL_UINT16), ZQ_OK);
        ZqRenderer *r = renderer.get();
        EXPECT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
        double layer[16], centred[16], view[16];
        EXPECT_EQ(zqGetLayerMatrix(r, 0, layer), ZQ_OK);
        // The view is built as turn × shift × inverted layer matrix. A point therefore first goes
        // back through the layer matrix, then is centred, then is turned.
        EXPECT_EQ(zqInvertMatrix4(layer), ZQ_OK);
        // The angle is converted to radians. `extent` is the largest side; for 37 × 29 × 23 it is
        // 37.
        const double a = turnDegrees * M_PI / 180.0, extent = std::max({X, Y, Z});
        // For a parallel projection the volume stays at depth 0. For perspective it is moved twice
        // its largest side along z: 74 for extent 37.
        const double distance = projection == ZQ_PROJECTION_PARALLEL ? 0.0 : 2.0 * extent;
        // Row-major translation that moves the grid centre to the origin, for example (-18.5,
        // -14.5, -11.5) for 37 × 29 × 23.
        const double shift[16] = {1, 0, 0, -X / 2.0, 0, 1, 0, -Y / 2.0, 0, 0, 1, -Z / 2.0, 0, 0, 0, 1};
        // Rotation about y by `a`, with `distance` in the z row's translation slot.
        const double turn[16] = {std::cos(a), 0, std::sin(a), 0, 0, 1, 0, 0, -std::sin(a), 0, std::cos(a), distance,
                                 0, 0, 0, 1};
        zqMultiplyMatrix4(centred, shift, layer);
        zqMultiplyMatrix4(view, turn, centred);
        EXPECT_EQ(zqSetModelViewMatrix(r, view), ZQ_OK);
        // The window spans 1.5 times the largest side: ±27.75 for extent 37.
        const double half = 0.75 * extent;
        if (projection == ZQ_PROJECTION_PARALLEL) {
            EXPECT_EQ(zqSetProjectionFrustum(r, projection, -half, half, -half, half, -1000, 1000), ZQ_OK);
        } else {
            // `scale` is near / distance = 0.5 / 2 = 0.25. This keeps the window at the volume's
            // depth at ±0.75 × extent. For extent 37: near 18.5, window ±6.94 at the near plane,
            // far plane 370.
            const double near = 0.5 * extent, scale = near / distance;
            EXPECT_EQ(zqSetProjectionFrustum(r, projection, -half * scale, half * scale, -half * scale,
                                             half * scale, near, 10.0 * extent),
                      ZQ_OK);
        }
        // 64 × 64 pixels with a row stride of 256 bytes, four bytes per pixel.
        EXPECT_EQ(zqSetRendererFrameBuffer(r, frame.data(), frameSize, frameSize, frameSize * 4), ZQ_OK);
        if (plane) {
            // A non-negative return is taken as success.
            EXPECT_GE(zqAddClipPlane(r, 0.8f, 0.3f, 0.1f, 12.0f), 0);
        }
        EXPECT_EQ(zqRenderFrame(r), ZQ_OK);
    }

    ZqRenderer *get() { return renderer.get(); }

    // Rasterizes the contour into a fresh zeroed bitmap of `maskWordsPerVolume` words. Points are
    // (x, y) pixel pairs, so the count is half the vector size. An empty vector passes null with
    // count 0. The bitmap is returned whatever the result, after the result is checked against
    // `expected`.
    std::vector<uint32_t> cut(const std::vector<double> &points, ZqResult expected = ZQ_OK)
    {
        std::vector<uint32_t> bits(size_t(volume->maskWordsPerVolume), 0u);
        EXPECT_EQ(zqRasterizeContour(get(), 0, points.empty() ? nullptr : points.data(), int32_t(points.size() / 2),
                                     bits.data()),
                  expected);
        return bits;
    }
};

// A star-shaped contour of 3 to 9 points around the frame's centre.
std::vector<double> randomContour(std::mt19937 &random)
{
    // Between 3 and 9 points.
    const int32_t count = 3 + int32_t(random() % 7);
    std::vector<double> angles;
    for (int32_t k = 0; k < count; ++k)
        angles.push_back(double(random() % 6283) / 1000.0);
    std::sort(angles.begin(), angles.end());
    std::vector<double> points;
    for (const double a : angles) {
        // Radius from 8 to 29.99 pixels. The x coordinate also gets a wobble of ±3 pixels from the
        // `cos(a * 3)` term.
        const double radius = 8.0 + double(random() % 2200) / 100.0;
        points.push_back(frameSize / 2.0 + 3.0 * std::cos(a * 3.0) + radius * std::cos(a));
        points.push_back(frameSize / 2.0 + radius * std::sin(a));
    }
    return points;
}

// Counts the set bits of a bitmap with the GCC/Clang popcount builtin, padding bits included.
int64_t setBits(const std::vector<uint32_t> &bits)
{
    int64_t n = 0;
    for (const uint32_t w : bits)
        n += __builtin_popcount(w);
    return n;
}

} // namespace

// Runs four camera setups, each with four random contours, and compares every bit of the CUDA
// bitmap with the software one. A differing bit is tolerated only if the device set it, it lies
// inside the row, and its voxel projects onto the polygon's outline (class 2).
TEST(CudaContourCut, DeviceBitmapsEqualTheSoftwareSelectionButForVoxelsOnAnEdge)
{
    const struct
    {
        const char *name;
        int32_t projection;
        double turn;
        bool plane;
    } cases[] = {
        {"parallel", ZQ_PROJECTION_PARALLEL, 0.0, false},
        {"parallel turned with a plane", ZQ_PROJECTION_PARALLEL, 35.0, true},
        {"perspective", ZQ_PROJECTION_PERSPECTIVE, 20.0, false},
        {"perspective with a plane", ZQ_PROJECTION_PERSPECTIVE, -30.0, true},
    };
    // X = 37 is not a multiple of 32, so each row carries padding bits 37..63 that are compared as
    // well.
    const int32_t X = 37, Y = 29, Z = 23;
    // The fixed seed repeats the contours on every run. The generator is shared across cases, so
    // each case gets different contours.
    std::mt19937 random(41);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CutScene software(softwareDevice, X, Y, Z, c.projection, c.turn, c.plane);
        CutScene device(cudaDevice, X, Y, Z, c.projection, c.turn, c.plane);
        double matrix[16];
        // Both scenes use the same camera, so the software layer's matrix serves for the device
        // too. It is copied to floats for `zqProjectVoxel`.
        ASSERT_EQ(zqGetLayerViewProjectionMatrix(software.get(), 0, matrix), ZQ_OK);
        float rows[16];
        std::copy(matrix, matrix + 16, rows);
        // Bits per row including padding: 2 words, 64 bits, for X = 37.
        const int64_t pitch = software.volume->maskWordsPerRow * 32;
        // Without a contour the planes alone decide.
        const std::vector<uint32_t> planesOnly = device.cut({});
        EXPECT_EQ(planesOnly, software.cut({}));
        // Only a clip plane can remove voxels here, so without one at least X × Y × Z bits are
        // set.
        EXPECT_EQ(setBits(planesOnly) < int64_t(X) * Y * Z, c.plane);
        for (int trial = 0; trial < 4; ++trial) {
            const std::vector<double> points = randomContour(random);
            const std::vector<uint32_t> expected = software.cut(points), got = device.cut(points);
            // An empty selection would make the comparison trivial.
            ASSERT_GT(setBits(expected), 0);
            std::vector<ZqContourPoint> polygon;
            for (size_t k = 0; k < points.size(); k += 2)
                polygon.push_back({float(points[k] * 2.0 / frameSize - 1.0), float(points[k + 1] * 2.0 / frameSize - 1.0)});
            int64_t onEdge = 0, wrong = 0;
            for (int32_t z = 0; z < Z; ++z)
                for (int32_t y = 0; y < Y; ++y)
                    for (int32_t x = 0; x < int32_t(pitch); ++x) {
                        // Bit index = (z × Y + y) × pitch + x. For z 1, y 2, x 3 with Y 29 and
                        // pitch 64: (29 + 2) × 64 + 3 = 1987.
                        const int64_t bit = (int64_t(z) * Y + y) * pitch + x;
                        const bool a = (got[size_t(bit / 32)] >> (bit % 32)) & 1u;
                        const bool b = (expected[size_t(bit / 32)] >> (bit % 32)) & 1u;
                        if (a == b)
                            continue;
                        ZqContourPoint p;
                        // Only the device cuts a voxel projecting onto the outline.
                        if (x < X && a && zqProjectVoxel(rows, float(x), float(y), float(z), &p)
                            && zqContourPointClass(p, polygon.data(), int32_t(polygon.size())) == 2)
                            ++onEdge;
                        else
                            ++wrong;
                    }
            // Voxels on an edge are only reported, never counted as failures.
            EXPECT_EQ(wrong, 0) << "trial " << trial << ", " << onEdge << " on an edge";
        }
    }
}

TEST(CudaContourCut, EdgeCasesOfTheDeviceCut)
{
    // x size 33: the last word of a row holds one voxel.
    CutScene device(cudaDevice, 33, 6, 5, ZQ_PROJECTION_PARALLEL, 0.0, false);
    // A software twin with the same camera gives the reference bitmap.
    CutScene software(softwareDevice, 33, 6, 5, ZQ_PROJECTION_PARALLEL, 0.0, false);
    // The triangle (-10, -10), (200, -10), (-10, 200) has its long edge at x + y = 190, so it
    // covers the whole 64 × 64 frame.
    const std::vector<double> all = {-10, -10, 200, -10, -10, 200};
    const std::vector<uint32_t> bits = device.cut(all);
    // Each row of 33 voxels takes two words, so the row count is half the word count.
    for (size_t row = 0; row < bits.size() / 2; ++row) {
        EXPECT_EQ(bits[2 * row], ~0u) << row;
        // Bit 0 of the second word is x = 32; the 31 padding bits must stay clear.
        EXPECT_EQ(bits[2 * row + 1], 1u) << "x 32 cut, nothing past the row: row " << row;
    }
    EXPECT_EQ(bits, software.cut(all));

    // Without a contour every voxel in front of the eye is cut.
    EXPECT_EQ(device.cut({}), bits);

    // Two points are no contour; the device is not touched.
    const int launches = frameCuda().launches();
    // Two points give a count of 2, below the three a polygon needs. The unchanged launch count
    // shows the call fails before any kernel runs.
    device.cut({10, 10, 30, 30}, ZQ_BAD_VALUE);
    EXPECT_EQ(frameCuda().launches(), launches);
}

// Limits free memory so the cut has to proceed one slice at a time, and checks that the result
// equals the unlimited cut.
TEST(CudaContourCut, RoomForOneSliceStillCompletesTheCut)
{
    const int32_t X = 40, Y = 24, Z = 12;
    CutScene device(cudaDevice, X, Y, Z, ZQ_PROJECTION_PERSPECTIVE, 15.0, true);
    std::mt19937 random(7);
    const std::vector<double> points = randomContour(random);
    const std::vector<uint32_t> whole = device.cut(points);
    ASSERT_GT(setBits(whole), 0);

    // Counts the cut-kernel launches recorded by the fake runtime so far.
    auto cutLaunches = [] {
        const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const FakeCudaRuntime::Call &c) { return c.name == "cutContourKernel"; });
    };
    // Polygon, raster and planes, then one slice of two words a row and a bit.
    const size_t slice = size_t(2) * Y * 4;
    // The polygon term is 8 bytes per contour point: 5 points give 40.
    const size_t extras = points.size() / 2 * 8 + 16384 + 16;
    // Room for the extras plus one and a half slices, 288 bytes, fits one slice but not two.
    frameCuda().setFreeMemory(frameCuda().usedMemory() + extras + slice + slice / 2);
    const auto before = cutLaunches();
    const std::vector<uint32_t> chunked = device.cut(points);
    // Free memory is set back to 8 GiB, so later calls are not starved.
    frameCuda().setFreeMemory(size_t(8) << 30);
    // One launch per slice: 12 for Z = 12.
    EXPECT_EQ(cutLaunches() - before, Z);
    EXPECT_EQ(chunked, whole);

    // Not even one slice: out of memory.
    frameCuda().setFreeMemory(frameCuda().usedMemory() + extras + slice / 2);
    device.cut(points, ZQ_OUT_OF_MEMORY);
    frameCuda().setFreeMemory(size_t(8) << 30);
}

// The slice-walking form of the cut kernel writes the words the one-thread-
// per-word form writes: no contour, a slanted clip plane and a row of one
// and a half words.
TEST(CudaContourCut, TheTwoDimensionalKernelWritesTheSameWords)
{
    // X = 45 takes two words per row; the second word holds 13 voxels.
    const int32_t X = 45, Y = 5, Z = 7, rowWords = 2;
    const float plane[4] = {0.3f, -0.5f, 0.4f, 1.5f};
    // Zero-initialised, so the fields not set below stay 0.
    CUT_DATA_CUDA cut{};
    for (int k = 0; k < 4; ++k)
        cut.matrix[5 * k] = 1.0f;
    // `~0u >> (32 - 13)` keeps the low 13 bits, 0x1FFF, the voxels of the second word.
    cut.lastWordMask = ~0u >> (32 - X % 32);
    cut.firstWordMask = ~0u;
    cut.clipPlanes = plane;
    cut.planeCount = 1;
    cut.rowWords = rowWords;
    // 2 words × 5 rows × 7 slices × 4 bytes = 280 bytes.
    const size_t bytes = size_t(rowWords) * Y * Z * 4;
    std::vector<std::vector<uint32_t>> words;
    // The first pass uses the one-thread-per-word form, the second the slice-walking form.
    for (const bool columns : {false, true}) {
        void *chunk = nullptr;
        ASSERT_EQ(frameCuda().malloc(&chunk, bytes), CUDA_SUCCESS);
        ASSERT_EQ(frameCuda().memset(chunk, 0, bytes), CUDA_SUCCESS);
        // The slice range covers every slice, 0 to 6.
        int32_t first = 0, last = Z - 1;
        dim3 size(X, Y, Z);
        auto *out = static_cast<uint32_t *>(chunk);
        // Each entry points at one kernel argument, in the order first, last, out, size, cut.
        void *arguments[] = {&first, &last, &out, &size, &cut};
        // One block column per row word; ceil(Y / 16) = 1 in y. In z, the 3D form gets ceil(7 /
        // 16) = 1 blocks of 16 threads, while the 2D form gets a single layer and walks the slices
        // itself.
        const dim3 grid(rowWords, (Y - 1) / 16 + 1, columns ? 1 : (Z - 1) / 16 + 1);
        const dim3 block(1, 16, columns ? 1 : 16);
        ASSERT_EQ(frameCuda().launchKernel(columns ? cutContourKernel2DDescriptor : cutContourKernelDescriptor, grid,
                                           block, arguments),
                  CUDA_SUCCESS);
        // 70 words.
        words.emplace_back(bytes / 4);
        ASSERT_EQ(frameCuda().memcpy(words.back().data(), chunk, bytes, CudaCopyKind::DeviceToHost), CUDA_SUCCESS);
        frameCuda().free(chunk);
    }
    EXPECT_EQ(words[1], words[0]);
    // The plane cuts: some words are partly kept.
    EXPECT_TRUE(std::any_of(words[0].begin(), words[0].end(), [](uint32_t w) { return w != 0u && w != ~0u; }));
}
