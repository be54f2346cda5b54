/*
 * Implements the plane and slab views on top of the volume renderer. update turns the thickness
 * and projection mode into renderer options. applyTransform checks a screen-image transform and
 * hands it to the engine. The mapping helpers turn frame pixels into layer-0 voxel coordinates
 * through the inverse of layer 0's view-projection. currentSliceMetaData derives a cut's size,
 * origin, axes and spacing from sliceBounds and pixelsPerUnit, and getSlice and sliceCoverage pass
 * that geometry to the engine as CutPlane arrays. The thickness is checked against the bound
 * volume at each use, because a volume bound later can change its voxel step.
 */
#include "Render/VolumeRender/MprRenderContext.h"

#include "Imaging/3D/Matrix4x4d.h"
#include "Imaging/3D/VolumeMetaData.h"
#include "Json/ValueCodecs.h"
#include "Log/Log.h"
#include "Render/RenderSettings.h"
#include "Render/VolumeModel.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Nimbra {

namespace {

// Scales to length one; a zero-length or NaN vector fails the length > 0 test and comes back as
// the default-constructed vector instead of being divided by zero.
Tessal::Vector3d unit(const Tessal::Vector3d &v)
{
    const double length = v.length();
    return length > 0.0 ? v / length : Tessal::Vector3d();
}

// Normalised device coordinates to frame pixels and back.
QPointF ndcToPixel(double x, double y, const QSize &frame)
{
    // Pixel centres sit at half-integers: for a frame 100 wide, x = -1 gives -0.5 and x = 1 gives
    // 99.5, the outer edges of pixels 0 and 99.
    return {frame.width() * (x + 1) / 2 - 0.5, frame.height() * (y + 1) / 2 - 0.5};
}

QPointF pixelToNdc(const QPointF &p, const QSize &frame)
{
    // The exact inverse of ndcToPixel: pixel 49.5 of a 100-wide frame maps to 50 * 2 / 100 - 1 =
    // 0, the centre.
    return {(p.x() + 0.5) * 2 / frame.width() - 1, (p.y() + 0.5) * 2 / frame.height() - 1};
}

// Snaps a coordinate lying within 1e-6 of a box face onto it, so float
// rounding of the camera does not start a cut just outside the volume.
double snapToFace(double value, double lower, double upper)
{
    // When the box is under 2e-6 thick, both tests can hold, and then the upper face wins.
    if (std::abs(value - lower) <= 1e-6)
        value = lower;
    if (std::abs(value - upper) <= 1e-6)
        value = upper;
    return value;
}

// A cut's plane as the engine takes it: voxel coordinates of the first
// pixel and the steps to the next pixel across and down.
struct CutPlane
{
    // Copies the metadata's origin and axes into plain double arrays, the form the engine's slice
    // and coverage calls take.
    explicit CutPlane(const Tessal::ImageMetaData &metaData)
        : origin{metaData.origin().x, metaData.origin().y, metaData.origin().z},
          xAxis{metaData.xAxis().x, metaData.xAxis().y, metaData.xAxis().z},
          yAxis{metaData.yAxis().x, metaData.yAxis().y, metaData.yAxis().z}
    {
    }

    double origin[3];
    double xAxis[3];
    double yAxis[3];
};

} // namespace

MprRenderContext::MprRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext)
    : VolumeRenderContext(id, dataContext)
{
    // A new context starts as a thin cut, matching m_mprMode's default, with section and
    // near-plane drawing on and no octrees; setMprMode toggles the first two.
    zqEnableRendererOption(renderer(), ZQ_OPTION_SECTION);
    zqEnableRendererOption(renderer(), ZQ_OPTION_NEAR_PLANE);
    zqEnableRendererOption(renderer(), ZQ_OPTION_NO_OCTREES);
}

MprRenderContext::~MprRenderContext() = default;

Result MprRenderContext::update(const QJsonObject &settings)
{
    const Result result = VolumeRenderContext::update(settings);
    if (result.isError())
        return result;
    const auto thickness = settings.constFind(QLatin1String("thickness"));
    if (thickness != settings.constEnd()) {
        // A non-number reads as 0, which fits; a value is checked against the bound volume before
        // it is stored, so a refused one leaves the old thickness in place.
        const double value = thickness->toDouble(0);
        if (!thicknessFits(value))
            return Result::badRequest("invalid thickness");
        m_thickness = value;
    }
    const auto mode = settings.constFind(QLatin1String("mpr_mode"));
    if (mode != settings.constEnd()) {
        // Any word other than the three, an empty or non-string value included, selects a thin
        // cut.
        const QString word = mode->toString().toLower();
        if (word == QLatin1String("mip"))
            setMprMode(Maximum);
        else if (word == QLatin1String("minip"))
            setMprMode(Minimum);
        else if (word == QLatin1String("aip"))
            setMprMode(Average);
        else
            setMprMode(Thin);
    }
    return result;
}

bool MprRenderContext::thicknessFits(double thickness) const
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    // Both the thickness and its size in voxel steps must fit a float: a thickness of 1e38 over a
    // spacing of 0.01 is 1e40 voxel steps and is refused, though 1e38 alone fits.
    return fitsSinglePrecision({thickness})
           && (!model || fitsSinglePrecision({thickness / model->metaData().voxelSpacing()}));
}

Result MprRenderContext::frameRefusal() const
{
    return thicknessFits(m_thickness) ? Result::ok() : Result::badRequest("invalid thickness");
}

void MprRenderContext::applySlabRange()
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    // A volume bound after the thickness may leave it too thick; its frames
    // are refused until a thickness fits, and the engine keeps its old range.
    if (!model || !thicknessFits(m_thickness))
        return;
    const double spacing = model->metaData().voxelSpacing();
    // The slab spans half the thickness on each side of the plane, in voxel steps: a thickness of
    // 4 over a spacing of 0.5 gives the range -4 to 4.
    zqSetSlabRange(renderer(), float(-0.5 * m_thickness / spacing), float(0.5 * m_thickness / spacing));
}

void MprRenderContext::setMprMode(int mode)
{
    // Indexed by Mode; slot 0 (Thin) is never passed to the engine, since the thin branch only
    // clears the three projection slots.
    static const int32_t projections[] = {0, ZQ_OPTION_MAXIMUM_PROJECTION, ZQ_OPTION_MINIMUM_PROJECTION,
                                          ZQ_OPTION_AVERAGE_PROJECTION};
    // A slab mode sets its range first, then swaps section and near-plane drawing for its
    // projection; any other value becomes Thin and clears all three projections.
    if (mode >= Maximum && mode <= Average) {
        applySlabRange();
        zqEnableRendererOption(renderer(), projections[mode]);
        zqDisableRendererOption(renderer(), ZQ_OPTION_SECTION);
        zqDisableRendererOption(renderer(), ZQ_OPTION_NEAR_PLANE);
    } else {
        mode = Thin;
        zqEnableRendererOption(renderer(), ZQ_OPTION_SECTION);
        zqEnableRendererOption(renderer(), ZQ_OPTION_NEAR_PLANE);
        for (int option : {Maximum, Minimum, Average})
            zqDisableRendererOption(renderer(), projections[option]);
    }
    m_mprMode = mode;
}

int MprRenderContext::sliceMode() const
{
    // Thin and any value outside the three projections give the default code.
    switch (m_mprMode) {
    case Maximum: return 1005;
    case Minimum: return 1007;
    case Average: return 1008;
    default: return 1006;
    }
}

bool MprRenderContext::applyClut(int layer, int mask, const Tessal::RenderTable &table,
                                 const Tessal::Window &window)
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model || !model->volume())
        return false;
    ZqVolume *volume = model->volume();
    const Tessal::ValueRange range{zqGetVolumeMinValue(volume), zqGetVolumeMaxValue(volume)};
    // Without a valid window the table is built from a fixed default window.
    const Tessal::Window used = window.isValid() ? window : Tessal::Window(127, 256, 0);
    auto *colors = static_cast<float *>(table.makeFloatRgbaLut(range, model->metaData().rescale(), used));
    if (colors) {
        // The table holds one entry per stored value in the volume's range, four floats each, so
        // value v starts at 4 * (v - first), computed in 64 bits. Only the unlit colour is set;
        // diffuse and specular are black and the light is switched off below.
        for (int v = range.first; v <= range.last; ++v) {
            const float *c = colors + 4 * qint64(v - range.first);
            zqSetLayerOpacity(renderer(), layer, mask, v, c[3]);
            zqSetLayerColor(renderer(), layer, mask, ZQ_COLOR_UNLIT, v, c[0], c[1], c[2]);
            zqSetLayerColor(renderer(), layer, mask, ZQ_COLOR_DIFFUSE, v, 0, 0, 0);
            zqSetLayerColor(renderer(), layer, mask, ZQ_COLOR_SPECULAR, v, 0, 0, 0);
        }
    }
    std::free(colors);
    zqSetLight(renderer(), ZQ_LIGHT_NONE, 0, 0, 0);
    // Returns true even when no table could be made, so render marks the table applied and does
    // not retry it each frame.
    return true;
}

Result MprRenderContext::applyTransform(const QJsonObject &settings)
{
    const auto entry = settings.constFind(QLatin1String("screen_image_transform"));
    if (entry == settings.constEnd())
        return VolumeRenderContext::applyTransform(settings);
    const Result invalid = Result::badRequest("invalid screen image transform");
    const QJsonArray rows = entry->toArray();
    // Two or three rows of two or three numbers are accepted; cells not given keep the identity's
    // last row, so a 2x2 input becomes a linear map with no translation.
    if (!entry->isArray() || rows.size() < 2 || rows.size() > 3)
        return invalid;
    double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonArray row = rows.at(i).toArray();
        if (!rows.at(i).isArray() || row.size() < 2 || row.size() > 3)
            return invalid;
        for (int j = 0; j < row.size(); ++j) {
            a[i][j] = row.at(j).toDouble(0);
            if (!fitsSinglePrecision({a[i][j]}))
                return invalid;
        }
    }
    // The JSON rows act on column vectors, while QTransform acts on row vectors, so the matrix is
    // passed transposed: a[0][2] and a[1][2] become its translation dx and dy.
    const QTransform transform(a[0][0], a[1][0], a[2][0], a[0][1], a[1][1], a[2][1], a[0][2], a[1][2], a[2][2]);
    const double determinant = transform.determinant();
    // A zero or non-finite determinant leaves no inverse to map screen points back.
    if (!std::isfinite(determinant) || determinant == 0.0)
        return invalid;
    // Screen positions map back to the frame through the inverse, here and
    // in the engine's single precision.
    bool invertible = false;
    const QTransform inverse = transform.inverted(&invertible);
    if (!invertible
        || !fitsSinglePrecision({inverse.m11(), inverse.m12(), inverse.m13(), inverse.m21(), inverse.m22(),
                                 inverse.m23(), inverse.m31(), inverse.m32(), inverse.m33()}))
        return invalid;
    m_screenTransform = transform;
    // The engine takes the matrix in the input's own row order, not transposed.
    const double rowMajor[9] = {a[0][0], a[0][1], a[0][2], a[1][0], a[1][1], a[1][2], a[2][0], a[2][1], a[2][2]};
    zqSetImageTransform(renderer(), rowMajor);
    return VolumeRenderContext::applyTransform(settings);
}

QTransform MprRenderContext::adjustedScreenTransform() const
{
    if (m_screenTransform.isIdentity())
        return m_screenTransform;
    // The transform acts about the frame centre: points are shifted so the centre is the origin,
    // transformed, then shifted back. For example, a 2x scale on a 200x100 frame keeps pixel (100,
    // 50) in place.
    const double w = imageSize().width() / 2.0;
    const double h = imageSize().height() / 2.0;
    // Row-vector order: the first factor applies first.
    return QTransform::fromTranslate(-w, -h) * m_screenTransform * QTransform::fromTranslate(w, h);
}

Tessal::Matrix4x4d MprRenderContext::layerViewProjection() const
{
    Tessal::Matrix4x4d m;
    // A failed query gives a zero matrix, so pixelsPerUnit becomes 0 instead of reading a stale
    // camera.
    if (zqGetLayerViewProjectionMatrix(renderer(), 0, m.data()) != ZQ_OK)
        m.setZero();
    return m;
}

double MprRenderContext::pixelsPerUnit() const
{
    const Tessal::Matrix4x4d m = layerViewProjection();
    // NDC spans 2 units across the frame width, so half the width times the length of the first
    // row's linear part gives frame pixels per layer unit; a 512-wide frame whose row has length
    // 0.01 gives 2.56.
    return imageSize().width() * 0.5 * Tessal::Vector3d(m(0, 0), m(0, 1), m(0, 2)).length();
}

Tessal::Vector3d MprRenderContext::mapPoint(const QPointF &point, bool fromScreen)
{
    // A screen point is first undone through the centred screen transform, then turned into NDC
    // and unprojected at NDC depth -1.
    const QPointF q = fromScreen ? adjustedScreenTransform().inverted().map(point) : point;
    const QPointF n = pixelToNdc(q, imageSize());
    return layerViewProjection().inverted().map(n.x(), n.y(), -1.0);
}

QRectF MprRenderContext::sliceBounds(bool extendUpper)
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model)
        return QRectF();
    // extendUpper moves each upper face of the voxel box out by one voxel before projecting.
    const Tessal::VoxelBox box = model->metaData().voxelBox();
    const int extra = extendUpper ? 1 : 0;
    Tessal::Matrix4x4d view;
    if (zqGetLayerViewMatrix(renderer(), 0, view.data()) != ZQ_OK)
        return QRectF();
    const double inf = std::numeric_limits<double>::infinity();
    Tessal::Vector3d lo(inf, inf, inf);
    Tessal::Vector3d hi(-inf, -inf, -inf);
    // The three low bits of the index pick each of the eight corners. The corners are mapped into
    // view space and their axis-aligned extent is gathered, and only its two extreme corners are
    // projected afterwards.
    for (int corner = 0; corner < 8; ++corner) {
        const Tessal::Vector3d p = view.map((corner & 1) ? box.x1 + extra : box.x0,
                                            (corner & 2) ? box.y1 + extra : box.y0,
                                            (corner & 4) ? box.z1 + extra : box.z0);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    Tessal::Matrix4x4d projection;
    zqGetProjectionMatrix(renderer(), projection.data());
    const Tessal::Vector3d a = projection.map(lo);
    const Tessal::Vector3d b = projection.map(hi);
    const QPointF pa = ndcToPixel(a.x, a.y, imageSize());
    const QPointF pb = ndcToPixel(b.x, b.y, imageSize());
    // min and abs keep the rectangle's size positive when the projection flips an axis.
    return QRectF(std::min(pa.x(), pb.x()), std::min(pa.y(), pb.y()), std::abs(pb.x() - pa.x()),
                  std::abs(pb.y() - pa.y()));
}

bool MprRenderContext::acceptableImageSize(double width, double height)
{
    const QSize largest = Render::maxRenderImageSize();
    // The area limit is compared in doubles, so a huge width times height cannot overflow; NaN and
    // infinity fail the isfinite tests.
    return std::isfinite(width) && std::isfinite(height) && width >= 1 && height >= 1
           && width * height <= double(largest.width()) * largest.height();
}

void MprRenderContext::currentImage(Result &result, Tessal::PixData &out)
{
    out = getSlice(currentSliceMetaData(result));
}

void MprRenderContext::coveredImage(Result &result, Tessal::PixData &out, std::vector<uint8_t> &coverage)
{
    const Tessal::ImageMetaData metaData = currentSliceMetaData(result);
    out = getSlice(metaData);
    // Coverage is asked only for a cut that produced pixels. Both use the same metadata, so their
    // pixels line up one to one.
    coverage = out.hasData() ? sliceCoverage(metaData) : std::vector<uint8_t>();
    // Without its coverage the cut cannot tell data from empty space.
    if (out.hasData() && coverage.empty())
        out = Tessal::PixData();
}

Tessal::ImageMetaData MprRenderContext::currentSliceMetaData(Result &result)
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model) {
        result = Result::badRequest("invalid context state: no volume model");
        return Tessal::ImageMetaData();
    }
    if (!thicknessFits(m_thickness)) {
        result = Result::badRequest("invalid thickness");
        return Tessal::ImageMetaData();
    }
    result = Result::ok();
    const Tessal::VolumeMetaData volume = model->metaData();
    const QRectF rect = sliceBounds(false);
    const double a = pixelsPerUnit();
    const double s = volume.voxelSpacing();
    // Pixel counts are the bounds in frame pixels divided by frame pixels per layer unit, rounded:
    // bounds 512 pixels wide at 2 pixels per unit give a cut 256 pixels wide.
    const double width = std::round(rect.width() / a);
    const double height = std::round(rect.height() / a);
    // A degenerate camera gives no finite pixel count; the empty image says
    // there is nothing to measure.
    if (!acceptableImageSize(width, height))
        return Tessal::ImageMetaData();

    // Three neighbouring frame pixels give the layer-0 directions of one step across and one step
    // down. These are normalised below, so the cut's axes are unit vectors in voxel coordinates.
    const Tessal::Vector3d o0 = mapPoint(QPointF(0, 0), false);
    const Tessal::Vector3d ox = mapPoint(QPointF(1, 0), false);
    const Tessal::Vector3d oy = mapPoint(QPointF(0, 1), false);
    // The cut starts at the layer-0 point under the bounds' top-left corner, snapped onto any box
    // face it nearly touches.
    Tessal::Vector3d origin = mapPoint(rect.topLeft(), false);
    const Tessal::VoxelBox box = volume.voxelBox();
    origin = {snapToFace(origin.x, box.x0, box.x1), snapToFace(origin.y, box.y0, box.y1),
              snapToFace(origin.z, box.z0, box.z1)};

    Tessal::ImageMetaData metaData(QSize(int(width), int(height)), volume.pixelType(), volume.rescale());
    metaData.setOrigin(origin);
    metaData.setAxes(unit(ox - o0), unit(oy - o0));
    metaData.setPixelSpacing(QSizeF(s * a, s * a));
    metaData.setThickness(m_thickness);
    return metaData;
}

Tessal::PixData MprRenderContext::getSlice(const Tessal::ImageMetaData &metaData)
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model || !metaData.hasGeometry())
        return Tessal::PixData();
    Tessal::PixData pixels = Tessal::PixData::fromMetaData(metaData, true);
    uchar *destination = pixels.data();
    // A null destination leaves nowhere for the engine to write, so the cut is empty.
    if (!destination)
        return Tessal::PixData();
    const Tessal::VolumeMetaData volume = model->metaData();
    const CutPlane plane(metaData);
    // No mask is passed, and the thickness goes to the engine in voxel steps, the same unit
    // thicknessFits checked.
    const ZqResult code = zqGetSlice(model->volume(), nullptr, plane.origin, plane.xAxis, plane.yAxis, metaData.width(),
                                     metaData.height(), sliceMode(), float(metaData.thickness() / volume.voxelSpacing()),
                                     destination, volume.voxelType);
    if (code != ZQ_OK) {
        // A fixed site, not __LINE__: log readers match this line's text.
        Tessal::Log::error(QStringLiteral("%1:%2 %3")
                               .arg(QStringLiteral("Core/Render/src/Render/VolumeRender/MprRenderContext"))
                               .arg(223)
                               .arg(QStringLiteral("zqGetSlice() failed, code: %1").arg(int(code))));
        return Tessal::PixData();
    }
    return pixels;
}

std::vector<uint8_t> MprRenderContext::sliceCoverage(const Tessal::ImageMetaData &metaData)
{
    const std::shared_ptr<VolumeModel> model = boundModel();
    if (!model || !metaData.hasGeometry())
        return {};
    // One zeroed byte per pixel for the engine to fill; the size is multiplied as size_t, so width
    // times height does not overflow int.
    std::vector<uint8_t> coverage(size_t(metaData.width()) * metaData.height());
    const CutPlane plane(metaData);
    if (zqGetSliceCoverage(model->volume(), plane.origin, plane.xAxis, plane.yAxis, metaData.width(),
                           metaData.height(), sliceMode(), float(metaData.thickness() / model->metaData().voxelSpacing()),
                           coverage.data())
        != ZQ_OK)
        return {};
    return coverage;
}

QVector<QPointF> MprRenderContext::screenToImagePoints(const QJsonArray &points)
{
    // Each screen point is mapped back through the centred transform, then into cut pixels: its
    // offset from the bounds' top-left divided by pixels per unit, the same scale
    // currentSliceMetaData uses for the cut's size.
    const QRectF rect = sliceBounds(false);
    const double a = pixelsPerUnit();
    const QTransform inverse = adjustedScreenTransform().inverted();
    QVector<QPointF> mapped;
    mapped.reserve(points.size());
    for (const QJsonValue &point : points) {
        const QPointF q = inverse.map(pointFFromJson(point.toObject()));
        mapped.append(QPointF((q.x() - rect.left()) / a, (q.y() - rect.top()) / a));
    }
    return mapped;
}

Result MprRenderContext::info(const QJsonObject &settings)
{
    // The base's info reply and the request go to statisticsInfo, which adds the region
    // statistics.
    return statisticsInfo(RenderContext::info(settings), settings);
}

} // namespace Nimbra
