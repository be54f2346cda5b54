/*
 * Builds histograms and region-of-interest (ROI) statistics for the image a 2D view shows,
 * counting only pixels that the coverage marks as showing data. histograms and roiStatistics both
 * get the image and its coverage from coveredImage, turn JSON into ROIs with roiFromJson, then cut
 * closed shapes to their covered spans with coveredSpans or test a point ROI with pointCovered. An
 * empty coverage means every pixel counts, and each helper then falls through to the uncovered
 * case. Histograms wider than a fixed entry count are answered empty so memory stays bounded.
 */
#include "Render/AbstractImageRenderContext.h"

#include "Imaging/2D/Roi/ClosedShapeRoi.h"
#include "Imaging/2D/Roi/EllipticalRoi.h"
#include "Imaging/2D/Roi/PixelDataPointRoi.h"
#include "Imaging/2D/Roi/PolygonalRoi.h"
#include "Imaging/2D/Roi/RoiStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Nimbra {

namespace {

// 32-bit images can span 2^32 values; a histogram wider than this would
// take gigabytes, so it is answered empty.
constexpr qint64 largestHistogram = (qint64(1) << 20) + 1;

// Checking high >= low first also rejects the state where no pixel was covered (low still at max,
// high at min), and because of the short circuit the subtraction then never overflows. For
// example, 0..255 needs 256 entries and passes, and a range of 2^20 + 2 values fails.
bool countable(qint64 low, qint64 high) { return high >= low && high - low + 1 <= largestHistogram; }

// Only single-channel images get a histogram; colour images give an empty one.
Tessal::RangeVector imageHistogram(const Tessal::PixData &image)
{
    if (image.channelCount() != 1)
        return Tessal::RangeVector();
    const Tessal::StoredValueRange range = image.valueRange();
    if (!countable(range.first, range.second))
        return Tessal::RangeVector();
    return image.histogram(range);
}

// The whole image's histogram over the pixels the coverage marks.
Tessal::RangeVector coveredHistogram(const Tessal::PixData &image, const std::vector<uint8_t> &coverage)
{
    if (coverage.empty())
        return imageHistogram(image);
    // The coverage must hold exactly one byte per pixel, row by row; any mismatch answers empty
    // rather than reading past either buffer.
    if (image.channelCount() != 1 || !image.hasData() || coverage.size() != size_t(image.width()) * image.height())
        return Tessal::RangeVector();
    Tessal::RangeVector histogram;
    // The lambda is instantiated per scalar pixel type, so Sample is the real element type and the
    // raw data can be read as an array of it.
    Tessal::dispatchScalarType(image.pixelType(), [&](auto tag) {
        using Sample = typename decltype(tag)::Sample;
        const Sample *samples = reinterpret_cast<const Sample *>(image.constData());
        const size_t count = coverage.size();
        qint64 low = std::numeric_limits<qint64>::max();
        qint64 high = std::numeric_limits<qint64>::min();
        // The first pass finds the covered range, so the histogram spans only covered values; the
        // empty space around a volume does not stretch it.
        for (size_t i = 0; i < count; ++i) {
            if (coverage[i]) {
                low = std::min<qint64>(low, samples[i]);
                high = std::max<qint64>(high, samples[i]);
            }
        }
        if (!countable(low, high))
            return;
        histogram = Tessal::RangeVector({int(low), int(high)});
        quint64 *entries = histogram.data();
        // The second pass indexes by value minus low: covered values 10, 12, 12 give low 10 and
        // high 12, and add 1 at index 0 and 2 at index 2.
        for (size_t i = 0; i < count; ++i)
            if (coverage[i])
                ++entries[qint64(samples[i]) - low];
    });
    return histogram;
}

// The spans' pixels the coverage of an image of that width marks.
Tessal::PixelSpanList coveredSpans(const Tessal::PixelSpanList &spans, const std::vector<uint8_t> &coverage,
                                   int width)
{
    if (coverage.empty())
        return spans;
    Tessal::PixelSpanList covered;
    for (int i = 0; i < spans.count(); ++i) {
        const Tessal::PixelSpan span = spans.at(i);
        if (!span.isValid())
            continue;
        // Each span's row starts at y times width in the coverage, so spans must lie inside the
        // image whose width is passed.
        const uint8_t *row = coverage.data() + size_t(span.y()) * width;
        int start = -1;
        // x runs one past lastX as a sentinel that counts as uncovered, so a run reaching the
        // span's end is still closed and appended. With span x 2..5 and coverage 0,1,1,0, the code
        // appends a span starting at 3 with length 2.
        for (int x = span.x(); x <= span.lastX() + 1; ++x) {
            const bool shown = x <= span.lastX() && row[x];
            if (shown && start < 0)
                start = x;
            if (!shown && start >= 0) {
                covered.append(start, span.y(), x - start);
                start = -1;
            }
        }
    }
    return covered;
}

// Whether the pixels a bilinear sample at the point reads all show data.
bool pointCovered(const QPointF &point, const std::vector<uint8_t> &coverage, int width, int height)
{
    if (coverage.empty())
        return true;
    // Written as !(x >= 0) so that NaN coordinates also fail; a point exactly on the right or
    // bottom edge is allowed and clamped below.
    if (!(point.x() >= 0) || !(point.y() >= 0) || point.x() > width || point.y() > height)
        return false;
    // Floor and ceil give the up to four neighbours that a bilinear read uses, clamped to the last
    // row and column; (2.5, 3) checks columns 2 and 3 in row 3.
    const int x0 = std::min(int(std::floor(point.x())), width - 1);
    const int y0 = std::min(int(std::floor(point.y())), height - 1);
    const int x1 = std::min(int(std::ceil(point.x())), width - 1);
    const int y1 = std::min(int(std::ceil(point.y())), height - 1);
    const auto at = [&](int x, int y) { return coverage[size_t(y) * width + x] != 0; };
    return at(x0, y0) && at(x1, y0) && at(x0, y1) && at(x1, y1);
}

Tessal::RangeVector valuesHistogram(const QVector<int> &values)
{
    if (values.isEmpty())
        return Tessal::RangeVector();
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    // The same size limit applies to ROI values, so a wide spread of values gives an empty
    // histogram rather than a huge one.
    return countable(*low, *high) ? Tessal::valueHistogram(values) : Tessal::RangeVector();
}

} // namespace

QJsonObject histogramToJson(const Tessal::RangeVector &histogram, const Tessal::LinearTransform &rescale)
{
    // Invalid or zero-size histograms become {}, so the array keeps one element per request item.
    if (!histogram.isValid() || histogram.size() == 0)
        return QJsonObject();
    QJsonArray counts;
    for (quint64 count : histogram.entries())
        counts.append(double(count));
    // Counts are written as doubles because JSON numbers have no 64-bit integer form; slope and
    // intercept let the client map stored values to rescaled ones.
    return {{"histogramm", counts},
            {"begin", histogram.range().first},
            {"end", histogram.range().second},
            {"slope", rescale.slope()},
            {"intercept", rescale.intercept()}};
}

Result AbstractImageRenderContext::roiFromJson(const QJsonObject &roi, std::shared_ptr<Tessal::PixelDataRoi> &out)
{
    // Points are converted from screen to image pixel coordinates before the shape checks, so the
    // checks count points and do not look at positions.
    const QVector<QPointF> points = screenToImagePoints(roi.value(QLatin1String("points")).toArray());
    const QString shape = roi.value(QLatin1String("shape")).toString();
    std::shared_ptr<Tessal::ClosedShapeRoi> closed;
    if (shape == QLatin1String("ellipse")) {
        // An ellipse needs exactly four points and a polygon at least three; setPoints can still
        // refuse the shape.
        if (points.size() != 4)
            return Result::badRequest("invalid elliptical roi");
        closed = std::make_shared<Tessal::EllipticalRoi<Tessal::EllipticalShape<QPointF>>>();
    } else if (shape == QLatin1String("polygon")) {
        if (points.size() < 3)
            return Result::badRequest("invalid polygonal roi");
        closed = std::make_shared<Tessal::PolygonalRoi<Tessal::PolygonalShape<QPointF>>>();
    } else if (shape == QLatin1String("point")) {
        if (points.size() != 1)
            return Result::badRequest("invalid point roi");
        // A point ROI is complete here and returns early without the closed-shape setPoints step.
        out = std::make_shared<Tessal::PixelDataPointRoi>(points.first());
        return Result::ok();
    } else {
        return Result::badRequest("unknown roi type");
    }
    if (!closed->setPoints(points))
        return Result::badRequest("invalid roi shape");
    out = closed;
    return Result::ok();
}

Result AbstractImageRenderContext::histograms(const QJsonArray &rois)
{
    Result result;
    Tessal::PixData image;
    std::vector<uint8_t> coverage;
    coveredImage(result, image, coverage);
    if (result.isError())
        return result;
    const Tessal::LinearTransform rescale = image.rescale();
    // The first element is always the whole image's histogram, followed by one element per ROI in
    // request order.
    QJsonArray reply{histogramToJson(coveredHistogram(image, coverage), rescale)};
    for (const QJsonValue &element : rois) {
        if (!element.isObject())
            return Result::badRequest("invalid roi");
        std::shared_ptr<Tessal::PixelDataRoi> roi;
        const Result built = roiFromJson(element.toObject(), roi);
        if (built.isError())
            return built;
        QVector<int> values;
        // Closed shapes use the identity transform because their points are already in image
        // coordinates.
        if (const auto *closed = dynamic_cast<const Tessal::ClosedShapeRoi *>(roi.get())) {
            values = Tessal::pixelValuesInSpans(
                image, coveredSpans(closed->spans(image.metaData(), QTransform()), coverage, image.width()));
        } else if (const auto *point = dynamic_cast<const Tessal::PixelDataPointRoi *>(roi.get())) {
            const float value = point->value(image, 1);
            // A point adds a value only if it is finite and all the pixels its sample reads show
            // data, so an uncovered point gives an empty histogram.
            if (std::isfinite(value) && pointCovered(point->point(), coverage, image.width(), image.height()))
                values.append(int(value));
        }
        reply.append(histogramToJson(valuesHistogram(values), rescale));
    }
    return Result::ok(reply);
}

Result AbstractImageRenderContext::statisticsInfo(const Result &base, const QJsonObject &request)
{
    if (base.isError())
        return base;
    QJsonObject reply;
    const Result statistics = roiStatistics(request, reply);
    if (statistics.isError())
        return statistics;
    return Result::ok(reply);
}

Result AbstractImageRenderContext::roiStatistics(const QJsonObject &request, QJsonObject &reply)
{
    const auto entry = request.constFind(QLatin1String("roi"));
    // Without a "roi" key, success leaves the reply untouched, so statisticsInfo then answers an
    // empty object.
    if (entry == request.constEnd())
        return Result::ok();
    QJsonObject roiCopy = entry->toObject();
    Result result;
    Tessal::PixData image;
    std::vector<uint8_t> coverage;
    coveredImage(result, image, coverage);
    if (result.isError())
        return result;
    std::shared_ptr<Tessal::PixelDataRoi> roi;
    const Result built = roiFromJson(roiCopy, roi);
    if (built.isError())
        return built;

    // The statistics start as NaN, and only a finite result replaces them; multi-channel images
    // and uncovered points keep NaN.
    Tessal::RoiStatistics statistics{NAN, NAN, NAN, NAN};
    if (image.channelCount() == 1) {
        if (const auto *closed = dynamic_cast<const Tessal::ClosedShapeRoi *>(roi.get())) {
            statistics = Tessal::roiStatistics(
                image, coveredSpans(closed->spans(image.metaData(), QTransform()), coverage, image.width()));
        } else if (const auto *point = dynamic_cast<const Tessal::PixelDataPointRoi *>(roi.get())) {
            const float value = point->value(image, pixelFilter());
            if (std::isfinite(value) && pointCovered(point->point(), coverage, image.width(), image.height())) {
                // A point's value is rescaled here by hand: value 100 with slope 2 and intercept
                // -1024 gives -824, and a single value has standard deviation 0.
                const float rescaled = float(value * image.rescale().slope() + image.rescale().intercept());
                statistics = {rescaled, rescaled, rescaled, 0.0f};
            }
        }
    }
    // The ROI is echoed back in every case, and only all-finite statistics are added, so the
    // client can tell "no statistics" from zero.
    if (std::isfinite(statistics.min) && std::isfinite(statistics.max) && std::isfinite(statistics.mean)
        && std::isfinite(statistics.stdDev)) {
        roiCopy.insert(QStringLiteral("min"), double(statistics.min));
        roiCopy.insert(QStringLiteral("max"), double(statistics.max));
        roiCopy.insert(QStringLiteral("avg"), double(statistics.mean));
        roiCopy.insert(QStringLiteral("stddev"), double(statistics.stdDev));
    }
    reply.insert(QStringLiteral("roi"), roiCopy);
    return Result::ok();
}

} // namespace Nimbra
