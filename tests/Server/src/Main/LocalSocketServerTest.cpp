/*
 * Runs the local control socket server against a real client socket whose name lives in a
 * temporary directory. It checks the line-based JSON protocol: each request line gets one status
 * reply, a shutdown command emits shutdownRequested, and any bad request gets a fail reply
 * followed by a closed connection. SetUp must set the server name before starting the singleton
 * server and connecting the client. TearDown aborts the client before releasing the server.
 */
#include "Control/LocalSocketServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using Nimbra::Control::LocalSocketServer;

namespace {

class LocalSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The name points into the per-test temporary directory, so each run uses its own socket
        // path.
        Nimbra::Control::setLocalServerName(QDir(m_folder.path()).filePath(QStringLiteral("control")));
        m_server = LocalSocketServer::instance();
        ASSERT_TRUE(m_server->start());
        // Counts shutdown signals for the lifetime of the test. The counter is never cleared, so
        // in the loop over bad requests any shutdown fails every later case as well.
        QObject::connect(m_server.get(), &LocalSocketServer::shutdownRequested, [this] { ++m_shutdowns; });
        m_client.connectToServer(Nimbra::Control::localSocketPath(Nimbra::Control::localServerName()));
        // Events are pumped until the client connects; SetUp fails if that never happens.
        ASSERT_TRUE(TestSupport::processEventsUntil([this] { return m_client.state() == QLocalSocket::ConnectedState; }));
    }

    void TearDown() override
    {
        m_client.abort();
        m_server.reset();
    }

    // Sends raw bytes and collects reply lines until `lines` arrived or the
    // server closed the connection.
    QList<QByteArray> exchange(const QByteArray &bytes, int lines = 1)
    {
        m_client.write(bytes);
        m_client.flush();
        // The line count covers everything in m_received since it was last cleared, including
        // earlier exchanges. The wait also ends when the server closes the connection, and
        // whatever has arrived by then is returned.
        TestSupport::processEventsUntil([&] {
            m_received += m_client.readAll();
            return m_received.count('\n') >= lines || m_client.state() != QLocalSocket::ConnectedState;
        });
        // Reads once more after the wait, so bytes delivered together with the close are kept.
        m_received += m_client.readAll();
        QList<QByteArray> replies = m_received.split('\n');
        // Dropping empty pieces removes the one left after the final line feed.
        replies.removeAll(QByteArray());
        return replies;
    }

    bool clientClosed()
    {
        return TestSupport::processEventsUntil([this] { return m_client.state() == QLocalSocket::UnconnectedState; });
    }

    QTemporaryDir m_folder;
    std::shared_ptr<LocalSocketServer> m_server;
    QLocalSocket m_client;
    QByteArray m_received;
    int m_shutdowns = 0;
};

const QByteArray ok = QByteArrayLiteral("{\"status\":\"ok\"}");
const QByteArray fail = QByteArrayLiteral("{\"status\":\"fail\"}");

// Pads the 22-byte shutdown command with trailing spaces to exactly length bytes. For example,
// 1024 gives the command plus 1002 spaces. The length must be at least 22.
QByteArray paddedCommand(int length)
{
    QByteArray command = QByteArrayLiteral("{\"command\":\"shutdown\"}");
    return command + QByteArray(length - command.size(), ' ');
}

TEST_F(LocalSocket, AnswersEveryShutdownOfOneWriteInOrder)
{
    // Two requests in one write must produce two replies in order, and the connection must stay
    // open.
    const QList<QByteArray> replies = exchange(QByteArrayLiteral("{\"command\":\"shutdown\"}\n{\"command\":\"shutdown\"}\n"), 2);
    EXPECT_EQ(replies, (QList<QByteArray>{ok, ok}));
    EXPECT_EQ(m_shutdowns, 2);
    EXPECT_EQ(m_client.state(), QLocalSocket::ConnectedState);
}

TEST_F(LocalSocket, AcceptsALineOfExactly1024Bytes)
{
    // 1024 bytes before the line feed is still accepted; the next case shows that 1025 is refused.
    EXPECT_EQ(exchange(paddedCommand(1024) + '\n'), QList<QByteArray>{ok});
}

TEST_F(LocalSocket, RefusesBadRequestsAndCloses)
{
    struct Case { const char *name; QByteArray bytes; };
    const Case cases[] = {
        {"line of 1025 bytes", paddedCommand(1025) + '\n'},
        {"1025 bytes without line feed", paddedCommand(1025)},
        {"unknown command", QByteArrayLiteral("{\"command\":\"status\"}\n")},
        {"command not a string", QByteArrayLiteral("{\"command\":5}\n")},
        {"not JSON", QByteArrayLiteral("shutdown\n")},
        {"not an object", QByteArrayLiteral("[\"shutdown\"]\n")},
    };
    for (const Case &c : cases) {
        // The server closes the client after a fail reply, so each case needs a fresh server,
        // client and buffer.
        TearDown();
        m_received.clear();
        SetUp();
        EXPECT_EQ(exchange(c.bytes), QList<QByteArray>{fail}) << c.name;
        EXPECT_TRUE(clientClosed()) << c.name;
        EXPECT_EQ(m_shutdowns, 0) << c.name;
    }
}

TEST_F(LocalSocket, LeadingLineFeedIsWhiteSpaceBeforeTheCommand)
{
    // The lone line feed is sent and processed first, so it reaches the server as a separate read.
    // Only one ok reply is then expected, so the empty line gets no reply of its own.
    m_client.write("\n");
    m_client.flush();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(exchange(QByteArrayLiteral("{\"command\":\"shutdown\"}\n")), QList<QByteArray>{ok});
}

TEST_F(LocalSocket, StoppedServerClosesClientsWithoutReply)
{
    // Stopping closes connected clients without sending them anything.
    m_server->stop();
    EXPECT_TRUE(clientClosed());
    EXPECT_FALSE(m_server->isListening());
}

} // namespace
