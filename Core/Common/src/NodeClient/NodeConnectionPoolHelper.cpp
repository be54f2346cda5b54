/*
 * Keeps one process-wide helper object behind a std::mutex, created and destroyed only by explicit
 * calls. It also provides the slot that moves a socket to another thread when the slot runs on the
 * socket's own thread. Construction registers the pointer and error types so they can be passed
 * through queued connections.
 */
#include "NodeClient/NodeConnectionPoolHelper.h"

#include <QAbstractSocket>
#include <QMetaType>
#include <QTcpSocket>
#include <QThread>

#include <memory>
#include <mutex>

namespace Nimbra {

namespace {

std::mutex applicationHelperMutex;
std::unique_ptr<NodeConnectionPoolHelper> applicationHelperInstance;

} // namespace

NodeConnectionPoolHelper::NodeConnectionPoolHelper(QObject *parent)
    : QObject(parent)
{
    registerMetaTypes();
}

NodeConnectionPoolHelper::~NodeConnectionPoolHelper() = default;

void NodeConnectionPoolHelper::registerMetaTypes()
{
    qRegisterMetaType<QTcpSocket *>();
    qRegisterMetaType<QThread *>();
    qRegisterMetaType<QAbstractSocket::SocketError>();
}

void NodeConnectionPoolHelper::createApplicationHelper()
{
    std::lock_guard<std::mutex> lock(applicationHelperMutex);
    if (!applicationHelperInstance)
        applicationHelperInstance = std::make_unique<NodeConnectionPoolHelper>();
}

void NodeConnectionPoolHelper::destroyApplicationHelper()
{
    std::unique_ptr<NodeConnectionPoolHelper> helper;
    {
        std::lock_guard<std::mutex> lock(applicationHelperMutex);
        // Moved out under the lock but destroyed after it, when the local goes out of scope.
        helper = std::move(applicationHelperInstance);
    }
}

NodeConnectionPoolHelper *NodeConnectionPoolHelper::applicationHelper()
{
    std::lock_guard<std::mutex> lock(applicationHelperMutex);
    return applicationHelperInstance.get();
}

void NodeConnectionPoolHelper::onMoveSocketToThread(QTcpSocket *socket, QThread *thread)
{
    // Qt lets only an object's own thread move it, so any other caller leaves the socket where it
    // is.
    if (socket && thread && socket->thread() == QThread::currentThread())
        socket->moveToThread(thread);
}

} // namespace Nimbra
