#include "Render/AbstractImageRenderContext.h"

#include "Imaging/2D/Roi/ClosedShapeRoi.h"
#include "Imaging/2D/Roi/EllipticalRoi.h"
#include "Imaging/2D/Roi/PixelDataPointRoi.h"
#include "Imaging/2D/Roi/PolygonalRoi.h"
#include "Imaging/2D/Roi/RoiStatistics.h"

#include <algorithm>
#include <cmath>

namespace Nimbra {

namespace {

// 32-bit images can span 2^32 values; a histogram wider than this would
// take gigabytes, so it is answered empty.
constexpr qint64 largestHistogram = (qint64(1) << 20) + 1;

bool countable(qint64 low, qint64 high) { return high >= low && high - low + 1 <= largestHistogram; }

Tessal::RangeVector imageHistogram(const Tessal::PixData &image)
{
    if (image.channelCount() != 1)
        return Tessal::RangeVector();
    const Tessal::StoredValueRange range = image.valueRange();
    if (!countable(range.first, range.second))
        return Tessal::RangeVector();
    return image.histogram(range);
}

Tessal::RangeVector valuesHistogram(const QVector<int> &values)
{
    if (values.isEmpty())
        return Tessal::RangeVector();
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    return countable(*low, *high) ? Tessal::valueHistogram(values) : Tessal::RangeVector();
}

} // namespace

QJsonObject histogramToJson(const Tessal::RangeVector &histogram, const Tessal::LinearTransform &rescale)
{
    if (!histogram.isValid() || histogram.size() == 0)
        return QJsonObject();
    QJsonArray counts;
    for (quint64 count : histogram.entries())
        counts.append(double(count));
    return {{"histogramm", counts},
            {"begin", histogram.range().first},
            {"end", histogram.range().second},
            {"slope", rescale.slope()},
            {"intercept", rescale.intercept()}};
}

Result AbstractImageRenderContext::roiFromJson(const QJsonObject &roi, std::shared_ptr<Tessal::PixelDataRoi> &out)
{
    const QVector<QPointF> points = screenToImagePoints(roi.value(QLatin1String("points")).toArray());
    const QString shape = roi.value(QLatin1String("shape")).toString();
    std::shared_ptr<Tessal::ClosedShapeRoi> closed;
    if (shape == QLatin1String("ellipse")) {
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
    currentImage(result, image);
    if (result.isError())
        return result;
    const Tessal::LinearTransform rescale = image.rescale();
    QJsonArray reply{histogramToJson(imageHistogram(image), rescale)};
    for (const QJsonValue &element : rois) {
        if (!element.isObject())
            return Result::badRequest("invalid roi");
        std::shared_ptr<Tessal::PixelDataRoi> roi;
        const Result built = roiFromJson(element.toObject(), roi);
        if (built.isError())
            return built;
        QVector<int> values;
        if (const auto *closed = dynamic_cast<const Tessal::ClosedShapeRoi *>(roi.get())) {
            values = closed->pixelValues(image, QTransform());
        } else if (const auto *point = dynamic_cast<const Tessal::PixelDataPointRoi *>(roi.get())) {
            const float value = point->value(image, 1);
            if (std::isfinite(value))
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
    if (entry == request.constEnd())
        return Result::ok();
    QJsonObject roiCopy = entry->toObject();
    Result result;
    Tessal::PixData image;
    currentImage(result, image);
    if (result.isError())
        return result;
    std::shared_ptr<Tessal::PixelDataRoi> roi;
    const Result built = roiFromJson(roiCopy, roi);
    if (built.isError())
        return built;

    Tessal::RoiStatistics statistics{NAN, NAN, NAN, NAN};
    if (image.channelCount() == 1) {
        if (const auto *closed = dynamic_cast<const Tessal::ClosedShapeRoi *>(roi.get())) {
            statistics = closed->statistics(image, QTransform());
        } else if (const auto *point = dynamic_cast<const Tessal::PixelDataPointRoi *>(roi.get())) {
            const float value = point->value(image, pixelFilter());
            if (std::isfinite(value)) {
                const float rescaled = float(value * image.rescale().slope() + image.rescale().intercept());
                statistics = {rescaled, rescaled, rescaled, 0.0f};
            }
        }
    }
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
