#pragma once

#include "Node/NodeType.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QJsonObject>

#include <memory>

class QTcpSocket;

namespace Nimbra {

class HttpRequestController;
class NodeConnectionPool;

// The values are those the node table stores.
enum class NodeStatus : int { Unknown = -1, Disabled = 0, Enabled = 1 };

enum class NodeConnectionState : int { Unknown = 0, Offline = 1, Online = 2 };

QString nodeTypeName(NodeType type);
NodeType nodeTypeFromName(const QString &name);
QString nodeStatusName(NodeStatus status);
NodeStatus nodeStatusFromName(const QString &name);
QString nodeConnectionStateName(NodeConnectionState state);

// One render or storage node. Copies share the session set (copied on
// write) and the connection pool.
class NodeInfo
{
public:
    // The empty record that lookups give when they find nothing.
    NodeInfo();
    NodeInfo(int id, NodeType type, NodeStatus status, const QString &address);

    static NodeInfo fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    int id() const { return m_id; }
    NodeType type() const { return m_type; }
    NodeStatus status() const { return m_status; }
    NodeConnectionState connectionState() const { return m_connectionState; }
    bool isMarked() const { return m_marked; }
    QString address() const { return m_address; }
    int sessionCount() const { return m_sessions.size(); }
    bool isValid() const;

    void setStatus(NodeStatus status) { m_status = status; }
    void setConnectionState(NodeConnectionState state) { m_connectionState = state; }
    void setMarked(bool marked) { m_marked = marked; }
    // Refused on a disabled node and for a session it holds already.
    bool addSession(qint64 sessionId);
    bool removeSession(qint64 sessionId);
    // Refused while sessions or sockets use the node.
    bool changeAddress(const QString &address);

    QUrl url() const;
    std::shared_ptr<NodeConnectionPool> connectionPool() const { return m_connectionPool; }
    QTcpSocket *acquireSocket(HttpRequestController *controller) const;
    void releaseSocket(QTcpSocket *socket, bool discard) const;

private:
    int m_id = -1;
    NodeType m_type = NodeType::None;
    NodeStatus m_status = NodeStatus::Disabled;
    NodeConnectionState m_connectionState = NodeConnectionState::Unknown;
    bool m_marked = false;
    QString m_address;
    QSet<qint64> m_sessions;
    std::shared_ptr<NodeConnectionPool> m_connectionPool;
};

// One node type with its nodes by id.
struct NodeTypeInfo
{
    NodeType id = NodeType::None;
    QString externalAddress;
    QMap<int, NodeInfo> nodes;

    void addNode(const NodeInfo &node) { nodes.insert(node.id(), node); }
    QList<NodeInfo> nodeList() const { return nodes.values(); }
    int nodeCount() const { return nodes.size(); }
};

} // namespace Nimbra
