/*
 * Holds a node's host and port and derives a validity check, a "host:port" key and equality from
 * them; the URL constructor takes the decoded host and QUrl's port, which is -1 when the URL has
 * none.
 */
#include "NodeClient/NodeAddress.h"

namespace Nimbra {

NodeAddress::NodeAddress(const QString &host, int port)
    : m_host(host), m_port(port)
{
}

NodeAddress::NodeAddress(const QUrl &url)
    : m_host(url.host(QUrl::FullyDecoded)), m_port(url.port())
{
}

bool NodeAddress::isValid() const
{
    return !m_host.isEmpty() && m_port >= 1 && m_port <= 65535;
}

QString NodeAddress::key() const
{
    return m_host + QLatin1Char(':') + QString::number(m_port);
}

bool NodeAddress::operator==(const NodeAddress &other) const
{
    return m_host == other.m_host && m_port == other.m_port;
}

} // namespace Nimbra
