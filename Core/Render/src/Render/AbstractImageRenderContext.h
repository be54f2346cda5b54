#pragma once

#include "Http/Result.h"
#include "Imaging/2D/LinearTransform.h"
#include "Imaging/2D/PixData.h"
#include "Imaging/3D/RangeVector.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

namespace Tessal {
class PixelDataRoi;
}

namespace Nimbra {

// How the region-of-interest code reaches the image a 2D view shows. The
// callers of currentImage and screenToImagePoints, and so of the ROI
// operations below, hold the context's mutex.
class AbstractImageRenderContext
{
public:
    virtual ~AbstractImageRenderContext() = default;

    virtual int pixelFilter() const = 0;
    virtual void currentImage(Result &result, Tessal::PixData &out) = 0;
    // Frame points ({"x", "y"} objects) in image pixel coordinates.
    virtual QVector<QPointF> screenToImagePoints(const QJsonArray &points) = 0;
    // The current image and, one byte per pixel, which of its pixels show
    // data (non-zero) rather than the empty space about a volume; an empty
    // coverage when all do.
    virtual void coveredImage(Result &result, Tessal::PixData &out, std::vector<uint8_t> &coverage)
    {
        coverage.clear();
        currentImage(result, out);
    }

    // The whole image's histogram, then one per ROI, over the pixels that
    // show data; any failure replaces the whole array.
    Result histograms(const QJsonArray &rois);
    Result roiFromJson(const QJsonObject &roi, std::shared_ptr<Tessal::PixelDataRoi> &out);
    // With a "roi" in the request, that ROI and the statistics of its pixels
    // that show data go into the reply under "roi".
    Result roiStatistics(const QJsonObject &request, QJsonObject &reply);
    // The info reply of a 2D view: base's failure, or the request's ROI
    // statistics in an object of their own.
    Result statisticsInfo(const Result &base, const QJsonObject &request);
};

// {} for an empty histogram.
QJsonObject histogramToJson(const Tessal::RangeVector &histogram, const Tessal::LinearTransform &rescale);

} // namespace Nimbra
