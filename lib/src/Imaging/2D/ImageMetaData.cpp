/*
 * Implements the queries, comparisons and coordinate mappings of image metadata. An unset origin
 * is marked by NaN coordinates, unset axes by zero vectors and unset spacing by (-1, -1).
 * hasGeometry and hasPixelSpacing test for these markers, and every mapping returns NaN rather
 * than use an unset value. Tolerance checks are scaled by the smaller pixel spacing, so they read
 * as fractions of a pixel. intersect and interpolate combine two images' metadata into what they
 * share or what lies between them.
 */
#include "Imaging/2D/ImageMetaData.h"

#include <QVector2D>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tessal {

namespace {

// Spacings a coordinate may be divided by.
bool divisibleSpacing(const QSizeF &spacing)
{
    // Stricter than isValidPixelSpacing: a zero or infinite side is rejected here, so the result
    // can safely be a divisor.
    return spacing.width() > 0 && spacing.height() > 0 && std::isfinite(spacing.width())
        && std::isfinite(spacing.height());
}

// NaN marks an unset origin; every comparison with it is false, so code tests it with std::isnan.
constexpr double notSet = std::numeric_limits<double>::quiet_NaN();

// Two unset origins count as equal. Only x is tested for NaN, because every unset point is built
// with NaN in all three coordinates.
bool samePoint(const Vector3d &a, const Vector3d &b)
{
    if (std::isnan(a.x) && std::isnan(b.x))
        return true;
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Relative equality to about 1e-12 of the smaller magnitude. Two unset spacings of -1 give 0 <= 1,
// so they match.
bool fuzzySpacing(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

} // namespace

// QSizeF::isValid requires both sides to be non-negative. Excluding (0, 0) as well means the
// default (-1, -1) and an all-zero spacing both count as absent.
bool isValidPixelSpacing(const QSizeF &spacing)
{
    return spacing.isValid() && !(spacing.width() == 0.0 && spacing.height() == 0.0);
}

double minPixelSpacing(const QSizeF &spacing)
{
    // Returns 0 for absent spacing, so callers must not divide by the result without checking.
    return isValidPixelSpacing(spacing) ? std::min(spacing.width(), spacing.height()) : 0.0;
}

// The sentinels set here are the ones hasGeometry, hasPixelSpacing and isValid look for.
ImageMetaData::ImageMetaData()
    : m_size(-1, -1)
    , m_origin(notSet, notSet, notSet)
    , m_pixelSpacing(-1.0, -1.0)
{
}

ImageMetaData::ImageMetaData(const QSize &size, int pixelType, float rescaleSlope, float rescaleIntercept)
    : m_size(size)
    , m_pixelType(pixelType)
    , m_rescaleSlope(rescaleSlope)
    , m_rescaleIntercept(rescaleIntercept)
    , m_origin(notSet, notSet, notSet)
    , m_pixelSpacing(-1.0, -1.0)
{
}

ImageMetaData::ImageMetaData(const QSize &size, int pixelType, const LinearTransform &rescale)
    : ImageMetaData(size, pixelType, float(rescale.slope()), float(rescale.intercept()))
{
}

bool ImageMetaData::isValid() const
{
    // A non-negative size that is not 0 x 0, and a type other than Invalid.
    return m_size.isValid() && !m_size.isNull() && m_pixelType != PixelType::Invalid;
}

bool ImageMetaData::hasGeometry() const
{
    // Geometry needs a set origin and both axes non-zero. The length of the axes is not checked.
    return !std::isnan(m_origin.x) && !m_xAxis.isZero() && !m_yAxis.isZero();
}

bool ImageMetaData::hasPixelSpacing() const
{
    return isValidPixelSpacing(m_pixelSpacing);
}

qint64 ImageMetaData::byteCount() const
{
    // An invalid size gives 0 bytes, not a negative product of -1 sides.
    if (!m_size.isValid())
        return 0;
    return pixelCount() * bytesPerPixel();
}

RescaledValueRange ImageMetaData::rescaledValueRange() const
{
    // Types without a stored range get the inverted pair (1, 0), which holds no value. With a
    // negative slope, first exceeds second.
    if (m_pixelType < PixelType::Signed8 || m_pixelType > PixelType::Rgba8)
        return {1.0f, 0.0f};
    const StoredValueRange range = storedValueRange();
    return {m_rescaleSlope * float(range.first) + m_rescaleIntercept,
            m_rescaleSlope * float(range.second) + m_rescaleIntercept};
}

bool ImageMetaData::operator==(const ImageMetaData &other) const
{
    // Sizes, type, rescale and thickness compare exactly, points through samePoint and spacings
    // through fuzzySpacing.
    return m_size == other.m_size && m_pixelType == other.m_pixelType && m_rescaleSlope == other.m_rescaleSlope
        && m_rescaleIntercept == other.m_rescaleIntercept && samePoint(m_origin, other.m_origin)
        && samePoint(m_xAxis, other.m_xAxis) && samePoint(m_yAxis, other.m_yAxis)
        && fuzzySpacing(m_pixelSpacing.width(), other.m_pixelSpacing.width())
        && fuzzySpacing(m_pixelSpacing.height(), other.m_pixelSpacing.height()) && m_thickness == other.m_thickness;
}

double ImageMetaData::minPixelSpacing() const
{
    return Tessal::minPixelSpacing(m_pixelSpacing);
}

QSizeF ImageMetaData::normalizedPixelSpacing() const
{
    // Falls back to unit spacing when spacing is absent or has a zero side. This keeps m below
    // strictly positive.
    if (!hasPixelSpacing() || !divisibleSpacing(m_pixelSpacing))
        return QSizeF(1.0, 1.0);
    // Scales so the smaller side becomes 1: spacing (0.5, 1.0) gives (1, 2).
    const double m = minPixelSpacing();
    return QSizeF(m_pixelSpacing.width() / m, m_pixelSpacing.height() / m);
}

bool ImageMetaData::sameOrientation(const ImageMetaData &other, double tolerance) const
{
    // Compares each axis dot product with 1. For unit-length axes this measures how far the
    // directions turn; opposite axes give 2 and fail.
    return std::abs(1.0 - m_xAxis.dot(other.m_xAxis)) < tolerance
        && std::abs(1.0 - m_yAxis.dot(other.m_yAxis)) < tolerance;
}

bool ImageMetaData::isParallel(const ImageMetaData &other, double tolerance) const
{
    // The absolute value makes opposite normals count as parallel, so flipped stacks still match.
    return 1.0 - std::abs(normal().dot(other.normal())) < tolerance;
}

bool ImageMetaData::samePixelSpacing(const ImageMetaData &other, double tolerance) const
{
    if (!hasPixelSpacing() || !other.hasPixelSpacing())
        return false;
    // The tolerance is a fraction of the smaller spacing. At 1e-4 with spacings of 0.5, the sides
    // may differ by less than 5e-5.
    const double m = tolerance * std::min(minPixelSpacing(), other.minPixelSpacing());
    return std::abs(m_pixelSpacing.width() - other.m_pixelSpacing.width()) < m
        && std::abs(m_pixelSpacing.height() - other.m_pixelSpacing.height()) < m;
}

// Chooses the length that origin tolerances are measured in: the smaller spacing of the images
// that have one, else 1.
double ImageMetaData::originScale(const ImageMetaData &other) const
{
    const bool mine = hasPixelSpacing();
    const bool theirs = other.hasPixelSpacing();
    if (mine && theirs)
        return std::min(minPixelSpacing(), other.minPixelSpacing());
    if (mine)
        return minPixelSpacing();
    if (theirs)
        return other.minPixelSpacing();
    return 1.0;
}

bool ImageMetaData::sameOrigin(const ImageMetaData &other, double tolerance) const
{
    // Unset origins never match, not even each other, unlike in operator==.
    if (std::isnan(m_origin.x) || std::isnan(other.m_origin.x))
        return false;
    const double bound = originScale(other) * tolerance;
    const Vector3d d = m_origin - other.m_origin;
    return std::abs(d.x) < bound && std::abs(d.y) < bound && std::abs(d.z) < bound;
}

bool ImageMetaData::samePlane(const ImageMetaData &other, double tolerance) const
{
    const double s = hasPixelSpacing() ? minPixelSpacing() : 1.0;
    // Compares positions along each image's own normal. With an unset origin the position is NaN
    // and the result is false.
    return std::abs(slicePosition() - other.slicePosition()) < tolerance * s;
}

bool ImageMetaData::hasSquarePixels(double tolerance) const
{
    if (!hasPixelSpacing())
        return false;
    const double small = std::min(m_pixelSpacing.width(), m_pixelSpacing.height());
    const double large = std::max(m_pixelSpacing.width(), m_pixelSpacing.height());
    // Spacing (0.5, 0.51) gives 1 - 0.98 = 0.0196, which is square only at a tolerance above that.
    return 1.0 - small / large < tolerance;
}

// Each field that differs is replaced by its unset marker. Guards on already unset fields keep
// them unset, so the call can be repeated over a series.
void ImageMetaData::intersect(const ImageMetaData &other, double spacingTolerance, double orientationTolerance)
{
    if (m_pixelType != PixelType::Undefined && m_pixelType != other.m_pixelType)
        m_pixelType = PixelType::Undefined;
    if (m_size.isValid() && m_size != other.m_size)
        m_size = QSize(-1, -1);
    // samePixelSpacing is false when either side lacks spacing, so a valid spacing is dropped
    // whenever the other image has none.
    if (m_pixelSpacing.isValid() && !samePixelSpacing(other, spacingTolerance))
        m_pixelSpacing = QSizeF(-1.0, -1.0);
    if (!(m_thickness == other.m_thickness))
        m_thickness = 0.0;
    if (!std::isnan(m_origin.x)) {
        bool differs = std::isnan(other.m_origin.x);
        if (!differs) {
            const double bound = originScale(other) * spacingTolerance;
            const Vector3d d = m_origin - other.m_origin;
            // The same test as sameOrigin, but using the spacing tolerance.
            differs = !(std::abs(d.x) < bound && std::abs(d.y) < bound && std::abs(d.z) < bound);
        }
        if (differs)
            m_origin = Vector3d(notSet, notSet, notSet);
    }
    if (!sameOrientation(other, orientationTolerance)) {
        m_xAxis = Vector3d();
        m_yAxis = Vector3d();
    }
    // A slope of 0 marks differing rescales. rescale() then turns it into slope 1, because
    // LinearTransform never keeps 0.
    if (m_rescaleSlope != 0.0f
        && !(m_rescaleSlope == other.m_rescaleSlope && m_rescaleIntercept == other.m_rescaleIntercept)) {
        m_rescaleSlope = 0.0f;
        m_rescaleIntercept = 0.0f;
    }
}

Vector3d ImageMetaData::pixelToPatient(double x, double y) const
{
    if (!hasGeometry() || !hasPixelSpacing())
        return Vector3d(notSet, notSet, notSet);
    // With origin (10, 0, 0), x axis (1, 0, 0) and spacing 0.5, pixel x = 4 maps to (12, 0, 0).
    return m_origin + m_xAxis * (x * m_pixelSpacing.width()) + m_yAxis * (y * m_pixelSpacing.height());
}

QPointF ImageMetaData::patientToPixel(const Vector3d &point) const
{
    if (!hasGeometry() || !divisibleSpacing(m_pixelSpacing))
        return QPointF(notSet, notSet);
    const Vector3d d = point - m_origin;
    // Projects onto each axis and divides by spacing. For unit, perpendicular axes this inverts
    // pixelToPatient.
    return QPointF(d.dot(m_xAxis) / m_pixelSpacing.width(), d.dot(m_yAxis) / m_pixelSpacing.height());
}

float ImageMetaData::distance(const QPointF &a, const QPointF &b) const
{
    if (!hasPixelSpacing())
        return std::numeric_limits<float>::quiet_NaN();
    // Converts the pixel difference to millimetres per axis before taking the length, so
    // non-square pixels measure correctly.
    return QVector2D(float(m_pixelSpacing.width() * (b.x() - a.x())), float(m_pixelSpacing.height() * (b.y() - a.y())))
        .length();
}

QPointF ImageMetaData::mmToPixels(double dx, double dy) const
{
    if (!divisibleSpacing(m_pixelSpacing))
        return QPointF(notSet, notSet);
    return QPointF(dx / m_pixelSpacing.width(), dy / m_pixelSpacing.height());
}

QPointF ImageMetaData::pixelsToMm(double dx, double dy) const
{
    // Performs no spacing check; it multiplies by whatever spacing is stored.
    return QPointF(dx * m_pixelSpacing.width(), dy * m_pixelSpacing.height());
}

QTransform ImageMetaData::spacingTransform() const
{
    if (!hasPixelSpacing())
        return QTransform();
    const QSizeF s = normalizedPixelSpacing();
    return QTransform::fromScale(s.width(), s.height());
}

QSizeF ImageMetaData::aspectSize() const
{
    const QSizeF s = normalizedPixelSpacing();
    // Size in square-pixel units: 100 x 100 with spacing (0.5, 1.0) gives 100 x 200.
    return QSizeF(m_size.width() * s.width(), m_size.height() * s.height());
}

ImageMetaData ImageMetaData::interpolate(const ImageMetaData &a, const ImageMetaData &b, double t)
{
    constexpr double tolerance = 1e-4;
    // Both images must share type, size and spacing, have geometry, and point the same way, so
    // that pixel i in one matches pixel i in the other.
    if (a.m_pixelType == PixelType::Invalid || a.m_pixelType != b.m_pixelType || a.m_size != b.m_size
        || !a.hasGeometry() || !b.hasGeometry() || !a.samePixelSpacing(b, tolerance)
        || !a.sameOrientation(b, tolerance))
        return ImageMetaData();

    ImageMetaData result = a;
    result.m_origin = a.m_origin + (b.m_origin - a.m_origin) * t;

    // The default 1..0 pair is used for types without a stored range.
    int lo = 1;
    int hi = 0;
    if (a.m_pixelType >= PixelType::Signed8 && a.m_pixelType <= PixelType::Rgba8) {
        lo = a.storedValueRange().first;
        hi = a.storedValueRange().second;
    }
    const float minA = float(lo) * a.m_rescaleSlope + a.m_rescaleIntercept;
    const float minB = float(lo) * b.m_rescaleSlope + b.m_rescaleIntercept;
    const float maxA = float(hi) * a.m_rescaleSlope + a.m_rescaleIntercept;
    const float maxB = float(hi) * b.m_rescaleSlope + b.m_rescaleIntercept;
    // Takes the union of the two real ranges and maps it back onto the stored range. For a stored
    // range of 0 to 255, rescales (1, 0) and (2, -10) give low -10 and high 500, so slope 510 /
    // 255 = 2 and intercept -10.
    const double low = std::min(minA, minB);
    const double high = std::max(maxA, maxB);
    const double slope = (high - low) / double(hi - lo);
    result.m_rescaleSlope = float(slope);
    result.m_rescaleIntercept = float(low - slope * lo);
    return result;
}

} // namespace Tessal
