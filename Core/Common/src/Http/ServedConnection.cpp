/*
 * Keeps a thread-local pointer to the connection the thread serves. Scope sets and restores that
 * pointer, current() hands out a copy that other threads can use, and the checks ask the
 * controller or poll the socket without waiting.
 */
#include "Http/ServedConnection.h"

#include "Http/HttpRequestController.h"

#include <poll.h>

namespace Nimbra {

namespace {

thread_local const ServedConnection *servedConnection = nullptr;

} // namespace

ServedConnection::ServedConnection(const HttpRequestController *controller, qintptr descriptor)
    : m_controller(controller), m_descriptor(descriptor)
{
}

ServedConnection ServedConnection::current()
{
    // Outside any Scope this yields the default object, whose isServed is false.
    return servedConnection ? *servedConnection : ServedConnection();
}

bool ServedConnection::isCanceled() const
{
    return HttpRequestController::isCanceled(m_controller);
}

bool ServedConnection::isPeerClosed() const
{
    if (m_descriptor < 0)
        return false;
    pollfd watched = {int(m_descriptor), POLLRDHUP, 0};
    // A zero timeout returns at once; POLLHUP and POLLERR are reported even though only POLLRDHUP
    // is requested.
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

ServedConnection::Scope::Scope(const ServedConnection &connection)
    : m_previous(servedConnection), m_connection(connection)
{
    // Points at the Scope's own copy, so it stays valid while the Scope lives; nested Scopes
    // restore the outer one.
    servedConnection = &m_connection;
}

ServedConnection::Scope::~Scope()
{
    servedConnection = m_previous;
}

} // namespace Nimbra
