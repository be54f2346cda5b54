#pragma once

#include "Node/NodeInfo.h"

#include <QList>

#include <memory>

namespace Nimbra {

// The process-wide table of render and storage nodes. Lookups hand out
// copies under the read lock; changes take the write lock, which is not
// recursive.
class NodeRegistry
{
public:
    static NodeInfo node(int type, int id);
    static NodeInfo renderNode(int id);
    static NodeInfo storageNode(int id);
    static QList<NodeInfo> nodes(int type);
    // Null unless the record is valid.
    static std::shared_ptr<NodeConnectionPool> connectionPool(int type, int id);

    static bool addNode(const NodeInfo &node);
    static bool changeAddress(int type, int id, const QString &address);
    static bool changeStatus(int type, int id, int status);
    // Refused while sessions are placed on the node.
    static bool removeNode(int type, int id);

    // Places the session on the least loaded node that takes it; -1 for none.
    static int selectRenderNode(qint32 sessionId);
    static int selectStorageNode(qint32 sessionId);
    static int selectNode(int type, qint32 sessionId);
    static bool lessLoaded(const NodeInfo &a, const NodeInfo &b);
    static bool addStorageNodeSession(int id, qint64 sessionId);
    static bool removeSession(int type, int id, qint64 sessionId);

    static bool isMarked(int type, int id);
    static void setMarked(int type, int id, bool marked);
    static void markAllOfType(int type);
    static void markAll();

    // Unlocked: only while no other thread uses the registry.
    static void insertType(const NodeTypeInfo &type);
    static bool hasType(int type);
    static void clear();
};

} // namespace Nimbra
