#pragma once

#include "Context/Context.h"

#include <QString>

#include <memory>

namespace Nimbra {

class ContextManager;

namespace Render {
class PageContext;
}

// What the storage role uploaded for one browser page; the render contexts
// that draw its views hang below it and find it again by id.
class RenderDataContext : public Context
{
public:
    RenderDataContext(qint64 id, const std::shared_ptr<Render::PageContext> &pageContext);

    static QString contextTypeName() { return QStringLiteral("RenderDataContext"); }
    static std::unique_ptr<ContextManager> createManager();

    // Null when the id is taken or the page context has left its manager.
    static std::shared_ptr<RenderDataContext> create(qint64 id, const std::shared_ptr<Render::PageContext> &pageContext);
    static std::shared_ptr<RenderDataContext> find(qint64 id);
    static bool release(qint64 id);
};

} // namespace Nimbra
