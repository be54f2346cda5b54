#pragma once

#include "Http/Result.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

namespace Nimbra {

class RenderContext;
class RenderDataContext;

namespace Render {

// The "/render/..." routes on the render route tree.
void registerRenderContextRoutes();

using RenderContextFactory =
    std::function<std::shared_ptr<RenderContext>(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext)>;
// The kinds "/render/create" makes, by their exact type word.
void registerRenderContextKind(const QString &type, RenderContextFactory factory);
void unregisterRenderContextKind(const QString &type);

std::shared_ptr<RenderContext> findRenderContext(qint64 id);

// "/render/histogram": the image and ROI histograms of an image-like view.
Result renderHistogram(std::shared_ptr<RenderContext> context, QJsonObject settings);

} // namespace Render
} // namespace Nimbra
