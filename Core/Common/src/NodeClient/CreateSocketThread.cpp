/*
 * Runs a socket factory on a thread of its own and moves the new socket to the target thread,
 * where the caller takes it once the thread has finished.
 */
#include "NodeClient/CreateSocketThread.h"

#include <QTcpSocket>

namespace Nimbra {

CreateSocketThread::CreateSocketThread(SocketFactory factory, QThread *target)
    : m_factory(std::move(factory)), m_target(target)
{
}

CreateSocketThread::~CreateSocketThread() = default;

std::unique_ptr<QTcpSocket> CreateSocketThread::takeSocket()
{
    return std::move(m_socket);
}

void CreateSocketThread::run()
{
    std::unique_ptr<QTcpSocket> socket = m_factory();
    if (socket && m_target)
        socket->moveToThread(m_target);
    m_socket = std::move(socket);
}

} // namespace Nimbra
