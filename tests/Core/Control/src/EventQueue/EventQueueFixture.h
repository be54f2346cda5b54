/*
 * Test base that starts the event queues and registers the control routes on top of
 * SessionTestBase. It adds helpers that send control requests carrying a session's id and key, and
 * a log recorder for tests to check. TearDown clears the routes and the session base before it
 * stops the event queues.
 */
#pragma once

#include "Context/ContextManager.h"
#include "EventQueue/EventQueueRoutes.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpTypes.h"

#include "RecordingLog.h"
#include "Session/SessionFixture.h"

// Session and page context managers, the event queue manager and the
// control routes, with the storage role's registration routes stood in.
class EventQueueTest : public SessionTestBase
{
protected:
    void SetUp() override
    {
        SessionTestBase::SetUp();
        Nimbra::Control::startEventQueues();
        Nimbra::Control::registerRoutes();
    }

    void TearDown() override
    {
        Nimbra::Control::clearRoutes();
        SessionTestBase::TearDown();
        Nimbra::Control::stopEventQueues();
    }

    static ControlAnswer request(int method, const QString &target, const QByteArray &body = QByteArray())
    {
        return controlRequest(method, target, body);
    }

    static QString items(const std::shared_ptr<Nimbra::Control::Session> &session)
    {
        // Query string that identifies the session, with the key turned to text as Latin-1.
        return QStringLiteral("sessionId=%1&sessionKey=%2").arg(session->id()).arg(QString::fromLatin1(session->key()));
    }

    static qint64 createPageContext(const std::shared_ptr<Nimbra::Control::Session> &session)
    {
        // Expects 201 and returns the new page context id, which is 0 if the answer carries no id.
        const ControlAnswer answer = request(Nimbra::Http::Post, "/pagecontext?" + items(session));
        EXPECT_EQ(answer.status, 201);
        return answer.json().value("id").toVariant().toLongLong();
    }

    TestSupport::LogRecorder log;
};
