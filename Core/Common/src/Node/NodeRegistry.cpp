/*
 * Keeps the process-wide table of nodes, grouped by type and keyed by id, behind one non-recursive
 * read-write lock. Readers such as node() and nodes() return copies taken under the read lock, so
 * callers never hold pointers into the table. Every change takes the write lock and edits the
 * stored record in place through findNode. Placement sorts copies of a type's nodes by load and
 * then adds the session to the stored record, so ranking and claiming happen under one lock.
 * insertType, hasType and clear touch the table without locking.
 */
#include "Node/NodeRegistry.h"

#include "Log/Log.h"

#include <QHash>
#include <QReadWriteLock>

#include <algorithm>

namespace Nimbra {

namespace {

// Not recursive: a method that holds it must not call node() or any other locking method, which is
// why the writers look records up through findNode.
QReadWriteLock registryLock(QReadWriteLock::NonRecursive);
QHash<NodeType, NodeTypeInfo> registryTable;

// The record, or null when its type or id is absent; the caller holds the lock.
NodeInfo *findNode(NodeType type, int id)
{
    const auto entry = registryTable.find(type);
    if (entry == registryTable.end())
        return nullptr;
    const auto node = entry->nodes.find(id);
    // The pointer leads into the table itself and is only usable while the caller keeps the lock.
    return node == entry->nodes.end() ? nullptr : &node.value();
}

} // namespace

NodeInfo NodeRegistry::node(NodeType type, int id)
{
    QReadLocker lock(&registryLock);
    const auto entry = registryTable.constFind(type);
    if (entry == registryTable.cend())
        return NodeInfo();
    // An absent id also yields the empty record, whose id is -1.
    return entry->nodes.value(id, NodeInfo());
}

NodeInfo NodeRegistry::renderNode(int id)
{
    return node(NodeType::Render, id);
}

NodeInfo NodeRegistry::storageNode(int id)
{
    return node(NodeType::Storage, id);
}

QList<NodeInfo> NodeRegistry::nodes(NodeType type)
{
    QReadLocker lock(&registryLock);
    return registryTable.value(type).nodeList();
}

std::shared_ptr<NodeConnectionPool> NodeRegistry::connectionPool(NodeType type, int id)
{
    const NodeInfo found = node(type, id);
    return found.isValid() ? found.connectionPool() : nullptr;
}

bool NodeRegistry::addNode(const NodeInfo &node)
{
    if (node.type() == NodeType::None)
        return false;
    QWriteLocker lock(&registryLock);
    // operator[] creates the type's entry on first use, and the id is set so that the entry
    // carries its type.
    NodeTypeInfo &entry = registryTable[node.type()];
    entry.id = node.type();
    // A duplicate id is refused rather than overwritten, so the stored record keeps its sessions
    // and pool.
    if (entry.nodes.contains(node.id()))
        return false;
    entry.addNode(node);
    return true;
}

bool NodeRegistry::changeAddress(NodeType type, int id, const QString &address)
{
    QWriteLocker lock(&registryLock);
    NodeInfo *found = findNode(type, id);
    return found && found->changeAddress(address);
}

bool NodeRegistry::changeStatus(NodeType type, int id, NodeStatus status)
{
    QWriteLocker lock(&registryLock);
    NodeInfo *found = findNode(type, id);
    if (!found)
        return false;
    found->setStatus(status);
    return true;
}

bool NodeRegistry::removeNode(NodeType type, int id)
{
    if (type == NodeType::None)
        return false;
    QWriteLocker lock(&registryLock);
    NodeInfo *found = findNode(type, id);
    // A node with placed sessions stays in the table; its sessions must be removed through
    // removeSession first.
    if (!found || found->sessionCount() > 0)
        return false;
    registryTable[type].nodes.remove(id);
    return true;
}

bool NodeRegistry::lessLoaded(const NodeInfo &a, const NodeInfo &b)
{
    const bool aOffline = a.connectionState() == NodeConnectionState::Offline;
    const bool bOffline = b.connectionState() == NodeConnectionState::Offline;
    // Offline nodes sort after all others: when only b is offline a goes first, and when only a is
    // offline b does. For example, a online with 3 sessions and b offline with 0 gives true.
    if (aOffline != bOffline)
        return bOffline;
    // Among nodes of equal state, fewer sessions win, then the lower id, so no two distinct nodes
    // compare equal.
    if (a.sessionCount() != b.sessionCount())
        return a.sessionCount() < b.sessionCount();
    return a.id() < b.id();
}

int NodeRegistry::selectNode(NodeType type, qint32 sessionId)
{
    // The write lock covers both the ranking and the claim, so two sessions cannot be placed
    // against the same stale load.
    QWriteLocker lock(&registryLock);
    const auto entry = registryTable.find(type);
    if (entry == registryTable.end())
        return -1;
    // The sort works on copies; each claim goes back to the stored record by id, so the session
    // count in the table is what changes.
    QList<NodeInfo> candidates = entry->nodes.values();
    std::sort(candidates.begin(), candidates.end(), lessLoaded);
    for (const NodeInfo &candidate : qAsConst(candidates)) {
        NodeInfo &stored = entry->nodes[candidate.id()];
        // addSession refuses a disabled node or one that already holds the session, and the next
        // candidate is tried. Offline nodes are tried last but not skipped.
        if (stored.addSession(qint64(sessionId)))
            return stored.id();
    }
    // Reached when the type has no nodes or none of them takes the session.
    return -1;
}

int NodeRegistry::selectRenderNode(qint32 sessionId)
{
    return selectNode(NodeType::Render, sessionId);
}

int NodeRegistry::selectStorageNode(qint32 sessionId)
{
    return selectNode(NodeType::Storage, sessionId);
}

bool NodeRegistry::addStorageNodeSession(int id, qint64 sessionId)
{
    QWriteLocker lock(&registryLock);
    NodeInfo *found = findNode(NodeType::Storage, id);
    return found && found->addSession(sessionId);
}

bool NodeRegistry::removeSession(NodeType type, int id, qint64 sessionId)
{
    QWriteLocker lock(&registryLock);
    NodeInfo *found = findNode(type, id);
    return found && found->removeSession(sessionId);
}

bool NodeRegistry::isMarked(NodeType type, int id)
{
    return node(type, id).isMarked();
}

void NodeRegistry::setMarked(NodeType type, int id, bool marked)
{
    QWriteLocker lock(&registryLock);
    // An absent node is ignored, and the caller gets no result.
    if (NodeInfo *found = findNode(type, id))
        found->setMarked(marked);
}

void NodeRegistry::markAllOfType(NodeType type)
{
    QWriteLocker lock(&registryLock);
    const auto entry = registryTable.find(type);
    if (entry == registryTable.end())
        return;
    for (NodeInfo &node : entry->nodes)
        node.setMarked(true);
}

void NodeRegistry::markAll()
{
    QWriteLocker lock(&registryLock);
    for (NodeTypeInfo &entry : registryTable) {
        for (NodeInfo &node : entry.nodes)
            node.setMarked(true);
    }
}

bool NodeRegistry::setConnectionState(NodeType type, int id, NodeConnectionState state)
{
    QWriteLocker lock(&registryLock);
    NodeInfo *found = findNode(type, id);
    if (!found)
        return false;
    // Logs and stores only on a real change, so repeated reports of the same state stay silent.
    if (found->connectionState() != state) {
        Tessal::Log::info(QStringLiteral("%1 node #%2 connection status changed to %3")
                              .arg(nodeTypeName(type))
                              .arg(id)
                              .arg(nodeConnectionStateName(state)));
        found->setConnectionState(state);
    }
    return true;
}

void NodeRegistry::insertType(const NodeTypeInfo &type)
{
    // Replaces any entry with the same type id as a whole.
    registryTable.insert(type.id, type);
}

bool NodeRegistry::hasType(NodeType type)
{
    return registryTable.contains(type);
}

void NodeRegistry::clear()
{
    registryTable.clear();
}

} // namespace Nimbra
