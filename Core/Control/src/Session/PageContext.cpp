/*
 * Implements a control page context and how it is closed on the nodes. The render-node binding is
 * set once at creation. Storage-node bindings can be added later under the inherited reference
 * mutex, one per node. The destructor sends "/pageContext/close" to every bound node unless the
 * context was already closed.
 */
#include "Session/PageContext.h"

#include "Context/ContextManager.h"
#include "Log/Log.h"
#include "Node/NodeRequests.h"

#include <mutex>

namespace Nimbra {
namespace Control {

PageContext::PageContext(qint64 id, const std::shared_ptr<Session> &session)
    : Context(id, session)
{
}

PageContext::~PageContext()
{
    // When the context is already closed, no close requests are sent and only the debug line is
    // logged.
    if (!isClosed()) {
        QByteArray body;
        QByteArray headers;
        // The render mirror is closed only when a positive page-context id was bound.
        if (m_renderPageContext.pageContext > 0) {
            Tessal::Log::debug(
                QStringLiteral("closing render node page context #%1").arg(m_renderPageContext.pageContext));
            // Close requests are sent without a controller, and the same reply buffers are reused
            // with their contents ignored.
            renderNodeRequest(quint32(m_renderPageContext.node), QStringLiteral("/pageContext/close"),
                              pageContextQuery(m_renderPageContext), QByteArray(), body, headers, nullptr);
        }
        for (const NodePageContext &binding : qAsConst(m_storagePageContexts)) {
            Tessal::Log::debug(QStringLiteral("closing storage node page context #%1").arg(binding.pageContext));
            storageNodeRequest(quint32(binding.node), QStringLiteral("/pageContext/close"), pageContextQuery(binding),
                               QByteArray(), body, headers, nullptr);
        }
    }
    Tessal::Log::debug(QStringLiteral("destroying page contexts..."));
}

std::unique_ptr<ContextManager> PageContext::manager()
{
    // The manager is registered under this type and tied to the session type, so these contexts
    // belong to control sessions.
    return ContextManager::create(contextTypeName(), Session::contextTypeName());
}

void PageContext::setStoragePageContext(const NodePageContext &binding)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    // The hash is keyed by node, so a second binding for the same node replaces the first.
    m_storagePageContexts.insert(binding.node, binding);
}

QList<NodePageContext> PageContext::storagePageContexts() const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return m_storagePageContexts.values();
}

QUrlQuery pageContextQuery(const NodePageContext &binding)
{
    QUrlQuery query;
    // Both ids go as decimal strings, taken from the page context and its node-side session.
    query.addQueryItem(QStringLiteral("id"), QString::number(binding.pageContext));
    query.addQueryItem(QStringLiteral("session"), QString::number(binding.session));
    return query;
}

} // namespace Control
} // namespace Nimbra
