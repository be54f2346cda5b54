#pragma once

#include "Thread/Thread.h"

#include <memory>

namespace Nimbra {
namespace Control {

class Session;

// Drops a session that left the registry: its destructor sends requests to
// the nodes, which no request thread should wait for.
class SessionReleaseThread : public Thread
{
public:
    explicit SessionReleaseThread(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

protected:
    void run() override { m_session.reset(); }

private:
    std::shared_ptr<Session> m_session;
};

} // namespace Control
} // namespace Nimbra
