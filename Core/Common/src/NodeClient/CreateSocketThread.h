#pragma once

#include <QThread>

#include <functional>
#include <memory>

class QTcpSocket;

namespace Nimbra {

// Connects a socket on a thread with an event loop of its own, for callers
// whose threads have none, and hands the socket over to the caller's thread.
class CreateSocketThread : public QThread
{
    Q_OBJECT

public:
    using SocketFactory = std::function<std::unique_ptr<QTcpSocket>()>;

    CreateSocketThread(SocketFactory factory, QThread *target);
    ~CreateSocketThread() override;

    // The created socket, once the thread has finished; null before.
    std::unique_ptr<QTcpSocket> takeSocket();

protected:
    void run() override;

private:
    SocketFactory m_factory;
    std::unique_ptr<QTcpSocket> m_socket;
    QThread *m_target = nullptr;
};

} // namespace Nimbra
