/*
 * Checks the engine's matrix and count routines against known answers. The first test builds 200
 * well-conditioned 4x4 matrices from a fixed seed and has python3's numpy invert them through
 * numpyInverses. It then requires zqInvertMatrix4 to agree with numpy to 1e-12 in every element.
 * numpyInverses returns an empty vector when the child process fails, and the size assertion turns
 * that into a test failure. The remaining tests use hand-made matrices and sizes whose results can
 * be worked out by hand: refused inputs, rotations, products, determinants, resampled voxel counts
 * and packing helpers.
 */
#include "VolumeEngine/ZqEngine.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Matrix4 = std::array<double, 16>;

// numpy.linalg.inv of each matrix, read back at full precision.
std::vector<Matrix4> numpyInverses(const std::vector<Matrix4> &matrices)
{
    // Each matrix goes out as one text line of its 16 elements in row-major order, which the
    // script reshapes back to 4x4.
    QByteArray input;
    for (const Matrix4 &m : matrices) {
        for (double v : m)
            input += QByteArray::number(v, 'r', 17) + ' ';
        input += '\n';
    }
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, numpy as np\n"
                                 "for line in sys.stdin:\n"
                                 "    m = np.array([float(v) for v in line.split()]).reshape(4, 4)\n"
                                 "    print(' '.join(repr(float(v)) for v in np.linalg.inv(m).ravel()))\n")});
    // Closing the write channel ends the script's stdin loop; without it the script would wait for
    // more lines until the 60-second timeout.
    python.write(input);
    python.closeWriteChannel();
    std::vector<Matrix4> result;
    // A timeout or a nonzero exit gives an empty result.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return result;
    // The script prints one line of 16 values per inverse; a piece with another field count, such
    // as the empty one after the final newline, is skipped.
    for (const QByteArray &line : python.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> values = line.split(' ');
        if (values.size() != 16)
            continue;
        Matrix4 m{};
        for (int i = 0; i < 16; ++i)
            m[i] = values[i].toDouble();
        result.push_back(m);
    }
    return result;
}

} // namespace

TEST(ZqMatrix, InversesAgreeWithNumpy)
{
    // A fixed seed keeps the 200 matrices, and so the comparison, the same on every run.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> element(-1.0, 1.0);
    std::vector<Matrix4> matrices;
    while (matrices.size() < 200) {
        Matrix4 m{};
        // Elements start in [-1, 1); diagonal elements 0, 5, 10 and 15 are then shifted by +4, -4,
        // +4, -4, so each has magnitude at least 3 while the other three in its row add up to at
        // most 3.
        for (double &v : m)
            v = element(random);
        // Diagonal dominance keeps every matrix well conditioned.
        for (int i = 0; i < 4; ++i)
            m[5 * i] += (i % 2 ? -1.0 : 1.0) * 4.0;
        // Some with translations, as the engine's matrices have.
        if (matrices.size() % 2) {
            // Odd-numbered matrices become affine: last row 0, 0, 0, 1 and the translation column
            // (elements 3, 7, 11) scaled by 100, mixing large and small elements.
            m[3] *= 100.0;
            m[7] *= 100.0;
            m[11] *= 100.0;
            m[12] = m[13] = m[14] = 0.0;
            m[15] = 1.0;
        }
        matrices.push_back(m);
    }
    const std::vector<Matrix4> expected = numpyInverses(matrices);
    ASSERT_EQ(expected.size(), matrices.size()) << "python3 with numpy is needed";
    for (size_t k = 0; k < matrices.size(); ++k) {
        // Inversion works in place and returns a status, so a copy of the input is passed.
        Matrix4 inverse = matrices[k];
        ASSERT_EQ(zqInvertMatrix4(inverse.data()), ZQ_OK);
        for (int i = 0; i < 16; ++i)
            ASSERT_NEAR(inverse[i], expected[k][i], 1e-12) << "matrix " << k << " element " << i;
    }
}

TEST(ZqMatrix, InversionRefusesSingularAndTinyRows)
{
    struct Case
    {
        Matrix4 m;
        ZqResult result;
    };
    // Four matrices must be refused: a 1e-12 element on an otherwise identity diagonal, a zero
    // row, a row twice another, and a NaN; the positive diagonal must invert.
    const std::vector<Case> cases = {
        {{1e-12, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, ZQ_BAD_MATRIX},
        {{1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3}, ZQ_BAD_MATRIX},
        {{1, 2, 3, 4, 2, 4, 6, 8, 5, 6, 7, 8, 9, 1, 2, 3}, ZQ_BAD_MATRIX},
        {{NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, ZQ_BAD_MATRIX},
        {{2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 16}, ZQ_OK},
    };
    for (const Case &c : cases) {
        Matrix4 m = c.m;
        EXPECT_EQ(zqInvertMatrix4(m.data()), c.result);
    }
    // Reciprocals of powers of two are exact in binary, so the inverse is compared exactly: 2, 4,
    // 8, 16 give 0.5, 0.25, 0.125, 0.0625.
    Matrix4 diagonal = cases.back().m;
    zqInvertMatrix4(diagonal.data());
    EXPECT_EQ(diagonal, (Matrix4{0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.125, 0, 0, 0, 0, 0.0625}));

    // Pivoting picks rows out of order; the result is still in row order.
    double permuted[9] = {0, 1, 0, 0, 0, 2, 4, 0, 0};
    // Worked example: rows (0,1,0), (0,0,2), (4,0,0) map x to (x1, 2*x2, 4*x0), so the inverse
    // rows are (0,0,0.25), (1,0,0), (0,0.5,0).
    ASSERT_EQ(zqInvertMatrix3(permuted), ZQ_OK);
    const double expected[9] = {0, 0, 0.25, 1, 0, 0, 0, 0.5, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(permuted[i], expected[i]);
    double untouched[4] = {1, 2, 3, 4};
    // A size of 0 is accepted and leaves the data untouched.
    EXPECT_EQ(zqInvertMatrix(untouched, 0), ZQ_OK);
    EXPECT_EQ(untouched[0], 1);
}

TEST(ZqMatrix, RotationsProductsAndDeterminants)
{
    double rotation[16];
    // A quarter turn about Y takes +x to +z here, pinning the sign convention of the rotation
    // together with zqTransformVector4; the 1e-15 tolerance absorbs cos(pi/2) not being exactly 0.
    ASSERT_EQ(zqRotationMatrix4(rotation, ZQ_AXIS_Y, M_PI / 2), ZQ_OK);
    const double point[4] = {1, 0, 0, 1};
    double moved[4];
    zqTransformVector4(moved, rotation, point);
    const double expected[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(moved[i], expected[i], 1e-15);

    double kept[16];
    zqTranslationMatrix4(kept, 1, 2, 3);
    // A non-finite angle is refused and leaves the matrix as it was, so element 3 keeps the
    // translation's x of 1.
    EXPECT_EQ(zqRotationMatrix4(kept, ZQ_AXIS_X, INFINITY), ZQ_BAD_VALUE);
    EXPECT_EQ(kept[3], 1);
    // An unknown axis is refused too, but the check below shows the matrix then holds the
    // identity.
    EXPECT_EQ(zqRotationMatrix4(kept, 1314, 0.5), ZQ_BAD_VALUE);
    double identity[16];
    zqIdentity4(identity);
    EXPECT_TRUE(std::equal(kept, kept + 16, identity));

    double product[16];
    zqRotationMatrix4(rotation, ZQ_AXIS_Z, 0.3);
    double translation[16];
    zqTranslationMatrix4(translation, 5, -2, 7);
    // Row 0 of the translation, (1,0,0,5), times the rotation's last column (0,0,0,1) gives
    // exactly 5 in element 3, and the determinant stays that of the rotation, 1.
    zqMultiplyMatrix4(product, translation, rotation);
    EXPECT_NEAR(zqDeterminant4(product), 1.0, 1e-15);
    EXPECT_EQ(product[3], 5);
    EXPECT_EQ(zqIsMatrixInvertible4(product), 1);

    // Expansion along row 0: 2*(0*5 + 1*4) + 3*(2*5 + 1*1) + 1*(2*4 - 0*1) = 8 + 33 + 8 = 49.
    const double m3[9] = {2, -3, 1, 2, 0, -1, 1, 4, 5};
    EXPECT_DOUBLE_EQ(zqDeterminant3(m3), 49);
    EXPECT_DOUBLE_EQ(zqDeterminant4Values(1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0), 30);
    // Row 1 is twice row 0, so the determinant is 0.
    const double flat[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    EXPECT_EQ(zqIsMatrixInvertible3(flat), 0);
    double square[9];
    // det(AA) = det(A)^2 = 2401.
    zqMultiplyMatrix3(square, m3, m3);
    EXPECT_DOUBLE_EQ(zqDeterminant3(square), 49.0 * 49.0);
    EXPECT_DOUBLE_EQ(zqVectorLength3(2, 3, 6), 7);
}

TEST(ZqMatrix, ResampledAndPaddedCounts)
{
    // The expectations fit n*old/new rounded down plus one: 100/0.5 = 200 gives 201, 300*0.8/0.5 =
    // 480 gives 481, and 100/1.0000005, just under 100, gives 100.
    EXPECT_EQ(zqResampledVoxelCount(100, 1.0, 1.0000005), 100);
    EXPECT_EQ(zqResampledVoxelCount(100, 1.0, 0.5), 201);
    EXPECT_EQ(zqResampledVoxelCount(300, 0.8, 0.5), 481);
    // Sizes that no axis can take come back whole, for the caller to refuse.
    EXPECT_EQ(zqResampledVoxelCount(40000, 1.0, 1e-6), 40000000001LL);

    const double gaps[] = {1.0, 2.0};
    // Uneven gaps raise the count above the slice count, near-equal gaps keep it, and 0 or 1
    // slices need no gap array.
    EXPECT_EQ(zqResampledVoxelCountVariable(3, gaps, 1.0), 5);
    const double even[] = {1.0, 1.0000001, 1.0};
    EXPECT_EQ(zqResampledVoxelCountVariable(4, even, 1.0), 4);
    EXPECT_EQ(zqResampledVoxelCountVariable(0, nullptr, 1.0), 0);
    EXPECT_EQ(zqResampledVoxelCountVariable(1, nullptr, 1.0), 1);

    EXPECT_EQ(zqPaddedVoxelCount(33, 9, 1, 32, 9, 32, 2), 36864);
}

TEST(ZqMatrix, SmallRoutinesPackAndCopy)
{
    // The four 16-bit values fill the key from the high end; in the pair, the first int32 takes
    // the low 32 bits and the second the high.
    EXPECT_EQ(zqPackKey16(0x1234, 0x5678, 0x9abc, 0xdef0), 0x123456789abcdef0ULL);
    EXPECT_EQ(zqPackInt32Pair(-1, 2), 0x00000002ffffffffULL);
    ZqInt3 copy {};
    const ZqInt3 made = zqMakeInt3(1, -2, 3);
    zqCopyInt3(&copy, &made);
    EXPECT_EQ(copy.y, -2);
    const float point[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ZqCurvePointRecord record {};
    // All nine floats are copied, together with the value and both integers.
    zqCopyCurvePointRecord(&record, point, 0.5f, 7, -7);
    EXPECT_EQ(record.point[8], 9.0f);
    EXPECT_EQ(record.value, 0.5f);
    EXPECT_EQ(record.second, -7);
    EXPECT_EQ(zqReturnOne(), 1);
}
