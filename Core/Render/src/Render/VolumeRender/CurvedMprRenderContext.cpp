/*
 * Renders a curved MPR. update reads the "curve" settings, and setCurve turns the polyline into
 * spline samples, gets an across and a side frame per sample, and hands the engine a float buffer
 * mapped through the layer matrix. The samples, frames and length are stored together, and only
 * after the engine accepts them. Image calls size the output with currentRegion, whose bounds clip
 * each sample's across line against the volume box, then pass the same buffer and region to the
 * engine for pixels and coverage.
 */
#include "Render/VolumeRender/CurvedMprRenderContext.h"

#include "Imaging/3D/CurveFrames.h"
#include "Imaging/3D/Matrix4x4d.h"
#include "Imaging/3D/VolumeMetaData.h"
#include "Json/ValueCodecs.h"
#include "Render/RenderSettings.h"
#include "Render/VolumeModel.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Nimbra {

namespace {

using Tessal::Vector3d;

// In layer units, which are voxels.
constexpr double minimumCurveLength = 1e-3;

// A zero vector stays zero instead of being divided by its zero length.
Vector3d unit(const Vector3d &v)
{
    const double length = v.length();
    return length > 0.0 ? v / length : Vector3d();
}

// Where the line o + t u lies inside the box [0, size]; false when it
// misses. A coordinate on a face with u parallel to it sets no limit.
bool clipLine(const Vector3d &o, const Vector3d &u, const double size[3], double &tmin, double &tmax)
{
    // Slab clipping per axis. Example: box 10, o = (-1, 5, 5), u = (1, 0, 0). The x axis gives [1,
    // 11], while y and z give (-inf, inf), so t runs from 1 to 11.
    const double inf = std::numeric_limits<double>::infinity();
    const double origin[3] = {o.x, o.y, o.z};
    const double direction[3] = {u.x, u.y, u.z};
    tmin = -inf;
    tmax = inf;
    for (int a = 0; a < 3; ++a) {
        double lo = (0.0 - origin[a]) / direction[a];
        double hi = (size[a] - origin[a]) / direction[a];
        if (lo > hi)
            std::swap(lo, hi);
        // With a finite origin, NaN arises only as 0/0, a coordinate on a face with zero
        // direction. Outside the box with zero direction gives two infinities of one sign: o.y =
        // -1 yields lo = hi = +inf and so a miss.
        if (std::isnan(lo))
            lo = -inf;
        if (std::isnan(hi))
            hi = inf;
        tmin = std::max(tmin, lo);
        tmax = std::min(tmax, hi);
    }
    // Touching, where tmin equals tmax, counts as a hit.
    return tmin <= tmax;
}

// The across extent [lo, hi] of a curve's lines through the volume, from 0.
struct AcrossRange
{
    // Both ends start at 0, so the range always holds the curve's own point.
    double lo = 0.0;
    double hi = 0.0;

    // A miss counts as the line's own point when missesCount is set.
    void add(const Vector3d &o, const Vector3d &u, const double size[3], bool missesCount)
    {
        double tmin = 0.0;
        double tmax = 0.0;
        if (u.isZero() || !clipLine(o, u, size, tmin, tmax)) {
            if (!missesCount)
                return;
            tmin = tmax = 0.0;
        }
        // Both clip ends are folded in, so lo and hi grow to cover every line added.
        lo = std::min({lo, tmin, tmax});
        hi = std::max({hi, tmin, tmax});
    }
};

// The number of extra across lines the bounds walk clips between samples
// further apart than 2 units.
double extraLineCount(const QVector<Vector3d> &points)
{
    // Example: gaps of 5, 2 and 7 units give 2 + 0 + 3 = 5 extra lines. A gap of exactly 2 adds
    // none, matching the walk in curvedImageBounds.
    double count = 0.0;
    for (int i = 0; i + 1 < points.size(); ++i) {
        const double distance = (points[i + 1] - points[i]).length();
        if (distance > 2)
            count += std::floor(distance / 2);
    }
    return count;
}

// The open cubic Hermite spline through the points, parametrised by the
// square root of the chord lengths.
class Spline
{
public:
    // Keeps a reference to points, so the spline is valid only while they live.
    explicit Spline(const QVector<Vector3d> &points)
        : m_points(points), m_t(points.size(), 0.0), m_tangents(points.size())
    {
        const int n = points.size();
        // Example: a chord of 4 units advances the parameter by 2, and a repeated point adds 0.
        for (int i = 1; i < n; ++i)
            m_t[i] = m_t[i - 1] + std::sqrt((points[i] - points[i - 1]).length());
        // The end tangents are the first and last chord slopes; each inner tangent is the mean of
        // its two neighbouring slopes.
        for (int i = 0; i < n; ++i) {
            if (i == 0)
                m_tangents[i] = slope(0);
            else if (i == n - 1)
                m_tangents[i] = slope(n - 2);
            else
                m_tangents[i] = (slope(i - 1) + slope(i)) * 0.5;
        }
    }

    double parameter(int i) const { return m_t[i]; }

    // Segment i maps t in [m_t[i], m_t[i+1]] to s in [0, 1]: s = 0 gives points[i] and s = 1 gives
    // points[i+1]. The tangents are per parameter unit, hence the factor d.
    Vector3d at(int i, double t) const
    {
        const double d = m_t[i + 1] - m_t[i];
        const double s = (t - m_t[i]) / d;
        const double s2 = s * s;
        const double s3 = s2 * s;
        return m_points[i] * (2 * s3 - 3 * s2 + 1) + m_tangents[i] * ((s3 - 2 * s2 + s) * d)
               + m_points[i + 1] * (-2 * s3 + 3 * s2) + m_tangents[i + 1] * ((s3 - s2) * d);
    }

    Vector3d derivative(int i, double t) const
    {
        const double d = m_t[i + 1] - m_t[i];
        const double s = (t - m_t[i]) / d;
        const double s2 = s * s;
        return (m_points[i] * (6 * s2 - 6 * s) + m_tangents[i] * ((3 * s2 - 4 * s + 1) * d)
                + m_points[i + 1] * (-6 * s2 + 6 * s) + m_tangents[i + 1] * ((3 * s2 - 2 * s) * d))
               / d;
    }

    // The farthest parameter from b towards c, starting with a step d and
    // halving it, at which the spline and its tangent line at b are still
    // closer than e, checked at the step's end and middle.
    double stepSearch(int i, double b, double c, double d, double e) const
    {
        // A zero tolerance returns b, which is no progress; smoothCurve then jumps to the
        // segment's end.
        if (e == 0.0)
            return b;
        if (!std::isfinite(e))
            return c;
        const Vector3d p = at(i, b);
        const Vector3d slope = derivative(i, b);
        const auto deviation = [&](double t) {
            const Vector3d off = at(i, t) - (p + slope * (t - b));
            return off.dot(off);
        };
        // Deviations are squared distances, so they are compared with e squared.
        const double limit = e * e;
        double r = std::min(b + d, c);
        // Thirteen tries shrink the step from d down to d/4096; when none passes, the far end c is
        // taken.
        for (int k = 0; k < 13; ++k) {
            const double end = deviation(r);
            if (!std::isfinite(end))
                return r;
            const double middle = deviation((b + r) / 2);
            // A non-finite middle does not block a step whose end is within the limit.
            if (end < limit && (middle < limit || !std::isfinite(middle)))
                return r;
            r = (b + r) / 2;
        }
        return c;
    }

private:
    // A zero parameter step counts as no slope.
    Vector3d slope(int i) const
    {
        // Repeated points give a zero step, and so a zero slope instead of a division by zero.
        const double dt = m_t[i + 1] - m_t[i];
        return dt == 0.0 ? Vector3d() : (m_points[i + 1] - m_points[i]) / dt;
    }

    const QVector<Vector3d> &m_points;
    QVector<double> m_t;
    QVector<Vector3d> m_tangents;
};

} // namespace

CurvedMprRenderContext::CurvedMprRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext)
    : MprRenderContext(id, dataContext)
{
    // Every curved context switches the engine's curved option on at construction.
    zqEnableRendererOption(renderer(), ZQ_OPTION_CURVED);
}

CurvedMprRenderContext::~CurvedMprRenderContext() = default;

QVector<Vector3d> CurvedMprRenderContext::smoothCurve(const QVector<Vector3d> &points, double tolerance)
{
    // An empty polyline gives no samples; a single point, or two equal points, gives that point
    // alone.
    if (points.isEmpty())
        return {};
    if (points.size() == 1 || (points.size() == 2 && (points[1] - points[0]).isZero()))
        return {points.first()};
    const Spline spline(points);
    QVector<Vector3d> samples{points.first()};
    for (int i = 0; i + 1 < points.size(); ++i) {
        // The tolerance is relative to the chord: with 0.001 and a 100-unit chord, e is 0.1 units.
        const double e = tolerance * (points[i + 1] - points[i]).length();
        double b = spline.parameter(i);
        const double h = spline.parameter(i + 1);
        // A segment of zero parameter length, from repeated points, has b equal to h and adds no
        // sample.
        while (b < h) {
            // Each step first tries to reach the middle g; only if that whole half passes does it
            // try the rest of the segment up to h.
            const double g = (b + h) / 2;
            const double f = spline.stepSearch(i, b, g, g - b, e);
            double next = f != g ? f : spline.stepSearch(i, b, h, h - b, e);
            // A limit that underflows to 0 would never move on.
            if (!(next > b))
                next = h;
            // The loop ends only when a step returns h, so each segment ends on points[i+1] up to
            // rounding.
            samples.append(spline.at(i, next));
            b = next;
        }
    }
    return samples;
}

Result CurvedMprRenderContext::update(const QJsonObject &settings)
{
    // The base settings are applied first; their error returns before any curve value changes.
    const Result result = MprRenderContext::update(settings);
    if (result.isError())
        return result;
    const auto entry = settings.constFind(QLatin1String("curve"));
    if (entry == settings.constEnd())
        return result;
    const QJsonObject curve = entry->toObject();
    double angle = m_curveAngle;
    Vector3d normal = m_curveNormal;
    if (curve.contains(QLatin1String("angle")))
        angle = curve.value(QLatin1String("angle")).toDouble(0);
    if (curve.contains(QLatin1String("normal")))
        normal = vectorFromJson(curve.value(QLatin1String("normal")).toObject());
    // Angle and normal are both checked before either is stored, so a refusal keeps both old
    // values.
    if (!fitsSinglePrecision({angle, normal.x, normal.y, normal.z}))
        return Result::badRequest("invalid curve");
    // Angle and normal are stored even when the points below are refused or absent. Without
    // points, they reach the engine only with the next setCurve.
    m_curveAngle = angle;
    m_curveNormal = normal;
    const auto points = curve.constFind(QLatin1String("points"));
    if (points == curve.constEnd())
        return result;
    // Every point needs its three coordinates: a curve point has no default.
    QVector<Vector3d> polyline;
    double length = 0.0;
    // A "points" value that is not an array reads as empty, so its length is 0 and the curve is
    // refused below.
    for (const QJsonValue &point : points->toArray()) {
        const Vector3d p = pointFromJson(point.toObject());
        if (!fitsSinglePrecision({p.x, p.y, p.z}))
            return Result::badRequest("invalid curve");
        if (!polyline.isEmpty())
            length += (p - polyline.last()).length();
        polyline.append(p);
    }
    // The engine measures the curve in single precision and scales frames by
    // its length: a curve shorter than a thousandth of a voxel is a point.
    if (!(length >= minimumCurveLength))
        return Result::badRequest("invalid curve");
    const Result set = setCurve(polyline);
    return set.isError() ? set : result;
}

Result CurvedMprRenderContext::frameRefusal() const
{
    // Until a curve with at least two samples is set, every frame is refused.
    return m_curvePoints.size() < 2 ? Result::badRequest("invalid curve") : MprRenderContext::frameRefusal();
}

Result CurvedMprRenderContext::setCurve(const QVector<Vector3d> &polyline)
{
    // The fixed tolerance bounds each step's deviation to a thousandth of its segment's chord.
    const QVector<Vector3d> samples = smoothCurve(polyline, 0.001);
    // The engine takes the samples and sums their length in single precision.
    double length = 0.0;
    for (int i = 0; i < samples.size(); ++i) {
        if (i > 0)
            length += (samples[i] - samples[i - 1]).length();
        // A running length beyond float range refuses the curve even when every coordinate fits.
        if (!fitsSinglePrecision({length, samples[i].x, samples[i].y, samples[i].z}))
            return Result::badRequest("invalid curve");
    }
    std::vector<Vector3d> across;
    std::vector<Vector3d> sides;
    if (!Tessal::curveFrames(std::vector<Vector3d>(samples.cbegin(), samples.cend()), m_curveNormal.x, m_curveNormal.y,
                             m_curveNormal.z, m_curveAngle, across, sides))
        return Result::badRequest("invalid curve");
    const QVector<Vector3d> acrossList(across.cbegin(), across.cend());
    const QVector<Vector3d> sideList(sides.cbegin(), sides.cend());
    const std::vector<float> buffer = curveBuffer(samples, acrossList, sideList);
    // Any empty buffer is answered as out of memory.
    if (buffer.empty())
        return Result::internalError("out of memory");
    // The point count given to the engine is the number of samples, nine floats each.
    if (zqSetRendererCurve(renderer(), 0, buffer.data(), samples.size()) != ZQ_OK)
        return Result::internalError("set curve error");
    // Stored only now, so any refusal above leaves the previous curve, frames and length in place.
    m_curvePoints = samples;
    m_curveAcross = acrossList;
    m_curveSides = sideList;
    m_curveLength = length;
    return Result::ok();
}

Tessal::Matrix4x4d CurvedMprRenderContext::layerRoundTrip() const
{
    Tessal::Matrix4x4d layer;
    if (zqGetLayerMatrix(renderer(), 0, layer.data()) != ZQ_OK)
        return Tessal::Matrix4x4d();
    return layer.inverted() * layer;
}

std::vector<float> CurvedMprRenderContext::curveBuffer(const QVector<Vector3d> &points,
                                                       const QVector<Vector3d> &across,
                                                       const QVector<Vector3d> &sides) const
{
    // Empty for fewer than two points, or when the frame lists differ in size from the points.
    if (points.size() < 2 || across.size() != points.size() || sides.size() != points.size())
        return {};
    const Tessal::Matrix4x4d m = layerRoundTrip();
    std::vector<float> buffer;
    // Nine floats per point (position, across and side), so three points take 27.
    buffer.reserve(size_t(points.size()) * 9);
    for (int i = 0; i < points.size(); ++i) {
        const Vector3d p = m.map(points[i]);
        // The across vector keeps its original length, and only its direction follows m; the side
        // vector is reduced to unit length.
        const Vector3d a = unit(m.mapVector(across[i])) * across[i].length();
        const Vector3d s = unit(m.mapVector(sides[i]));
        for (const Vector3d &v : {p, a, s})
            buffer.insert(buffer.end(), {float(v.x), float(v.y), float(v.z)});
    }
    return buffer;
}

Tessal::Vector3d CurvedMprRenderContext::mapPoint(const QPointF &, bool)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan};
}

QRectF CurvedMprRenderContext::curvedImageBounds() const
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model)
        return QRectF();
    const Tessal::VolumeMetaData volume = model->metaData();
    const double size[3] = {double(volume.xsize), double(volume.ysize), double(volume.zsize)};
    const Tessal::Matrix4x4d m = layerRoundTrip();
    AcrossRange range;
    double length = 0.0;
    const int n = m_curvePoints.size();
    // The image width is the mapped length of the polyline through the samples; the height is the
    // across range of the lines clipped at the samples.
    for (int i = 0; i < n && i < m_curveAcross.size(); ++i) {
        const Vector3d o = m.map(m_curvePoints[i]);
        const Vector3d u = unit(m.mapVector(m_curveAcross[i]));
        range.add(o, u, size, true);
        if (i > 0)
            length += (o - m.map(m_curvePoints[i - 1])).length();
        if (i + 1 == n)
            continue;
        const Vector3d step = m_curvePoints[i + 1] - m_curvePoints[i];
        const double distance = step.length();
        if (!(distance > 2))
            continue;
        // Example: two samples 5 units apart add floor(2.5) = 2 lines, at a third and at two
        // thirds of the step, each with sample i's across direction.
        const int extra = int(std::floor(distance / 2));
        for (int k = 1; k <= extra; ++k)
            range.add(m.map(m_curvePoints[i] + step * (double(k) / (extra + 1))), u, size, true);
    }
    // x runs from 0 to the length, and y from the lowest to the highest across offset.
    return QRectF(QPointF(0, range.lo), QPointF(length, range.hi));
}

QPointF CurvedMprRenderContext::curveToPixel(const QPointF &c) const
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model)
        return QPointF();
    const Tessal::VolumeMetaData volume = model->metaData();
    // s is the longest volume edge less one, over the curve length: edge 512 and length 255.5 give
    // 2.
    const double s = (std::max({volume.xsize, volume.ysize, volume.zsize}) - 1) / m_curveLength;
    Tessal::Matrix4x4d projection;
    zqGetProjectionMatrix(renderer(), projection.data());
    const Vector3d n = projection.map(c.x() / s, c.y() / s, -1.0);
    const QSize frame = imageSize();
    // Maps the range [-1, 1] to pixel centres: in a 512-pixel frame, n.x = 0 lands on 255.5.
    return {frame.width() * (n.x + 1) / 2 - 0.5, frame.height() * (n.y + 1) / 2 - 0.5};
}

QRectF CurvedMprRenderContext::sliceBounds(bool)
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model)
        return QRectF();
    // The left and right edges are the pixels of curve positions -0.5 and 0.5 on the centre line.
    const QPointF left = curveToPixel(QPointF(-0.5, 0));
    const QPointF right = curveToPixel(QPointF(0.5, 0));
    const Tessal::VolumeMetaData volume = model->metaData();
    const double size[3] = {double(volume.xsize), double(volume.ysize), double(volume.zsize)};
    const Tessal::Matrix4x4d m = layerRoundTrip();
    AcrossRange range;
    // Unlike in curvedImageBounds, lines that miss the volume are left out and no extra lines are
    // walked between samples.
    for (int i = 0; i < m_curvePoints.size() && i < m_curveAcross.size(); ++i)
        range.add(m.map(m_curvePoints[i]), unit(m.mapVector(m_curveAcross[i])), size, false);
    // The across range, in units, is scaled by pixelsPerUnit to move the top and bottom away from
    // the centre line.
    const double a = pixelsPerUnit();
    return QRectF(QPointF(left.x(), left.y() + a * range.lo), QPointF(right.x(), right.y() + a * range.hi));
}

Tessal::PixData CurvedMprRenderContext::getCurvedSlice(const QSize &size, const QRectF &region)
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model)
        return Tessal::PixData();
    const Tessal::VolumeMetaData volume = model->metaData();
    const double s = volume.voxelSpacing();
    Tessal::ImageMetaData metaData(size, volume.pixelType(), volume.rescale());
    // Pixel spacing follows the image's stretch of the curve: 400 pixels over a 200-unit curve at
    // voxel spacing 0.5 give 1.0.
    const double spacing = size.width() / m_curveLength * s;
    metaData.setPixelSpacing(QSizeF(spacing, spacing));
    metaData.setThickness(thickness());
    Tessal::PixData pixels = Tessal::PixData::fromMetaData(metaData, true);
    uchar *destination = pixels.data();
    const std::vector<float> buffer = curveBuffer();
    if (!destination || buffer.empty())
        return Tessal::PixData();
    // The thickness goes to the engine in voxels, divided by the voxel spacing; an engine error
    // yields empty pixels.
    const ZqResult code =
        zqGetCurvedSlice(model->volume(), nullptr, buffer.data(), m_curvePoints.size(), float(region.left()),
                         float(region.right()), float(region.top()), float(region.bottom()), size.width(),
                         size.height(), sliceMode(), float(thickness() / s), destination, volume.voxelType);
    return code == ZQ_OK ? pixels : Tessal::PixData();
}

std::vector<uint8_t> CurvedMprRenderContext::curvedSliceCoverage(const QSize &size, const QRectF &region)
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    const std::vector<float> buffer = curveBuffer();
    if (!model || buffer.empty())
        return {};
    // One byte per output pixel; the engine gets the region's left, right and top, but not its
    // bottom.
    std::vector<uint8_t> coverage(size_t(size.width()) * size.height());
    const ZqResult code = zqGetCurvedSliceCoverage(
        model->volume(), buffer.data(), m_curvePoints.size(), float(region.left()), float(region.right()),
        float(region.top()), size.width(), size.height(), sliceMode(),
        float(thickness() / model->metaData().voxelSpacing()), coverage.data());
    return code == ZQ_OK ? coverage : std::vector<uint8_t>();
}

bool CurvedMprRenderContext::currentRegion(QSize &size, QRectF &region) const
{
    // The bounds walk clips a line per 2 units of curve: a curve too long
    // for any image is refused before it.
    const QSize largest = Render::maxRenderImageSize();
    const double area = double(largest.width()) * largest.height();
    if (!std::isfinite(m_curveLength) || m_curveLength > area || extraLineCount(m_curvePoints) > area)
        return false;
    const QRectF r = curvedImageBounds();
    // The bounds are rounded to whole pixels before acceptableImageSize judges them.
    const double width = std::round(r.width());
    const double height = std::round(r.height());
    if (!acceptableImageSize(width, height))
        return false;
    size = QSize(int(width), int(height));
    // The region's width is the ratio of pixels to bounds: bounds 300.4 wide give 300 pixels and a
    // width of about 0.9987. The top and height come from the bounds, passed through float.
    region = QRectF(0.0, float(r.top()), float(size.width() / r.width()), float(r.bottom() - r.top()));
    return true;
}

void CurvedMprRenderContext::currentImage(Result &result, Tessal::PixData &out)
{
    result = thicknessFits(thickness()) ? Result::ok() : Result::badRequest("invalid thickness");
    out = Tessal::PixData();
    if (result.isError())
        return;
    QSize size;
    QRectF region;
    // A refused region leaves result ok and out empty.
    if (currentRegion(size, region))
        out = getCurvedSlice(size, region);
}

void CurvedMprRenderContext::coveredImage(Result &result, Tessal::PixData &out, std::vector<uint8_t> &coverage)
{
    result = thicknessFits(thickness()) ? Result::ok() : Result::badRequest("invalid thickness");
    out = Tessal::PixData();
    coverage.clear();
    if (result.isError())
        return;
    QSize size;
    QRectF region;
    if (!currentRegion(size, region))
        return;
    out = getCurvedSlice(size, region);
    // Coverage is asked for only when the slice has pixels.
    coverage = out.hasData() ? curvedSliceCoverage(size, region) : std::vector<uint8_t>();
    // Without its coverage the cut cannot tell data from empty space.
    if (coverage.empty())
        out = Tessal::PixData();
}

} // namespace Nimbra
