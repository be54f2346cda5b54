#pragma once

#include <QObject>

class QTcpSocket;
class QThread;

namespace Nimbra {

// Moves pooled sockets between threads. Only the thread an object belongs to
// may move it, and idle sockets belong to the main thread, so the
// application-wide helper lives there and every pool's own helper reaches its
// slot through a blocking queued connection.
class NodeConnectionPoolHelper : public QObject
{
    Q_OBJECT

public:
    explicit NodeConnectionPoolHelper(QObject *parent = nullptr);
    ~NodeConnectionPoolHelper() override;

    // Call on the main thread before the first node connection, and destroy
    // before the application object goes.
    static void createApplicationHelper();
    static void destroyApplicationHelper();
    static NodeConnectionPoolHelper *applicationHelper();

    static void registerMetaTypes();

signals:
    void moveSocketToThread(QTcpSocket *socket, QThread *thread);

public slots:
    void onMoveSocketToThread(QTcpSocket *socket, QThread *thread);
};

} // namespace Nimbra
