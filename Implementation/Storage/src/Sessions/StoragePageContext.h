#pragma once

#include "Context/Context.h"
#include "Context/ContextManager.h"

#include <memory>

namespace Nimbra::Storage {

class Session;

// The storage role's mirror of a browser page: owner of the event queue
// records, upload, import and PACS server contexts the page starts.
class PageContext final : public Context
{
public:
    PageContext(qint64 id, const std::shared_ptr<Session> &session);

    static QString staticTypeName();
    static QString contextTypeName() { return staticTypeName(); }
    static std::unique_ptr<ContextManager> createContextManager();

    // False when the id is taken or the session is no longer registered.
    static bool create(qint64 id, const std::shared_ptr<Session> &session);
    static std::shared_ptr<PageContext> find(qint64 id);
};

} // namespace Nimbra::Storage
