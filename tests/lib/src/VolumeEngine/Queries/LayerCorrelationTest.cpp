/*
 * Checks the renderer's correlation of two layers against a numpy computation and against cases
 * with a known answer. Noise volumes that share a ramp along x are bound as layers 0 and 1 of one
 * renderer through TwoLayers, and layer 1 is moved a whole number of voxels along x before any
 * query. full() then calls the whole-volume form. For the oracle, writeRaw puts both volumes in a
 * temporary directory as raw files, which a numpy script reads back.
 */
#include "VolumeEngine/ZqEngine.h"

#include "../EngineTestPool.h"
#include "../EngineVolumes.h"
#include "../NumpyOracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;

// 33 x 17 x 9 voxels: every layer matrix scales by 1/32 exactly, so a move
// of whole voxels maps voxels onto voxels.
constexpr int32_t X = 33, Y = 17, Z = 9;

// Each voxel is 200 + 10·x plus a pseudo-random term in [0, spread) taken from a linear
// congruential step. Two volumes made with different seeds therefore still correlate through the
// shared ramp. With spread 300 the largest value is 200 + 320 + 299 = 819.
std::vector<uint16_t> noise(uint32_t seed, int32_t spread)
{
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    for (size_t i = 0; i < values.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t x = int32_t(i % X);
        values[i] = uint16_t(200 + 10 * x + (seed >> 16) % spread);
    }
    return values;
}

struct TwoLayers
{
    EngineVolumes::VolumeHandle a;
    EngineVolumes::VolumeHandle b;
    RendererHandle renderer {zqCreateRenderer(nullptr), zqDestroyRenderer};

    // Layer 0 takes the first volume, and zqAddRendererLayer must report 2 layers so that layer 1
    // exists when the second volume is set. The shift is shiftX times m[0], the x entry of layer
    // 1's own matrix, so shiftX counts voxels of that layer.
    TwoLayers(const std::vector<uint16_t> &first, const std::vector<uint16_t> &second, double shiftX)
        : a(EngineVolumes::make(X, Y, Z, first)), b(EngineVolumes::make(X, Y, Z, second))
    {
        ZqRenderer *r = renderer.get();
        EXPECT_EQ(zqSetRendererLayer(r, 0, a.get(), nullptr), ZQ_OK);
        EXPECT_EQ(zqAddRendererLayer(r), 2);
        EXPECT_EQ(zqSetRendererLayer(r, 1, b.get(), nullptr), ZQ_OK);
        double m[16];
        EXPECT_EQ(zqGetLayerMatrix(r, 1, m), ZQ_OK);
        double shift[16];
        zqTranslationMatrix4(shift, shiftX * m[0], 0, 0);
        EXPECT_EQ(zqSetLayerMatrix(r, 1, shift), ZQ_OK);
    }

    // Returns the correlation of layers first and second by measure, sampling the given fraction.
    // A failed call records a test failure and returns 0.
    double full(int32_t measure, double fraction, int32_t first = 0, int32_t second = 1)
    {
        double r = 0;
        EXPECT_EQ(zqComputeLayersCorrelationFull(renderer.get(), measure, fraction, first, second, &r), ZQ_OK);
        return r;
    }
};

// Pairs of the stride-2 grid: voxel x of the first volume with voxel x - 3
// of the second; the grid takes Z div 2 slices.
const char *pairsOracle = R"(
import sys, numpy as np
shape = (9, 17, 33)
a = np.fromfile(sys.argv[1], dtype=np.uint16).reshape(shape).astype(np.float64)
b = np.fromfile(sys.argv[2], dtype=np.uint16).reshape(shape).astype(np.float64)
x = np.arange(4, 33, 2)
z = np.arange(0, 2 * (9 // 2), 2)
first = a[z][:, ::2][:, :, x].ravel()
second = b[z][:, ::2][:, :, x - 3].ravel()
sys.stdout.write(repr(float(np.corrcoef(first, second)[0, 1])))
)";

QString writeRaw(const QTemporaryDir &dir, const char *name, const std::vector<uint16_t> &values)
{
    QFile file(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(values.data()), qint64(values.size() * 2));
    return file.fileName();
}

} // namespace

TEST(LayerCorrelation, ValuesOnTheStrideGridMatchNumpy)
{
    const std::vector<uint16_t> first = noise(11, 300), second = noise(29, 300);
    // A move of 3 voxels pairs voxel x of the first volume with x - 3 of the second, as the oracle
    // does. The ramp of 10 per voxel keeps r above 0.5 despite noise of spread 300.
    TwoLayers layers(first, second, 3);
    QTemporaryDir dir;
    const QByteArray expected = NumpyOracle::run(
        pairsOracle, {writeRaw(dir, "a.raw", first), writeRaw(dir, "b.raw", second)});
    // An empty answer means numpy produced nothing, so comparing against it would mean nothing.
    ASSERT_FALSE(expected.isEmpty());
    const double r = layers.full(ZQ_CORRELATION_VALUES, 0.5);
    EXPECT_NEAR(r, expected.toDouble(), 1e-9);
    EXPECT_GT(r, 0.5);

    // Chunks of a pool sum the same integers.
    EngineTestPool pool(4);
    zqSetRendererThreadPool(layers.renderer.get(), pool.pool);
    EXPECT_EQ(layers.full(ZQ_CORRELATION_VALUES, 0.5), r);
    // The pool is declared after layers and so is destroyed first. Clearing it here keeps the
    // renderer from holding a pool that no longer exists.
    zqSetRendererThreadPool(layers.renderer.get(), nullptr);
}

TEST(LayerCorrelation, DegenerateAndRefusedCases)
{
    const std::vector<uint16_t> values = noise(5, 500);
    // Both layers hold the same voxels with no shift, so each measure correlates to 1, whether
    // layer 0 is paired with itself or with layer 1.
    TwoLayers self(values, values, 0);
    for (int32_t measure : {ZQ_CORRELATION_VALUES, ZQ_CORRELATION_GRADIENTS}) {
        SCOPED_TRACE(measure);
        EXPECT_NEAR(self.full(measure, 1.0, 0, 0), 1.0, 1e-12);
        EXPECT_NEAR(self.full(measure, 1.0), 1.0, 1e-12);
        // Fractions above 1 sample every voxel.
        EXPECT_EQ(self.full(measure, 5.0), self.full(measure, 1.0));
    }

    const double minusInfinity = -std::numeric_limits<double>::infinity();
    // A constant second layer has no variance, and a shift of 40 voxels moves layer 1 wholly past
    // the 33-voxel width. Both give -infinity rather than an error code.
    TwoLayers constant(values, std::vector<uint16_t>(values.size(), 700), 0);
    EXPECT_EQ(constant.full(ZQ_CORRELATION_VALUES, 1.0), minusInfinity);
    TwoLayers apart(values, values, 40);
    EXPECT_EQ(apart.full(ZQ_CORRELATION_VALUES, 1.0), minusInfinity);
    // Ranges that keep no voxel of the second layer leave no pair.
    double r = 0;
    // Every noise value is at least 200, so the second range 0..100 drops all of layer 1.
    ASSERT_EQ(zqComputeLayersCorrelationInRanges(self.renderer.get(), ZQ_CORRELATION_VALUES, 1.0, 0, 1, 0, 65535,
                                                 0, 100, &r),
              ZQ_OK);
    EXPECT_EQ(r, minusInfinity);

    ZqRenderer *renderer = self.renderer.get();
    struct Refusal
    {
        int32_t measure;
        double fraction;
        int32_t layerB;
        int32_t maskB;
    };
    // Each case breaks one argument: an unknown measure, a zero fraction, layer 2 of a two-layer
    // renderer, and mask id 4.
    for (const Refusal &c : {Refusal {3103, 0.5, 1, -1}, Refusal {ZQ_CORRELATION_VALUES, 0.0, 1, -1},
                             Refusal {ZQ_CORRELATION_VALUES, 0.5, 2, -1}, Refusal {ZQ_CORRELATION_VALUES, 0.5, 1, 4}}) {
        SCOPED_TRACE(testing::Message() << c.measure << " " << c.fraction << " " << c.layerB << " " << c.maskB);
        EXPECT_EQ(zqComputeLayersCorrelation(renderer, c.measure, c.fraction, 0, c.layerB, -1, c.maskB, -65536,
                                             65535, -65536, 65535, &r),
                  ZQ_BAD_VALUE);
    }
}
