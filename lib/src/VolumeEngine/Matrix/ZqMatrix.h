#pragma once

// Small linear algebra on plain arrays of doubles: 4 x 4 and 3 x 3 matrices
// row by row, column vectors (translation in elements 3, 7 and 11), and the
// rules that size a resampled axis.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

void zqIdentity4(double out[16]);
void zqIdentity3(double out[9]);
void zqTranslationMatrix4(double out[16], double x, double y, double z);
// 6 for a non-finite angle (output untouched) or an axis other than 1311 to
// 1313 (output the identity).
ZqResult zqRotationMatrix4(double out[16], int32_t axis, double angle);
// out = a b; out must be neither a nor b.
void zqMultiplyMatrix4(double out[16], const double a[16], const double b[16]);
void zqMultiplyMatrix3(double out[9], const double a[9], const double b[9]);
// out = m v; out must not be v.
void zqTransformVector4(double out[4], const double m[16], const double v[4]);
double zqDeterminant4(const double m[16]);
double zqDeterminant3(const double m[9]);
double zqDeterminant3Values(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
                            double m21, double m22);
double zqDeterminant4Values(double m00, double m01, double m02, double m03, double m10, double m11, double m12,
                            double m13, double m20, double m21, double m22, double m23, double m30, double m31,
                            double m32, double m33);
// 1 when the determinant is finite and not zero.
int32_t zqIsMatrixInvertible4(const double m[16]);
int32_t zqIsMatrixInvertible3(const double m[9]);
// In place, n from 1 to 4; 7 when singular (the matrix is then left partly
// reduced).
ZqResult zqInvertMatrix(double *m, int32_t n);
ZqResult zqInvertMatrix4(double m[16]);
ZqResult zqInvertMatrix3(double m[9]);
double zqVectorLength3(double x, double y, double z);

// The voxel count of an axis of n voxels at spacing a resampled to spacing
// b; computed in 64 bits so that callers can refuse what does not fit.
int64_t zqResampledVoxelCount(int64_t n, double a, double b);
// The same for n slices with n - 1 uneven gaps.
int64_t zqResampledVoxelCountVariable(int64_t n, const double *gaps, double x);
int64_t zqPaddedVoxelCount(int64_t x, int64_t y, int64_t z, int64_t bx, int64_t by, int64_t bz, int64_t e);

// Small routines the engine keeps for its callers.
// Four 16-bit fields in one key, the first in the top bits.
uint64_t zqPackKey16(uint16_t first, uint16_t second, uint16_t third, uint16_t fourth);
// Two 32-bit integers in one value, the first in the low half.
uint64_t zqPackInt32Pair(int32_t first, int32_t second);

// A curve point (9 floats) followed by one float and two integers.
struct ZqCurvePointRecord
{
    float point[9];
    float value;
    int32_t first;
    int32_t second;
};

void zqCopyCurvePointRecord(ZqCurvePointRecord *record, const float point[9], float value, int32_t first,
                            int32_t second);
int32_t zqReturnOne();
// Hooks on entry and exit of frame rendering and mask operations; they do
// nothing.
void zqEnterHook();
void zqLeaveHook();
