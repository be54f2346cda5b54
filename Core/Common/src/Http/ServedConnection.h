#pragma once

#include <QtGlobal>

namespace Nimbra {

class HttpRequestController;

// The connection the calling thread serves, for long work done for one of
// its requests on other threads: it polls whether the request was canceled
// (a server stop) or the client has gone. The controller's own disconnect
// signal needs the connection thread's loop, which such work keeps busy.
class ServedConnection
{
public:
    ServedConnection() = default;
    ServedConnection(const HttpRequestController *controller, qintptr descriptor);

    // Empty outside a connection thread.
    static ServedConnection current();

    bool isServed() const { return m_controller != nullptr || m_descriptor >= 0; }
    bool isCanceled() const;
    // Whether the client has closed its side: a poll of the socket, safe
    // from any thread while the connection lives.
    bool isPeerClosed() const;

    class Scope;

private:
    const HttpRequestController *m_controller = nullptr;
    qintptr m_descriptor = -1;
};

// Makes a connection current for the calling thread while it lives.
class ServedConnection::Scope
{
public:
    explicit Scope(const ServedConnection &connection);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    const ServedConnection *m_previous;
    const ServedConnection m_connection;
};

} // namespace Nimbra
