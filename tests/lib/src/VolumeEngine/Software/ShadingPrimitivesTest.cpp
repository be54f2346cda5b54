/*
 * Checks the sampling, gradient, lighting and colour primitives, and the step-corrected opacity
 * and colour tables, bit for bit against numpy scripts run through NumpyOracle::run. The first
 * test builds a random volume and colour table and draws 400 random cases. It fills one packed
 * CellResult per case from the engine calls and writes the volume, colours and cases to temporary
 * files. The script then returns the same records, followed by the reciprocal table, and every
 * record is compared by memcmp. The second test configures one layer mask, builds its sub-step
 * tables and compares them the same way with the second script, then spot-checks two known values.
 */
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/ShadingPrimitives.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"
#include "VolumeEngine/ZqEngine.h"

#include "../EngineVolumes.h"
#include "../NumpyOracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// The script pads the volume by two voxels, which is enough for gradients. From cell 0 they read x
// - 1, and from cell Side - 1 they read up to Side + 1.
constexpr int32_t Side = 8;
// The script reads row v + 1 for value v, so values -1 to 63 select rows 0 to 64.
constexpr int32_t ColorValues = 64;

// One random cell with its sample point, vectors and colour step, as the
// script reads it.
struct CellCase
{
    // Integer cell corner per axis. The fraction is in 15-bit fixed point, from 0 to 32767.
    int32_t cell[3];
    int32_t fraction[3];
    float view[3];
    float light[3];
    float lightPosition[3];
    // p and v pick the lower and upper colour rows whose difference is taken.
    int32_t p;
    int32_t v;
    // Selects one of the three four-float groups of a colour row, from 0 to 2.
    int32_t set;
    // Multiplies every colour difference.
    float factor;
    // The highlight power is taken only when the specular term exceeds this value.
    float cutoff;
    float shininess;
};
// With no padding, the bytes match the script's record type field by field. p, v and set are read
// as pvj, and factor, cutoff and shininess as fcs, so the field order must not change.
static_assert(sizeof(CellCase) == 21 * 4, "the script reads packed records");

// Everything the operations give for one case, in the script's order.
struct CellResult
{
    // The trilinear value as the script's shift right by 45 gives it.
    int32_t trilinear;
    // Eight gradient coefficient vectors, each padded with a zero fourth lane as the script
    // appends.
    float terms[8][4];
    float gradient[3];
    // Unit vector from the light position to the sample point.
    float towardSample[3];
    // Diffuse then specular for the positional light. The next field holds the same pair for the
    // directional light.
    float positional[2];
    float directional[2];
    // |n·V| and 2(n·V)^2 - 1 for a light at the eye.
    float eye[2];
    float difference[4];
    float colour[4];
};
// 1 + 32 + 3 + 3 + 2 + 2 + 2 + 4 + 4 = 53 words, with no padding, so memcmp compares only computed
// bits.
static_assert(sizeof(CellResult) == 53 * 4, "the script writes packed records");

// The formulas of the sampling and shading primitives in numpy float32, in
// the written order of operations; exp and ln from the C library, as the
// engine calls them. Volume z, y, x with x fastest; guard voxels repeat the
// edges.
const char *cellScript = R"(
import sys, ctypes, numpy as np
f = np.float32
libm = ctypes.CDLL('libm.so.6')
for name in ('expf', 'logf'):
    getattr(libm, name).restype = ctypes.c_float
    getattr(libm, name).argtypes = [ctypes.c_float]
S = int(sys.argv[4])
vol = np.pad(np.fromfile(sys.argv[1], dtype=np.uint16).reshape(S, S, S).astype(np.int64), 2, mode='edge')
def V(x, y, z): return int(vol[z + 2, y + 2, x + 2])
colors = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, 12)
record = np.dtype([('cell', '<i4', 3), ('frac', '<i4', 3), ('V', '<f4', 3), ('L', '<f4', 3), ('P', '<f4', 3),
                   ('pvj', '<i4', 3), ('fcs', '<f4', 3)])
def dot(a, b): return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]
def unit(a):
    s = dot(a, a)
    rho = f(1) / np.sqrt(s) if s > 0 else f(0)
    return a * rho
def diffuse_specular(V, L, g):
    n = unit(g)
    q = dot(n, L)
    d = max(q if dot(n, V) > 0 else -q, f(0))
    return [d, dot(f(2) * q * n - L, V)]
out = bytearray()
for c in np.fromfile(sys.argv[3], dtype=record):
    a, b, z = (int(x) for x in c['cell'])
    o, m, n = (int(x) for x in c['frac'])
    v000, v100, v010, v110 = V(a, b, z), V(a + 1, b, z), V(a, b + 1, z), V(a + 1, b + 1, z)
    v001, v101, v011, v111 = V(a, b, z + 1), V(a + 1, b, z + 1), V(a, b + 1, z + 1), V(a + 1, b + 1, z + 1)
    c0 = v000 * 2**45
    c1 = (v100 - v000) * 2**30
    c2 = (v010 - v000) * 2**30
    c3 = (v110 + v000 - v010 - v100) * 2**15
    c4 = (v001 - v000) * 2**30
    c5 = (v101 + v000 - v001 - v100) * 2**15
    c6 = (v000 + v011 - v010 - v001) * 2**15
    c7 = v111 + v001 - v011 - v101 - c3 // 2**15
    out += np.int32((m * (o * c3 + c2) + c0 + (o * c5 + (o * c7 + c6) * m + c4) * n + o * c1) >> 45).tobytes()
    def G(i, j, k):
        x, y, w = a + i, b + j, z + k
        return np.array([V(x + 1, y, w) - V(x - 1, y, w), V(x, y + 1, w) - V(x, y - 1, w),
                         V(x, y, w + 1) - V(x, y, w - 1)], dtype=np.int64)
    t = [G(0, 0, 0), G(1, 0, 0) - G(0, 0, 0), G(0, 1, 0) - G(0, 0, 0),
         G(1, 1, 0) - G(0, 1, 0) - G(1, 0, 0) + G(0, 0, 0), G(0, 0, 1) - G(0, 0, 0),
         G(1, 0, 1) - G(0, 0, 1) - G(1, 0, 0) + G(0, 0, 0), G(0, 1, 1) - G(0, 0, 1) - G(0, 1, 0) + G(0, 0, 0),
         G(1, 1, 1) - G(0, 1, 1) - G(1, 0, 1) + G(0, 0, 1) - G(1, 1, 0) + G(0, 1, 0) + G(1, 0, 0) - G(0, 0, 0)]
    t = [np.append(x, 0).astype(np.float32) for x in t]
    for x in t: out += x.tobytes()
    fa, fb, fc = f(o) * f(1 / 32768), f(m) * f(1 / 32768), f(n) * f(1 / 32768)
    g = (fa * t[3] + t[2]) * fb + fa * t[1] + t[0] + ((fa * t[7] + t[6]) * fb + fa * t[5] + t[4]) * fc
    g = g[:3]
    out += g.tobytes()
    Vv, L, P = c['V'], c['L'], c['P']
    sample = np.array([f(a) + fa, f(b) + fb, f(z) + fc], dtype=np.float32)
    toward = unit(sample - P)
    out += toward.tobytes()
    positional = diffuse_specular(Vv, toward, g)
    out += np.array(positional + diffuse_specular(Vv, L, g), dtype=np.float32).tobytes()
    e = dot(unit(g), Vv)
    out += np.array([abs(e), f(2) * e * e - f(1)], dtype=np.float32).tobytes()
    p, v, j = (int(x) for x in c['pvj'])
    factor, cutoff, shininess = c['fcs']
    hi, lo = colors[v + 1], colors[p + 1]
    out += ((hi[4 * j:4 * j + 4] - lo[4 * j:4 * j + 4]) * factor).tobytes()
    d, r = positional
    h = f(libm.expf(f(libm.logf(r)) * shininess)) if r > cutoff else f(0)
    out += (((hi[0:4] - lo[0:4]) + d * (hi[4:8] - lo[4:8]) + h * (hi[8:12] - lo[8:12])) * factor).tobytes()
i = np.arange(-65535, 65536)
R = np.float32(1) / np.where(i == 0, 1, i).astype(np.float32)
sys.stdout.buffer.write(bytes(out) + R.astype(np.float32).tobytes())
)";

// Set B of one mask from its opacities, colours and opacity scale: one
// sub-step's opacity in double, rounded to single, then integrated in single
// precision value by value.
const char *stepScript = R"(
import sys, math, numpy as np
A = np.fromfile(sys.argv[1], dtype=np.float32).copy()
C = np.fromfile(sys.argv[2], dtype=np.float32).reshape(65536, 12).copy()
k, e = float(np.float32(sys.argv[3])), int(sys.argv[4])
A[0] = 0
C[0] = 0
root = 1.0 / 2**e
a = np.array([np.float32(1.0 - math.pow(1.0 - float(x) * k, root)) for x in A], dtype=np.float32)
S = np.concatenate(([np.float32(0)], np.cumsum(a, dtype=np.float32)))
rows = np.zeros((65537, 12), dtype=np.float32)
for g in range(3):
    rows[:, 4 * g] = S
    for ch in range(1, 4):
        rows[1:, 4 * g + ch] = np.cumsum(a * C[:, 4 * g + ch], dtype=np.float32)
sys.stdout.buffer.write(S.tobytes() + rows.tobytes())
)";

// Fails if the file cannot be opened or a short write leaves bytes unwritten.
bool writeFile(const QString &path, const void *data, size_t bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(static_cast<const char *>(data), qint64(bytes)) == qint64(bytes);
}

// Normal draws in three axes give a direction with no preferred axis. The loop redraws near-zero
// vectors, and also NaN, since the test is written as not-greater.
void randomUnit(std::mt19937 &random, float out[3])
{
    std::normal_distribution<float> normal;
    float length = 0.0f;
    while (!(length > 1e-3f)) {
        for (int i = 0; i < 3; ++i)
            out[i] = normal(random);
        length = std::sqrt(zqDot3(out, out));
    }
    for (int i = 0; i < 3; ++i)
        out[i] /= length;
}

} // namespace

TEST(ShadingPrimitives, RandomCellsGiveTheBitsOfANumpyTranscription)
{
    std::mt19937 random(2026);
    // The full 16-bit range gives large differences between neighbours, to test the extremes of
    // the fixed-point arithmetic.
    std::uniform_int_distribution<int> anyValue(0, 65535);
    std::vector<uint16_t> values(size_t(Side) * Side * Side);
    for (uint16_t &v : values)
        v = uint16_t(anyValue(random));
    // A smooth stretch as well, where gradients are small and highlights
    // strong: the lower half of the volume is a ramp.
    for (int32_t z = 0; z < Side / 2; ++z)
        for (int32_t y = 0; y < Side; ++y)
            for (int32_t x = 0; x < Side; ++x)
                values[(size_t(z) * Side + y) * Side + x] = uint16_t(1000 + 3 * x + 7 * y + 11 * z);
    const EngineVolumes::VolumeHandle volume = EngineVolumes::make(Side, Side, Side, values);
    const ZqAxisTables t = zqAxisTables(volume->offsets, nullptr, 0, 1, 2);

    std::uniform_real_distribution<float> colour(0.0f, 40.0f);
    std::vector<float> colors(size_t(ColorValues + 1) * zqColorRowFloats);
    for (float &c : colors)
        c = colour(random);

    // Cells from 0 to Side - 1 reach the guard voxels on both sides.
    std::uniform_int_distribution<int> cell(0, Side - 1), fraction(0, 32767), value(-1, ColorValues - 1), set(0, 2);
    // Light positions reach four voxels beyond each side, so lights fall both inside and outside
    // the volume.
    std::uniform_real_distribution<float> place(-4.0f, Side + 4.0f), cut(0.0f, 0.9f), power(1.0f, 80.0f),
        scale(0.001f, 1.0f);
    std::vector<CellCase> cases(400);
    for (CellCase &c : cases) {
        for (int i = 0; i < 3; ++i) {
            c.cell[i] = cell(random);
            c.fraction[i] = fraction(random);
            c.lightPosition[i] = place(random);
        }
        randomUnit(random, c.view);
        randomUnit(random, c.light);
        // Draws -1 as well as 0 to 63, so row 0 of the colour table is also used.
        c.p = value(random);
        c.v = value(random);
        c.set = set(random);
        c.factor = scale(random);
        c.cutoff = cut(random);
        c.shininess = power(random);
    }

    std::vector<CellResult> ours(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const CellCase &c = cases[i];
        CellResult &r = ours[i];
        int64_t k[8];
        zqTrilinearCoefficients(volume->voxels, t, c.cell[0], c.cell[1], c.cell[2], k);
        r.trilinear = zqTrilinearOfCoefficients(k, c.fraction[0], c.fraction[1], c.fraction[2]);
        // The one-call path on combined coordinates must agree with coefficients then evaluation.
        // Cell 3 with fraction 16384 is 3 * 32768 + 16384 = 114688.
        EXPECT_EQ(zqTrilinearValue(volume->voxels, t, c.cell[0] * 32768 + c.fraction[0],
                                   c.cell[1] * 32768 + c.fraction[1], c.cell[2] * 32768 + c.fraction[2]),
                  r.trilinear);
        zqCellGradients(volume->voxels, t, c.cell[0], c.cell[1], c.cell[2], r.terms);
        // 1/32768 is exact in float, as in the script's f(o) * f(1/32768).
        const float f[3] = {c.fraction[0] * (1.0f / 32768.0f), c.fraction[1] * (1.0f / 32768.0f),
                            c.fraction[2] * (1.0f / 32768.0f)};
        zqGradientAt(r.terms, f[0], f[1], f[2], r.gradient);
        // The light is taken as a point, and the direction runs from it to the sample at the cell
        // plus its fraction.
        zqLightDirection(ZQ_LIGHT_POSITIONAL, c.lightPosition, c.cell, f, r.towardSample);
        float directional[3];
        zqLightDirection(ZQ_LIGHT_DIRECTIONAL, c.light, c.cell, f, directional);
        // A directional light must come back as the given vector, bit for bit, whatever the cell.
        EXPECT_EQ(std::memcmp(directional, c.light, sizeof directional), 0);
        zqDiffuseSpecular(c.view, r.towardSample, r.gradient, &r.positional[0], &r.positional[1]);
        zqDiffuseSpecular(c.view, c.light, r.gradient, &r.directional[0], &r.directional[1]);
        zqEyeLightTerms(c.view, r.gradient, &r.eye[0], &r.eye[1]);
        zqColorSetDifference(colors.data(), c.set, c.p, c.v, c.factor, r.difference);
        // Fed with the positional diffuse and specular terms. The script does the same with d and
        // r.
        zqPreintegratedColor(colors.data(), c.p, c.v, c.factor, r.positional[0], r.positional[1], c.cutoff,
                             c.shininess, r.colour);
    }

    // The directory and its files are removed when it leaves scope.
    QTemporaryDir dir;
    const QString volumePath = dir.filePath(QStringLiteral("volume.raw"));
    const QString colorPath = dir.filePath(QStringLiteral("colors.raw"));
    const QString casePath = dir.filePath(QStringLiteral("cases.raw"));
    ASSERT_TRUE(writeFile(volumePath, values.data(), values.size() * sizeof(uint16_t)));
    ASSERT_TRUE(writeFile(colorPath, colors.data(), colors.size() * sizeof(float)));
    ASSERT_TRUE(writeFile(casePath, cases.data(), cases.size() * sizeof(CellCase)));
    const QByteArray expected
        = NumpyOracle::run(cellScript, {volumePath, colorPath, casePath, QString::number(Side)});
    const size_t resultBytes = cases.size() * sizeof(CellResult);
    // Past the records, the script appends reciprocals of -65535 through 65535, which is 131071
    // floats.
    ASSERT_EQ(size_t(expected.size()), resultBytes + 131071 * sizeof(float));

    // Counts cases where the positional specular term passes the cutoff, which are the only cases
    // that reach expf and logf.
    int specular = 0, wrong = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const CellResult &r = ours[i];
        specular += r.positional[1] > cases[i].cutoff;
        // Every mismatching case is counted, but only the first three are printed.
        if (std::memcmp(&r, expected.constData() + i * sizeof(CellResult), sizeof(CellResult)) != 0 && wrong++ < 3) {
            CellResult theirs;
            std::memcpy(&theirs, expected.constData() + i * sizeof(CellResult), sizeof theirs);
            ADD_FAILURE() << "case " << i << ": trilinear " << r.trilinear << " / " << theirs.trilinear
                          << ", gradient " << r.gradient[0] << " / " << theirs.gradient[0] << ", diffuse "
                          << r.positional[0] << " / " << theirs.positional[0] << ", colour " << r.colour[1]
                          << " / " << theirs.colour[1];
        }
    }
    EXPECT_EQ(wrong, 0);
    // The highlight's power is taken often enough to be checked.
    EXPECT_GT(specular, 20);

    // The returned pointer is the entry for 0, so the table runs from R[-65535] to R[65535]. The
    // script stores 1 at index 0, which the next check also expects.
    const float *R = zqInitReciprocalTable();
    EXPECT_EQ(std::memcmp(R - 65535, expected.constData() + resultBytes, 131071 * sizeof(float)), 0);
    EXPECT_EQ(R[0], 1.0f);
}

TEST(ShadingPrimitives, StepCorrectedTablesGiveTheBitsOfANumpyTranscription)
{
    // A flat 4 by 4 by 4 volume is enough, since only the layer's mask tables are tested.
    const EngineVolumes::VolumeHandle volume = EngineVolumes::make(4, 4, 4, std::vector<uint16_t>(64, 1));
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ZqRenderer *r = renderer.get();
    ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);

    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Steps of 1 to 4 leave gaps, so some values keep the opacity and colours they started with.
    for (int32_t v = 0; v < 3000; v += 1 + int32_t(unit(random) * 4.0f)) {
        ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, v, unit(random)), ZQ_OK);
        for (int32_t kind : {ZQ_COLOR_UNLIT, ZQ_COLOR_DIFFUSE, ZQ_COLOR_SPECULAR})
            ASSERT_EQ(zqSetLayerColor(r, 0, 0, kind, v, unit(random), unit(random), unit(random)), ZQ_OK);
    }
    // Known opacities, placed far from the random ones, for the spot checks at the end.
    ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, 5000, 1.0f), ZQ_OK);
    ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, 5001, 0.5f), ZQ_OK);
    // A scale that single precision cannot multiply exactly: the product is
    // taken in double with the rest.
    const float scale = 0.7f;
    ASSERT_EQ(zqSetLayerMaskOpacity(r, 0, 0, scale), ZQ_OK);
    // The exponent becomes 3 here, and the script takes the 1/2^3 root: each entry is the opacity
    // of one eighth of a step.
    ASSERT_EQ(zqSetRayStepFactor(r, 3), ZQ_OK);
    ASSERT_EQ(zqBuildStepCorrectedTables(r, 0, 0), ZQ_OK);
    const ZqLayerMask *mask = r->layers[0].masks[0];
    EXPECT_EQ(mask->stepExponent, 3);
    // No call above set up mask 1, and building its tables is refused.
    EXPECT_EQ(zqBuildStepCorrectedTables(r, 0, 1), ZQ_BAD_VALUE);

    QTemporaryDir dir;
    const QString opacityPath = dir.filePath(QStringLiteral("opacity.raw"));
    const QString colorPath = dir.filePath(QStringLiteral("colors.raw"));
    ASSERT_TRUE(writeFile(opacityPath, mask->opacity, 65536 * sizeof(float)));
    ASSERT_TRUE(writeFile(colorPath, mask->colors, size_t(65536) * zqColorRowFloats * sizeof(float)));
    // Nine significant digits are enough for np.float32 to read back the same float 0.7f.
    const QByteArray expected = NumpyOracle::run(
        stepScript, {opacityPath, colorPath, QString::number(double(scale), 'g', 9), QString::number(3)});
    // Both tables have 65537 rows because entry 0 is zero and entry v + 1 holds the running sum
    // through v. The script zeroes value 0 before summing, so it adds nothing.
    const size_t opacityBytes = 65537 * sizeof(float), colorBytes = size_t(65537) * zqColorRowFloats * sizeof(float);
    ASSERT_EQ(size_t(expected.size()), opacityBytes + colorBytes);
    EXPECT_EQ(std::memcmp(mask->stepCorrected.opacity, expected.constData(), opacityBytes), 0);
    EXPECT_EQ(std::memcmp(mask->stepCorrected.colors, expected.constData() + opacityBytes, colorBytes), 0);

    // Unscaled, a fully opaque value stays opaque in every sub-step and a
    // half opaque one gets 1 - 0.5^(1/8). Entry v + 1 holds the sum to v.
    ASSERT_EQ(zqSetLayerMaskOpacity(r, 0, 0, 1.0f), ZQ_OK);
    // Changing the mask's opacity scale clears the exponent until the mask is prepared again,
    // which rebuilds it with the step factor of 3.
    EXPECT_EQ(mask->stepExponent, 0);
    ASSERT_EQ(zqPrepareLayerMask(r, 0, 0), ZQ_OK);
    EXPECT_EQ(mask->stepExponent, 3);
    const float *S = mask->stepCorrected.opacity;
    // The difference between neighbouring sums gives back one value's sub-step opacity. The
    // tolerance allows for float rounding over thousands of running additions, since 1 - 0.5^(1/8)
    // is about 0.083.
    EXPECT_NEAR(S[5001] - S[5000], 1.0, 1e-4);
    EXPECT_NEAR(S[5002] - S[5001], 1.0 - std::pow(0.5, 1.0 / 8.0), 1e-4);
}
