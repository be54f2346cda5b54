#pragma once

#include "Log/Log.h"
#include "Thread/Thread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace NodeTest {

struct PeerRequest
{
    int connection = 0; // 1 for the first connection the peer accepted
    QByteArray head;    // request line and header lines, each ended by CR LF
    QByteArray body;
};

struct PeerReply
{
    QByteArray bytes;
    bool close = false; // the peer closes the connection after the reply
};

using Responder = std::function<PeerReply(const PeerRequest &)>;

PeerReply okReply(const QByteArray &body, const QByteArray &headerLines = {});

// A small HTTP/1.1 responder on 127.0.0.1, on a thread of its own with an
// event loop; each request is answered by the responder.
class Peer
{
public:
    explicit Peer(Responder responder);
    ~Peer();

    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    quint16 port() const { return m_port; }
    QUrl url(const QString &pathAndQuery) const;
    int connectionCount() const;
    int closedConnectionCount() const;
    QList<PeerRequest> requests() const;
    // Closes every open connection from the peer's side.
    void closeAll();

private:
    class Thread;
    std::unique_ptr<Thread> m_thread;
    quint16 m_port = 0;
};

// Log lines of the test, by level.
class CapturingLog : public Tessal::Log
{
public:
    struct Lines
    {
        std::mutex mutex;
        std::vector<std::pair<int, QString>> lines;
    };

    explicit CapturingLog(std::shared_ptr<Lines> lines) : Tessal::Log(Tessal::Log::Debug), m_lines(std::move(lines)) {}
    void flush() override {}
    bool write(int level, const QString &message) override
    {
        std::lock_guard<std::mutex> lock(m_lines->mutex);
        m_lines->lines.emplace_back(level, message);
        return true;
    }

private:
    std::shared_ptr<Lines> m_lines;
};

// A worker thread of the server's kind, running one task.
class TaskThread : public Nimbra::Thread
{
public:
    explicit TaskThread(std::function<void()> task);
    ~TaskThread() override;

protected:
    void run() override;

private:
    std::function<void()> m_task;
};

// The application object, the main thread's pool helper and a log capture,
// as the running server has them.
class NodeClientTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs each task on a server worker thread, one after the other, serving
    // the main thread's events meanwhile (sockets are moved by the main thread).
    void runOnWorker(const std::function<void()> &task, bool qtDispatcher = false);
    bool logged(int level, const QString &prefix) const;
    std::vector<std::pair<int, QString>> logLines() const;

private:
    std::unique_ptr<QCoreApplication> m_application;
    std::shared_ptr<CapturingLog::Lines> m_lines;
    bool m_savedDispatcher = false;
};

} // namespace NodeTest
