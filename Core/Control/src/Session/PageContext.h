#pragma once

#include "Context/Context.h"
#include "Session/Session.h"

#include <QHash>
#include <QList>
#include <QUrlQuery>

#include <memory>

namespace Nimbra {

class ContextManager;

namespace Control {

// A control page context's mirror on one node.
struct NodePageContext
{
    NodePageContext() = default;
    NodePageContext(const NodeSession &nodeSession, qint64 pageContext)
        : node(nodeSession.first), session(nodeSession.second), pageContext(pageContext)
    {
    }

    NodeSession nodeSession() const { return {node, session}; }

    int node = -1;
    qint64 session = -1;
    qint64 pageContext = -1;
};

// One browser page of a control session, mirrored on the render node and on
// the storage nodes the page works with under the same id. Destroying it
// closes the mirrors, unless its session's destruction closed it: then the
// node-side sessions take their page contexts with them.
class PageContext : public Context
{
public:
    PageContext(qint64 id, const std::shared_ptr<Session> &session);
    ~PageContext() override;

    static QString contextTypeName() { return QStringLiteral("ControlPageContext"); }
    static std::unique_ptr<ContextManager> manager();

    // Set once while the page context is created, before anyone shares it.
    void setRenderPageContext(const NodePageContext &binding) { m_renderPageContext = binding; }
    NodePageContext renderPageContext() const { return m_renderPageContext; }
    void setStoragePageContext(const NodePageContext &binding);
    QList<NodePageContext> storagePageContexts() const;

private:
    NodePageContext m_renderPageContext;
    QHash<int, NodePageContext> m_storagePageContexts;
};

// {"id": page context, "session": node-side session}.
QUrlQuery pageContextQuery(const NodePageContext &binding);

} // namespace Control
} // namespace Nimbra
