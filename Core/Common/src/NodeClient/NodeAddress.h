#pragma once

#include <QString>
#include <QUrl>

namespace Nimbra {

// Host and port of a node; the port is -1 when the node URL names none.
class NodeAddress
{
public:
    NodeAddress() = default;
    NodeAddress(const QString &host, int port);
    explicit NodeAddress(const QUrl &url);

    QString host() const { return m_host; }
    int port() const { return m_port; }
    bool isValid() const;
    // "host:port", the pool table's key.
    QString key() const;

    bool operator==(const NodeAddress &other) const;
    bool operator!=(const NodeAddress &other) const { return !(*this == other); }

private:
    QString m_host;
    int m_port = -1;
};

} // namespace Nimbra
