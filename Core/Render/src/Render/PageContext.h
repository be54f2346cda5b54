#pragma once

#include "Context/Context.h"

#include <QString>

#include <memory>

namespace Nimbra {

class ContextManager;

namespace Render {

class Session;

// One browser page of a render session; its data contexts hang below it.
class PageContext : public Context
{
public:
    PageContext(qint64 id, const std::shared_ptr<Session> &session);

    static QString contextTypeName() { return QStringLiteral("RenderPageContext"); }
    static std::unique_ptr<ContextManager> createManager();

    // False when the id is taken or the session has left its manager.
    static bool create(qint64 id, const std::shared_ptr<Session> &session);
    static std::shared_ptr<PageContext> find(qint64 id);
    static bool release(qint64 id);
};

} // namespace Render
} // namespace Nimbra
