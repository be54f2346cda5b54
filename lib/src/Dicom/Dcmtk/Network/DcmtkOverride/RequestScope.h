#pragma once

namespace Tessal {
class MethodController;
}

namespace DcmtkOverride {

class SocketHandover;

// What one association request on this thread may be interrupted by. DCMTK
// calls back into the transport connection without any context of ours, so
// the request publishes its controller for the thread while it runs.
class RequestScope
{
public:
    explicit RequestScope(const Tessal::MethodController *controller);
    ~RequestScope();

    RequestScope(const RequestScope &) = delete;
    RequestScope &operator=(const RequestScope &) = delete;

    const Tessal::MethodController *controller() const { return m_controller; }
    bool stopped() const { return m_stopped; }
    void markStopped() { m_stopped = true; }

    // The connection an association request made itself, for the transport
    // layer to hand to DCMTK; null when DCMTK connects on its own.
    SocketHandover *handover() const { return m_handover; }
    void setHandover(SocketHandover *handover) { m_handover = handover; }

    // The scope of the request running on the calling thread, or null.
    static RequestScope *current();

private:
    const Tessal::MethodController *m_controller;
    bool m_stopped = false;
    SocketHandover *m_handover = nullptr;
    RequestScope *m_previous;
};

} // namespace DcmtkOverride
