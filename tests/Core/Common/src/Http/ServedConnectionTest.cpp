/*
 * Checks ServedConnection: whether it notices a client close on the raw socket descriptor, and how
 * a Scope makes a connection current on one thread only. A loopback pair from TestSupport provides
 * the real socket, and a MethodController behind an HttpRequestController provides cancellation.
 */
#include "Http/HttpRequestController.h"
#include "Http/ServedConnection.h"
#include "Threading/MethodController.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <thread>

using namespace Nimbra;
using TestSupport::LoopbackConnection;

TEST(ServedConnection, SeesAClientCloseFromAnotherThreadWhileDataWaitsUnread)
{
    LoopbackConnection connection;
    ASSERT_TRUE(connection.accepted);
    const ServedConnection served(nullptr, connection.accepted->socketDescriptor());
    EXPECT_FALSE(served.isPeerClosed());
    // A request the server has not read yet is no close.
    connection.sendFromClient("GET / HTTP/1.1\r\n\r\n");
    // Gives the request bytes time to arrive, so the check below runs while unread data is
    // waiting.
    QThread::msleep(50);
    EXPECT_FALSE(served.isPeerClosed());

    connection.client.abort();
    bool closed = false;
    QElapsedTimer waited;
    waited.start();
    // Each poll runs on a fresh thread, so the close must be visible from threads other than the
    // test thread; the loop gives up after 5 seconds.
    while (!closed && waited.elapsed() < 5000) {
        std::thread poller([&] { closed = served.isPeerClosed(); });
        poller.join();
        if (!closed)
            QThread::msleep(10);
    }
    EXPECT_TRUE(closed);
}

TEST(ServedConnection, IsCurrentOnlyInItsScopeAndFollowsItsControllersStop)
{
    EXPECT_FALSE(ServedConnection::current().isServed());
    Tessal::MethodController method;
    HttpRequestController controller(&method);
    {
        // The descriptor is -1, so the test relies only on the controller for cancellation and
        // expects no peer close.
        const ServedConnection::Scope scope(ServedConnection(&controller, -1));
        const ServedConnection current = ServedConnection::current();
        ASSERT_TRUE(current.isServed());
        EXPECT_FALSE(current.isCanceled());
        EXPECT_FALSE(current.isPeerClosed());
        // Other threads serve no connection.
        bool elsewhere = true;
        std::thread([&] { elsewhere = ServedConnection::current().isServed(); }).join();
        EXPECT_FALSE(elsewhere);
        // Stopping the method must reach the copy taken through current(), so cancellation is read
        // from the controller and is not stored in the copy.
        method.stopMethod();
        EXPECT_TRUE(current.isCanceled());
    }
    EXPECT_FALSE(ServedConnection::current().isServed());
}
