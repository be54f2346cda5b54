/*
 * Describes one node of the installation by id, role type, status and address, together with a set
 * of attached session ids and a connection pool built from the address. Free functions convert the
 * enums to and from names, and NodeInfo reads and writes JSON. A disabled node refuses new
 * sessions. The address can change only while no session is attached, and only once the pool
 * accepts it. Sockets are acquired from and released to the pool.
 */
#include "Node/NodeInfo.h"

#include "NodeClient/NodeAddress.h"
#include "NodeClient/NodeConnectionPool.h"

namespace Nimbra {

namespace {

// A value outside the known enumerators shows its number, as in "invalid(7)".
QString invalidName(int code)
{
    return QStringLiteral("invalid(%1)").arg(code);
}

std::shared_ptr<NodeConnectionPool> poolFor(const QString &address)
{
    return std::make_shared<NodeConnectionPool>(NodeAddress(QUrl(address, QUrl::TolerantMode)));
}

} // namespace

QString nodeTypeName(NodeType type)
{
    switch (type) {
    case NodeType::Render: return QStringLiteral("render");
    case NodeType::Storage: return QStringLiteral("storage");
    // Any other value, None included, takes this path.
    default: return invalidName(int(type));
    }
}

// Matching ignores case; any other name gives None, which makes the node invalid.
NodeType nodeTypeFromName(const QString &name)
{
    if (name.compare(QLatin1String("render"), Qt::CaseInsensitive) == 0)
        return NodeType::Render;
    if (name.compare(QLatin1String("storage"), Qt::CaseInsensitive) == 0)
        return NodeType::Storage;
    return NodeType::None;
}

QString nodeStatusName(NodeStatus status)
{
    switch (status) {
    case NodeStatus::Unknown: return QStringLiteral("unknown");
    case NodeStatus::Disabled: return QStringLiteral("disabled");
    case NodeStatus::Enabled: return QStringLiteral("enabled");
    default: return invalidName(int(status));
    }
}

NodeStatus nodeStatusFromName(const QString &name)
{
    // Lower-casing first makes the match case-insensitive; "unknown" and any other name give
    // Unknown.
    const QString lower = name.toLower();
    if (lower == QLatin1String("disabled"))
        return NodeStatus::Disabled;
    if (lower == QLatin1String("enabled"))
        return NodeStatus::Enabled;
    return NodeStatus::Unknown;
}

QString nodeConnectionStateName(NodeConnectionState state)
{
    switch (state) {
    case NodeConnectionState::Unknown: return QStringLiteral("unknown");
    case NodeConnectionState::Offline: return QStringLiteral("offline");
    case NodeConnectionState::Online: return QStringLiteral("online");
    default: return invalidName(int(state));
    }
}

// The address stays empty, so isValid is false for a default-constructed node.
NodeInfo::NodeInfo()
    : m_connectionPool(std::make_shared<NodeConnectionPool>(NodeAddress(QString(), -1)))
{
}

NodeInfo::NodeInfo(int id, NodeType type, NodeStatus status, const QString &address)
    : m_id(id)
    , m_type(type)
    , m_status(status)
    , m_address(address)
    , m_connectionPool(poolFor(address))
{
}

NodeInfo NodeInfo::fromJson(const QJsonObject &object)
{
    const QJsonValue status = object.value(QLatin1String("status"));
    // A missing id gives 0 and a missing type gives None. A status that is not a string gives
    // Unknown.
    return NodeInfo(object.value(QLatin1String("id")).toInt(0),
                    nodeTypeFromName(object.value(QLatin1String("type")).toString()),
                    status.isString() ? nodeStatusFromName(status.toString()) : NodeStatus::Unknown,
                    object.value(QLatin1String("address")).toString());
}

QJsonObject NodeInfo::toJson() const
{
    // sessionCount is written for readers, but fromJson does not read it back.
    return QJsonObject{{QStringLiteral("id"), m_id},
                       {QStringLiteral("type"), nodeTypeName(m_type)},
                       {QStringLiteral("status"), nodeStatusName(m_status)},
                       {QStringLiteral("address"), m_address},
                       {QStringLiteral("sessionCount"), sessionCount()}};
}

bool NodeInfo::isValid() const
{
    // Id 0 is valid. Tolerant parsing accepts many strings, so the URL check mainly rules out the
    // malformed ones.
    return m_id >= 0 && m_type != NodeType::None && !m_address.isEmpty()
           && QUrl(m_address, QUrl::TolerantMode).isValid();
}

bool NodeInfo::addSession(qint64 sessionId)
{
    // A duplicate id returns false and leaves the set unchanged.
    if (m_status == NodeStatus::Disabled || m_sessions.contains(sessionId))
        return false;
    m_sessions.insert(sessionId);
    return true;
}

bool NodeInfo::removeSession(qint64 sessionId)
{
    return m_sessions.remove(sessionId);
}

bool NodeInfo::changeAddress(const QString &address)
{
    // The same address succeeds even with sessions attached, since nothing changes.
    if (address == m_address)
        return true;
    if (!m_sessions.isEmpty())
        return false;
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    // The pool is updated first, and m_address only if it accepts, so both keep naming the same
    // address.
    if (!m_connectionPool->setAddress(NodeAddress(url)))
        return false;
    m_address = address;
    return true;
}

QUrl NodeInfo::url() const
{
    return QUrl(m_address, QUrl::TolerantMode);
}

QTcpSocket *NodeInfo::acquireSocket(HttpRequestController *controller) const
{
    return m_connectionPool->acquireSocket(url(), controller);
}

void NodeInfo::releaseSocket(QTcpSocket *socket, bool discard) const
{
    if (discard)
        m_connectionPool->discardSocket(socket);
    else
        m_connectionPool->releaseSocket(socket);
}

} // namespace Nimbra
