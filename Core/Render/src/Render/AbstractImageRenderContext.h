#pragma once

#include "Http/Result.h"
#include "Imaging/2D/PixData.h"

#include <QJsonArray>
#include <QPointF>
#include <QVector>

namespace Nimbra {

// How the region-of-interest code reaches the image a 2D view shows.
class AbstractImageRenderContext
{
public:
    virtual ~AbstractImageRenderContext() = default;

    virtual int pixelFilter() const = 0;
    virtual void currentImage(Result &result, Tessal::PixData &out) = 0;
    // Frame points ({"x", "y"} objects) in image pixel coordinates.
    virtual QVector<QPointF> screenToImagePoints(const QJsonArray &points) = 0;
};

} // namespace Nimbra
