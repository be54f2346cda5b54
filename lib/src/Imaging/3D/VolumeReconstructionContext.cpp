/*
 * Plans and drives the stacking of 2D slices into one engine volume. The constructor checks slice
 * sizes, order, pixel types and orientations, picks the slices and slice spacing according to the
 * distance mode, and derives the VolumeMetaData of the resampled voxel grid. Any failure leaves an
 * error string and an invalid geometry. createBuilder then configures an engine builder from that
 * plan, allocateVolume gives it storage on a device, and addSlice must receive indices 0, 1, 2 and
 * so on in order, rescaling and resampling each slice onto the common grid. Only once every slice
 * is added does volume hand out the builder.
 */
#include "Imaging/3D/VolumeReconstructionContext.h"

#include "Imaging/2D/Geometry/PixDataTransform.h"
#include "Imaging/2D/PixData.h"
#include "Imaging/2D/Series/ImageSeries.h"
#include "Imaging/3D/EngineThreadPool.h"
#include "Log/Log.h"

#include <QCoreApplication>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tessal {

namespace {

// Distances within 1 percent of each other count as equal, both in run detection and in
// clustering.
constexpr double distanceTolerance = 0.01;
constexpr double orientationTolerance = 1e-4;
// The engine keeps axis counts in 16 bits.
constexpr qint64 maxAxisCount = 32767;

QString tr(const char *text)
{
    return QCoreApplication::translate("VolumeReconstructionContext", text);
}

void logError(int line, const QString &message)
{
    Log::error(QStringLiteral("%1:%2 %3")
                   .arg(QStringLiteral("lib/src/Imaging/3D/VolumeReconstructionContext"))
                   .arg(line)
                   .arg(message));
}

QString number(double v)
{
    return QString::number(v, 'g', -1);
}

QString axesText(const ImageMetaData &m)
{
    const Vector3d x = m.xAxis();
    const Vector3d y = m.yAxis();
    return QStringLiteral("((%1,%2,%3),(%4,%5,%6))")
        .arg(number(x.x), number(x.y), number(x.z), number(y.x), number(y.y), number(y.z));
}

// Only four pixel types are supported. The 0 for any other type makes construct fail.
int voxelTypeOf(int pixelType)
{
    switch (pixelType) {
    case PixelType::Signed8: return ZQ_VOXEL_INT8;
    case PixelType::Unsigned8: return ZQ_VOXEL_UINT8;
    case PixelType::Signed16: return ZQ_VOXEL_INT16;
    case PixelType::Unsigned16: return ZQ_VOXEL_UINT16;
    default: return 0;
    }
}

bool validAxisCount(qint64 n)
{
    return n >= 1 && n <= maxAxisCount;
}

// Rejects NaN and infinities as well as zero and negative values.
bool positiveFinite(double v)
{
    return std::isfinite(v) && v > 0;
}

// The longest run of equal distances (first, last as slice numbers); ties
// keep the earlier run. False when every distance is 0.
bool longestUniformRun(const QVector<double> &d, int *first, int *last)
{
    // d holds one distance per neighbouring slice pair, so there are n slices. e is the first
    // slice of the current run and r its reference distance; later distances are compared with r,
    // not with a running mean. While r is 0, the run restarts at the next distance, so zero
    // distances never start a run. For example, d = {1,1,2,2,2} closes slices 0..2 at i = 2, and
    // the final check picks 2..5, since 3 distances beat 2.
    const int n = d.size() + 1;
    int e = 0;
    double r = d.at(0);
    bool found = false;
    int bestFirst = 0;
    int bestLast = 0;
    for (int i = 1; i < d.size(); ++i) {
        if (r == 0) {
            e = i;
            r = d.at(i);
        } else if (std::abs(d.at(i) - r) < distanceTolerance * std::max(std::abs(d.at(i)), std::abs(r))) {
            continue;
        } else {
            // A run that ends at slice i covers i - e distances; the strict > keeps the earlier
            // run on ties.
            if (!found || i - e > bestLast - bestFirst) {
                bestFirst = e;
                bestLast = i;
                found = true;
            }
            e = i;
            r = d.at(i);
        }
    }
    // The run still open at the end reaches the last slice, n - 1.
    if (r != 0) {
        if (!found || n - 1 - e > bestLast - bestFirst) {
            bestFirst = e;
            bestLast = n - 1;
            found = true;
        }
    }
    *first = bestFirst;
    *last = bestLast;
    return found;
}

// The rescale whose whole stored range covers every slice's real values.
LinearTransform volumeRescale(const QVector<ImageMetaData> &slices, const StoredValueRange &range)
{
    // Each slice maps both ends of the stored range through its own float rescale. lo and hi
    // collect the extremes over all slices, and the result maps range.first to lo and range.second
    // to hi. For example, with range 0..100, one slice giving 0..100 and another giving -50..150
    // yield slope 2 and intercept -50.
    double lo = 0;
    double hi = 0;
    for (int i = 0; i < slices.size(); ++i) {
        const float slope = slices.at(i).rescaleSlope();
        const float intercept = slices.at(i).rescaleIntercept();
        const double a = double(float(range.first) * slope + intercept);
        const double b = double(float(range.second) * slope + intercept);
        if (i == 0) {
            lo = a;
            hi = b;
        }
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    const double slope = (hi - lo) / double(range.second - range.first);
    return LinearTransform(slope, lo - range.first * slope);
}

// Stored values of one rescale rewritten for another, rounded with halves
// upwards and saturated to the type.
template <typename Tag>
void convertSamples(const void *source, void *target, qint64 count, float slope, float intercept)
{
    using Sample = typename Tag::Sample;
    const Sample *in = static_cast<const Sample *>(source);
    Sample *out = static_cast<Sample *>(target);
    for (qint64 i = 0; i < count; ++i) {
        // floor(x + 0.5) rounds halves upward: 2.5 becomes 3 and -2.5 becomes -2. The value is
        // then clamped to the sample type's limits.
        const double v = std::floor(double(in[i]) * slope + intercept + 0.5);
        const double c = std::clamp(v, double(Tag::Traits::lo), double(Tag::Traits::hi));
        out[i] = Sample(c);
    }
}

void releaseBuilder(ZqVolumeBuilder *builder)
{
    // The pool is read from the builder before the builder is freed. This also serves as the
    // shared pointer's deleter, so a pool attached in allocateVolume goes with the builder.
    destroyEngineThreadPool(zqGetVolumeThreadPool(builder));
    zqFreeVolume(builder);
}

} // namespace

VolumeReconstructionContext::VolumeReconstructionContext() = default;

VolumeReconstructionContext::VolumeReconstructionContext(const QVector<ImageMetaData> &slices,
                                                         const QVector<int> &sourceIndices, int distanceMode)
{
    m_distanceMode = distanceMode;
    construct(slices, sourceIndices);
}

void VolumeReconstructionContext::fail(const QString &text)
{
    m_errorString = text;
    // Resetting the geometry makes isValid false, so createBuilder refuses to build after any
    // failure.
    m_geometry = VolumeMetaData();
}

void VolumeReconstructionContext::construct(const QVector<ImageMetaData> &slices, const QVector<int> &sourceIndices)
{
    // Every slice must be 1..32767 pixels on both sides before any geometry is computed.
    for (const ImageMetaData &s : slices) {
        if (!validAxisCount(s.width()) || !validAxisCount(s.height())) {
            fail(tr("invalid slice size"));
            return;
        }
    }
    QVector<double> distances = sliceDistances(slices);
    // Missing distances or any slice without geometry counts as unordered; a single slice reports
    // too few slices instead.
    bool ordered = !distances.isEmpty();
    for (const ImageMetaData &s : slices)
        ordered = ordered && s.hasGeometry();
    // The voxel stack runs along the normal from the first slice: slices
    // given highest first would give a mirrored volume.
    if (ordered && slices.last().slicePosition() < slices.first().slicePosition())
        ordered = false;
    if (!ordered) {
        fail(slices.size() > 1 ? tr("invalid slice order") : tr("not enough slices"));
        return;
    }

    int first = 0;
    int last = slices.size() - 1;
    if (m_distanceMode == SlicingInfo::UseMaxUniformRange) {
        if (!longestUniformRun(distances, &first, &last)) {
            fail(tr("no uniform slice distance range found"));
            return;
        }
        // Keeps exactly the distances between the kept slices: first 2 and last 5 keep d[2], d[3]
        // and d[4].
        distances = distances.mid(first, last - first);
    }

    const QVector<QPair<double, int>> groups = clusterValues(distances, distanceTolerance);
    double sum = 0;
    for (double d : distances)
        sum += d;
    // The true mean of the kept distances: the groups' first values would
    // drift on jittered series.
    const double mean = std::abs(sum) / distances.size();

    m_slices = slices.mid(first, last - first + 1);
    const int k = m_slices.size();
    // checkSlices also sets m_pixelSize to the smallest spacings, which u below depends on, so it
    // must run first.
    if (!checkSlices())
        return;

    const ImageMetaData &head = m_slices.first();
    // The first slice's type stands for all of them, since checkSlices has already rejected any
    // mismatch.
    const int voxelType = voxelTypeOf(head.pixelType());
    if (voxelType == 0) {
        logError(__LINE__, QStringLiteral("unsupported pixel type %1").arg(pixelTypeName(head.pixelType())));
        fail(tr("unsupported pixel type"));
        return;
    }
    // Every slice's own spacing places its corners and its pixels.
    for (const ImageMetaData &s : m_slices) {
        if (!positiveFinite(s.pixelSpacing().width()) || !positiveFinite(s.pixelSpacing().height())) {
            fail(tr("invalid pixel size"));
            return;
        }
    }

    const Vector3d xAxis = head.xAxis();
    const Vector3d yAxis = head.yAxis();
    const Vector3d normal = xAxis.cross(yAxis);
    // u is the single voxel size of all three output axes: the finer of the two smallest pixel
    // spacings.
    const double u = std::min(m_pixelSize.width(), m_pixelSize.height());

    const double inf = std::numeric_limits<double>::infinity();
    double lo[3] = {inf, inf, inf};
    double hi[3] = {-inf, -inf, -inf};
    // Projects each slice's four outer corners onto the head's axes and normal. lo and hi then
    // bound all slices in those coordinates.
    for (const ImageMetaData &s : m_slices) {
        const Vector3d w = s.xAxis() * (s.width() * s.pixelSpacing().width());
        const Vector3d h = s.yAxis() * (s.height() * s.pixelSpacing().height());
        const Vector3d corners[4] = {s.origin(), s.origin() + w, s.origin() + h, s.origin() + w + h};
        for (const Vector3d &c : corners) {
            const double p[3] = {c.dot(xAxis), c.dot(yAxis), c.dot(normal)};
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
    }

    // The 0.01 absorbs rounding before ceil: an extent of 10.004 grid pixels gives 10, while 10.02
    // gives 11. The negated range test below also rejects NaN.
    const double gridWidth = std::ceil((hi[0] - lo[0]) / m_pixelSize.width() - 0.01);
    const double gridHeight = std::ceil((hi[1] - lo[1]) / m_pixelSize.height() - 0.01);
    if (!(gridWidth >= 1 && gridWidth <= maxAxisCount && gridHeight >= 1 && gridHeight <= maxAxisCount)) {
        fail(tr("invalid volume size"));
        return;
    }
    m_sliceSize = QSize(int(gridWidth), int(gridHeight));
    const qint64 width = zqResampledVoxelCount(m_sliceSize.width(), m_pixelSize.width(), u);
    const qint64 height = zqResampledVoxelCount(m_sliceSize.height(), m_pixelSize.height(), u);

    qint64 depth = 0;
    // A single distance group means a uniform stack whose spacing, minimum and maximum all equal
    // the mean.
    if (groups.size() == 1) {
        m_uniform = true;
        m_sliceSpacing = m_minSliceDistance = m_maxSliceDistance = mean;
        depth = zqResampledVoxelCount(k, mean, u);
    } else {
        m_uniform = false;
        // The minimum and maximum come from the groups' absolute values. top is the group with the
        // largest second member, with ties going to the smaller distance.
        m_minSliceDistance = std::abs(groups.first().first);
        m_maxSliceDistance = std::abs(groups.first().first);
        QPair<double, int> top = groups.first();
        for (const QPair<double, int> &g : groups) {
            m_minSliceDistance = std::min(m_minSliceDistance, std::abs(g.first));
            m_maxSliceDistance = std::max(m_maxSliceDistance, std::abs(g.first));
            if (g.second > top.second || (g.second == top.second && g.first < top.first))
                top = g;
        }
        // The leading distance is used only when its group's second member exceeds 2. For example,
        // {1.0:5, 2.0:1} gives 1.0, while {1.0:2, 2.0:2} falls back to the mean.
        m_sliceSpacing = top.second > 2 ? top.first : mean;
        // The interpolating mode keeps every distance and lets the engine size the depth from
        // them; the other modes use the single spacing.
        if (m_distanceMode == SlicingInfo::InterpolateNonUniformSlices) {
            m_sliceDistances = distances;
            depth = zqResampledVoxelCountVariable(k, m_sliceDistances.constData(), u);
        } else {
            depth = zqResampledVoxelCount(k, m_sliceSpacing, u);
        }
    }
    // The engine interpolates across each axis, so a volume one voxel wide or
    // high could never be stored.
    if (!validAxisCount(width) || !validAxisCount(height) || !validAxisCount(depth) || !validAxisCount(k) || width < 2
        || height < 2) {
        m_sliceDistances.clear();
        fail(tr("invalid volume size"));
        return;
    }

    // Counts every slice given, before any trimming.
    m_sourceSliceCount = slices.size();
    m_valueRange = head.storedValueRange();
    // Source indices are trimmed like the slices. The range takes the min and max of the two ends,
    // so descending indices work too.
    m_sourceIndices = sourceIndices.mid(first, last - first + 1);
    if (!m_sourceIndices.isEmpty())
        m_sourceIndexRange = {std::min(m_sourceIndices.first(), m_sourceIndices.last()),
                              std::max(m_sourceIndices.first(), m_sourceIndices.last())};

    VolumeMetaData g;
    g.xsize = int(width);
    g.ysize = int(height);
    g.zsize = int(depth);
    g.voxelType = voxelType;
    // The engine centres each resampled axis on its source samples, so the
    // voxel grid overhangs the slices by half the difference of the spans.
    const double stack = std::abs(m_slices.last().slicePosition() - m_slices.first().slicePosition());
    // For example, width 11 at u 0.5 spans 5 while 10 pixels of 0.55 span 4.95, so the grid
    // overhangs by 0.025 on each side.
    const double mx = ((width - 1) * u - (m_sliceSize.width() - 1) * m_pixelSize.width()) / 2;
    const double my = ((height - 1) * u - (m_sliceSize.height() - 1) * m_pixelSize.height()) / 2;
    const double m = ((depth - 1) * u - stack) / 2;
    // The low corner in axis coordinates, moved back by the overhangs and turned into patient
    // space along the head's axes.
    const Vector3d origin = xAxis * (lo[0] - mx) + yAxis * (lo[1] - my) + normal * (lo[2] - m);
    const double o[3] = {origin.x, origin.y, origin.z};
    const double xa[3] = {xAxis.x, xAxis.y, xAxis.z};
    const double ya[3] = {yAxis.x, yAxis.y, yAxis.z};
    for (int a = 0; a < 3; ++a) {
        g.origin[a] = o[a];
        g.xAxis[a] = xa[a];
        g.yAxis[a] = ya[a];
        g.spacing[a] = u;
    }
    const LinearTransform rescale = volumeRescale(m_slices, m_valueRange);
    g.rescaleSlope = float(rescale.slope());
    g.rescaleIntercept = float(rescale.intercept());
    m_geometry = g;
    // The in-plane low corner without any normal component; addSlice measures each slice's origin
    // from it.
    m_gridOrigin = xAxis * lo[0] + yAxis * lo[1];
}

bool VolumeReconstructionContext::checkSlices()
{
    const ImageMetaData &head = m_slices.first();
    // m_pixelSize starts from the head and takes the smallest width and height over all slices. A
    // slice number in a failure counts from 0 within the trimmed slices.
    m_pixelSize = head.pixelSpacing();
    for (int i = 1; i < m_slices.size(); ++i) {
        const ImageMetaData &s = m_slices.at(i);
        if (s.pixelType() != head.pixelType()) {
            logError(__LINE__, QStringLiteral("different pixel type for slice #%1 (%2 instead of %3)")
                                   .arg(i)
                                   .arg(pixelTypeName(s.pixelType()), pixelTypeName(head.pixelType())));
            fail(tr("different pixel type (slice #%1)").arg(i));
            return false;
        }
        m_pixelSize.setWidth(std::min(m_pixelSize.width(), s.pixelSpacing().width()));
        m_pixelSize.setHeight(std::min(m_pixelSize.height(), s.pixelSpacing().height()));
        if (!s.sameOrientation(head, orientationTolerance)) {
            logError(__LINE__, QStringLiteral("different orientation for slice #%1 %2 instead of %3")
                                   .arg(i)
                                   .arg(axesText(s), axesText(head)));
            fail(tr("different orientation (slice #%1)").arg(i));
            return false;
        }
    }
    return true;
}

QSharedPointer<ZqVolumeBuilder> VolumeReconstructionContext::createBuilder()
{
    // Without a valid plan this returns null and leaves the state unchanged.
    if (!m_geometry.isValid())
        return {};
    ZqVolumeBuilder *builder = zqCreateVolumeBuilder();
    if (!builder) {
        m_errorString = tr("out of memory");
        m_state = Failed;
        return {};
    }
    const int k = m_slices.size();
    ZqResult c = zqSetVolumeValueOffset(builder, 1);
    // Each configuration step runs only after the previous one returned ZQ_OK, so c holds the
    // first failure.
    if (c == ZQ_OK) {
        // Variable distances exist only in the interpolating mode; otherwise the builder gets one
        // uniform grid spacing.
        if (!m_sliceDistances.isEmpty())
            c = zqSetVolumeSlices(builder, m_sliceSize.width(), m_sliceSize.height(), k, m_pixelSize.width(),
                                  m_pixelSize.height(), m_sliceDistances.constData());
        else
            c = zqSetVolumeGrid(builder, m_sliceSize.width(), m_sliceSize.height(), k, m_pixelSize.width(),
                                m_pixelSize.height(), m_sliceSpacing);
    }
    const int32_t axes[3] = {ZQ_AXIS_X, ZQ_AXIS_Y, ZQ_AXIS_Z};
    for (int a = 0; a < 3 && c == ZQ_OK; ++a)
        c = zqSetVolumeSpacing(builder, axes[a], m_geometry.spacing[a]);
    if (c == ZQ_OK)
        c = zqSetVolumeValueRange(builder, m_valueRange.first, m_valueRange.second);
    if (c != ZQ_OK) {
        // A partly configured builder is freed on failure, and the error text carries the engine
        // code.
        releaseBuilder(builder);
        m_errorString = tr("internal error #%1").arg(c);
        m_state = Failed;
        return {};
    }
    m_builder = QSharedPointer<ZqVolumeBuilder>(builder, releaseBuilder);
    // A new builder starts taking slices again from index 0.
    m_addedSliceCount = 0;
    m_state = BuilderCreated;
    return m_builder;
}

bool VolumeReconstructionContext::allocateVolume(int device)
{
    if (!m_builder)
        return false;
    // The device serves as both arguments. A software device also gets a thread pool, which
    // releaseBuilder frees later.
    const ZqResult c = zqCreateVolumeStorage(m_builder.data(), device, device);
    if (c == ZQ_OK) {
        if (zqGetRenderDeviceType(device) == ZQ_DEVICE_SOFTWARE)
            zqSetVolumeThreadPool(m_builder.data(), createEngineThreadPool());
        m_state = Loading;
        return true;
    }
    if (c == ZQ_OUT_OF_MEMORY)
        m_errorString = device != 0 ? tr("out of video memory") : tr("out of memory");
    else
        m_errorString = tr("internal error #%1").arg(c);
    m_state = Failed;
    return false;
}

bool VolumeReconstructionContext::addSlice(int index, const void *pixels, qint64 byteCount)
{
    // The builder takes the next slice whatever the index, so anything but
    // the next one would land at the wrong depth.
    if (!m_builder || m_state != Loading || index != m_addedSliceCount.load() || index < 0
        || index >= m_slices.size() || !pixels)
        return false;
    // A copy, because the conversion below rewrites its rescale.
    ImageMetaData meta = m_slices.at(index);
    if (byteCount < meta.byteCount())
        return false;

    PixData slice(meta, pixels);
    // Maps this slice's stored values onto the volume's rescale. For example, a slice with slope 1
    // and intercept 0 against a volume with slope 2 and intercept -50 gives slope 0.5 and
    // intercept 25, so stored 100 becomes 75, which the volume reads as 2*75-50 = 100. Float
    // rounding lets nearly equal rescales count as identity and skip the copy.
    const LinearTransform s(double(float(meta.rescaleSlope() / m_geometry.rescaleSlope)),
                            double(float((meta.rescaleIntercept() - m_geometry.rescaleIntercept)
                                         / m_geometry.rescaleSlope)));
    if (!s.isIdentity()) {
        meta.setRescale(m_geometry.rescaleSlope, m_geometry.rescaleIntercept);
        PixData converted = PixData::fromMetaData(meta, true);
        if (!converted.hasData())
            return false;
        const float slope = float(s.slope());
        const float intercept = float(s.intercept());
        // The pixel type selects the sample type that convertSamples reads and writes.
        dispatchScalarType(meta.pixelType(), [&](auto tag) {
            convertSamples<decltype(tag)>(pixels, converted.data(), meta.pixelCount(), slope, intercept);
        });
        slice = converted;
    }

    // Only slices whose size differs from the grid are resampled; slices already of the grid size
    // pass as they are. For example, spacing 0.8 over a grid pixel of 0.5 scales by 1.6, and an
    // origin 5 along xAxis from the grid origin shifts by 10 pixels.
    if (meta.size() != m_sliceSize) {
        const Vector3d d = meta.origin() - m_gridOrigin;
        const Vector3d xAxis(m_geometry.xAxis[0], m_geometry.xAxis[1], m_geometry.xAxis[2]);
        const Vector3d yAxis(m_geometry.yAxis[0], m_geometry.yAxis[1], m_geometry.yAxis[2]);
        // Offsets in grid pixels, whose sides differ for non-square pixels.
        const QTransform t(meta.pixelSpacing().width() / m_pixelSize.width(), 0, 0,
                           meta.pixelSpacing().height() / m_pixelSize.height(), d.dot(xAxis) / m_pixelSize.width(),
                           d.dot(yAxis) / m_pixelSize.height());
        slice = Imaging::transformPixData(slice, m_sliceSize, t, 1, nullptr, Imaging::noFill + 1, 2);
        if (!slice.hasData())
            return false;
    }

    // A failed add leaves the count unchanged, so the same index can be tried again.
    if (zqAddVolumeSlice(m_builder.data(), slice.constData(), m_geometry.voxelType) != ZQ_OK)
        return false;
    // fetch_add returns the previous count, so adding the last slice reaches the slice count and
    // completes the volume.
    if (m_addedSliceCount.fetch_add(1) + 1 == m_slices.size())
        m_state = Complete;
    return true;
}

QSharedPointer<ZqVolume> VolumeReconstructionContext::volume() const
{
    // Until the last slice is added, this gives a null pointer.
    return m_state == Complete ? m_builder : QSharedPointer<ZqVolume>();
}

VolumeSliceInfo VolumeReconstructionContext::sliceInfo() const
{
    VolumeSliceInfo info;
    info.usedSliceMin = m_sourceIndexRange.first;
    info.usedSliceMax = m_sourceIndexRange.second;
    info.originalSliceCount = m_sourceSliceCount;
    info.sliceDistance = m_sliceSpacing;
    info.minSliceDistance = m_minSliceDistance;
    info.maxSliceDistance = m_maxSliceDistance;
    info.slicePixelSize = m_pixelSize;
    info.mode = m_distanceMode;
    info.uniform = m_uniform;
    return info;
}

} // namespace Tessal
