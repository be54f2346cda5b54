/*
 * Runs a loopback HTTP/1.1 test peer on its own QThread and provides the gtest fixture used by
 * node client tests. Peer creates a Peer::Thread, whose start() blocks until run() is listening
 * and returns the port. On the peer thread, readyRead feeds each socket's buffer to serve().
 * serve() splits out complete requests, records them, and writes the Responder's reply. The
 * connection and close counters and the request list are shared with the test thread under one
 * mutex. NodeClientTest installs the application, log capture and pool helper in SetUp and removes
 * them in reverse order in TearDown.
 */
#include "NodeTestPeer.h"

#include "NodeClient/NodeConnectionPool.h"
#include "NodeClient/NodeConnectionPoolHelper.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QSemaphore>

#include <map>

namespace NodeTest {

// Content-Length comes from the body size: a body "abc" gives "Content-Length: 3". headerLines is
// inserted verbatim, so each of its lines must already end in CR LF.
PeerReply okReply(const QByteArray &body, const QByteArray &headerLines)
{
    PeerReply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\n" + headerLines + "Content-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
    return reply;
}

class Peer::Thread : public QThread
{
public:
    explicit Thread(Responder responder) : m_responder(std::move(responder)) {}

    // Blocks on the semaphore until run() has listened. The returned port is therefore the one the
    // system chose for the port 0 request.
    quint16 start()
    {
        QThread::start();
        m_ready.acquire();
        return m_port;
    }

    void stop()
    {
        quit();
        wait();
    }

    // The sockets live on the peer thread, so the work is queued there, and the caller blocks
    // until every disconnect has been requested. Calling this from the peer thread itself would
    // deadlock.
    void closeAll()
    {
        QMetaObject::invokeMethod(m_context, [this] {
            for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
                socket->disconnectFromHost();
        }, Qt::BlockingQueuedConnection);
    }

    // Guards connections, closed and requests, which Peer's accessors read from the test thread.
    mutable std::mutex mutex;
    int connections = 0;
    int closed = 0;
    QList<PeerRequest> requests;

protected:
    void run() override
    {
        // Created inside run() so that they belong to the peer thread. Using context as the
        // receiver makes every lambda below execute on this thread.
        QTcpServer server;
        QObject context;
        m_server = &server;
        m_context = &context;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        // Keyed by socket and touched only on the peer thread, so no lock is needed.
        std::map<QTcpSocket *, QByteArray> buffers;
        std::map<QTcpSocket *, int> numbers;
        QObject::connect(&server, &QTcpServer::newConnection, &context, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Connections are numbered from 1 in the order they are accepted.
                    numbers[socket] = ++connections;
                }
                QObject::connect(socket, &QTcpSocket::disconnected, &context, [this, socket] {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        ++closed;
                    }
                    socket->deleteLater();
                });
                QObject::connect(socket, &QTcpSocket::readyRead, &context, [&, socket] {
                    QByteArray &buffer = buffers[socket];
                    buffer += socket->readAll();
                    serve(socket, buffer, numbers[socket]);
                });
            }
        });
        // Released only after listening and wiring the handlers, so start() never returns before
        // requests can be served.
        m_ready.release();
        exec();
        m_server = nullptr;
    }

private:
    // Loops over every request already in the buffer. It returns early when the head or body is
    // incomplete, leaving the bytes for the next readyRead. Example: "...Content-Length:
    // 3\r\n\r\nab" needs end+4+3 bytes but holds only two body bytes, so it waits.
    void serve(QTcpSocket *socket, QByteArray &buffer, int connection)
    {
        while (true) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            PeerRequest request;
            request.connection = connection;
            // Keeps the last header line's CR LF but drops the blank line.
            request.head = buffer.left(end + 2);
            qint64 length = 0;
            for (const QByteArray &line : request.head.split('\n')) {
                // The header name matches in any case, and 15 is the length of "content-length:".
                // The last such header wins; without one the body length is 0.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer.size() < end + 4 + length)
                return;
            request.body = buffer.mid(end + 4, int(length));
            buffer.remove(0, end + 4 + int(length));
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Recorded before the responder runs, so the test sees the request even when the
                // reply closes the connection.
                requests.append(request);
            }
            const PeerReply reply = m_responder(request);
            socket->write(reply.bytes);
            // Requests still buffered after a closing reply are never answered.
            if (reply.close) {
                socket->disconnectFromHost();
                return;
            }
        }
    }

    Responder m_responder;
    QSemaphore m_ready;
    quint16 m_port = 0;
    QTcpServer *m_server = nullptr;
    QObject *m_context = nullptr;
};

// Returns only once the peer is listening.
Peer::Peer(Responder responder)
    : m_thread(std::make_unique<Thread>(std::move(responder)))
{
    m_port = m_thread->start();
}

// Quits the event loop and joins, so run() can destroy the server and its sockets on their own
// thread.
Peer::~Peer()
{
    m_thread->stop();
}

QUrl Peer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

int Peer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_thread->mutex);
    return m_thread->connections;
}

int Peer::closedConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_thread->mutex);
    return m_thread->closed;
}

QList<PeerRequest> Peer::requests() const
{
    std::lock_guard<std::mutex> lock(m_thread->mutex);
    return m_thread->requests;
}

void Peer::closeAll()
{
    m_thread->closeAll();
}

TaskThread::TaskThread(std::function<void()> task)
    : m_task(std::move(task))
{
}

TaskThread::~TaskThread() = default;

void TaskThread::run()
{
    m_task();
}

void NodeClientTest::SetUp()
{
    // Static storage, because QCoreApplication keeps references to argc and argv for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "nimbra-common-tests";
    static char *argv[] = {name, nullptr};
    // An application left over from another test is reused; only one created here is destroyed in
    // TearDown.
    if (!QCoreApplication::instance())
        m_application = std::make_unique<QCoreApplication>(argc, argv);
    m_savedDispatcher = Nimbra::Thread::eventDispatcherEnabled();
    m_lines = std::make_shared<CapturingLog::Lines>();
    Tessal::Log::setInstance(std::make_unique<CapturingLog>(m_lines));
    Nimbra::NodeConnectionPoolHelper::createApplicationHelper();
}

void NodeClientTest::TearDown()
{
    // Pools are cleared while the helper still exists; the application goes last.
    Nimbra::NodeConnectionPool::clearPools();
    Nimbra::NodeConnectionPoolHelper::destroyApplicationHelper();
    Nimbra::Thread::setEventDispatcherEnabled(m_savedDispatcher);
    Tessal::Log::resetInstance();
    m_application.reset();
}

void NodeClientTest::runOnWorker(const std::function<void()> &task, bool qtDispatcher)
{
    // The requested dispatcher setting is in force only while the TaskThread is constructed, and
    // is restored before the thread starts.
    Nimbra::Thread::setEventDispatcherEnabled(qtDispatcher);
    TaskThread thread(task);
    Nimbra::Thread::setEventDispatcherEnabled(m_savedDispatcher);
    thread.start();
    // The main thread keeps processing events while it waits, for at most 30 seconds. On timeout
    // the test fails and the thread is terminated.
    const bool finished = TestSupport::processEventsUntil([&] { return thread.isFinished(); },
                                                          std::chrono::seconds(30));
    if (!finished) {
        ADD_FAILURE() << "worker did not finish";
        thread.terminate();
    }
    thread.wait();
}

// An empty prefix matches any line of the given level.
bool NodeClientTest::logged(int level, const QString &prefix) const
{
    std::lock_guard<std::mutex> lock(m_lines->mutex);
    for (const auto &line : m_lines->lines) {
        if (line.first == level && line.second.startsWith(prefix))
            return true;
    }
    return false;
}

std::vector<std::pair<int, QString>> NodeClientTest::logLines() const
{
    std::lock_guard<std::mutex> lock(m_lines->mutex);
    return m_lines->lines;
}

} // namespace NodeTest
