/*
 * Helpers shared by the import tests: JSON parsing, sample file paths, and zip archives built with
 * python3 and reordered central directory first. ControlQueueProbe collects the WebSocket text
 * frames of a control event queue, and SlowClient paces an HTTP request. Both client sides use raw
 * POSIX sockets over loopback through connectLoopback, sendAll and receive, so reads and writes
 * can be paced and timed. ImportTestBase registers the storage role around each test and creates
 * sessions, page contexts, queues and imports through the storage routes.
 */
#include "Import/ImportFixture.h"

#include "Context/ContextManager.h"
#include "EventQueue/EventQueue.h"
#include "EventQueue/EventQueueRoutes.h"
#include "Network/WebSocket/WebSocket.h"
#include "Sessions/StorageRoleFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace ImportTest {

namespace {

int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and an error or a zero send gives false.
bool sendAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

// Bytes within the time left; fewer when the peer closed or time ran out.
QByteArray receive(int fd, qint64 count, int timeoutMs)
{
    QByteArray bytes;
    while (bytes.size() < count) {
        // Each wait gets the full timeout again, so a reply that trickles in can take longer in
        // total than timeoutMs.
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0)
            break;
        char buffer[65536];
        // Reads at most the bytes still missing, capped at the 64 KB buffer, so anything past
        // count stays in the socket for the next call.
        const ssize_t got = ::recv(fd, buffer, size_t(std::min<qint64>(count - bytes.size(), sizeof buffer)), 0);
        if (got <= 0)
            break;
        bytes.append(buffer, int(got));
    }
    return bytes;
}

} // namespace

QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

QString sampleFolder()
{
    // The fixed folder where the pydicom package installs its test files.
    return QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files");
}

QStringList tinyAlphaSeries()
{
    const QDir folder(sampleFolder() + "/dicomdirtests/TINY_ALPHA/PT000000/ST000000/SE000000");
    QStringList files;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
        files.append(folder.filePath(name));
    return files;
}

QByteArray makeZip(const QStringList &files)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("a.zip");
    QProcess python;
    // The script stores each file under its base name, in the order given.
    python.start("python3", QStringList{"-c",
                                        "import sys, zipfile, os\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                        "    for f in sys.argv[2:]:\n"
                                        "        z.write(f, os.path.basename(f))\n",
                                        path}
                                + files);
    // Waits up to 60 seconds; a timeout or a nonzero exit code gives an empty array.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray();
    QFile zip(path);
    return zip.open(QIODevice::ReadOnly) ? zip.readAll() : QByteArray();
}

qint64 centralDirectoryOffset(const QByteArray &zip)
{
    // Searches backwards for the end-record signature. The offset is the little-endian 32-bit
    // field at byte 16 of that record, so at least 20 bytes must follow its start; otherwise the
    // result is -1.
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 20 > zip.size())
        return -1;
    return qFromLittleEndian<quint32>(zip.constData() + end + 16);
}

QByteArray centralDirectoryFirst(const QByteArray &zip)
{
    const qint64 cd = centralDirectoryOffset(zip);
    // Rotates the archive: for an offset of 1000 in a 1200-byte zip, bytes 1000 to 1199 come
    // first, then bytes 0 to 999.
    return zip.mid(int(cd)) + zip.left(int(cd));
}

ControlQueueProbe::ControlQueueProbe(qint64 queueId)
{
    // The queue is added to the control context manager so storage contexts can post to it by its
    // id.
    m_queue = std::make_shared<Nimbra::Control::EventQueue>(queueId, nullptr);
    EXPECT_TRUE(Nimbra::ContextManager::managerFor(Nimbra::Control::EventQueue::contextTypeName())->add(m_queue));
    std::promise<quint16> port;
    std::future<quint16> published = port.get_future();
    // The server thread publishes its listening port through the promise, and get blocks until
    // then, so the client connects only after the server listens; serve uses the constructor's
    // promise only before get returns.
    m_server = std::thread([this, &port] { serve(port); });
    m_client = connectLoopback(published.get());
    EXPECT_GE(m_client, 0);
    // The queue takes events once its socket is attached.
    for (int round = 0; round < 500 && !m_queue->send(QByteArray("{}")); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The reader starts only once the queue takes events.
    m_reader = std::thread([this] { read(); });
}

ControlQueueProbe::~ControlQueueProbe()
{
    // Stopping ends the WebSocket's run in the server thread and makes read return after an idle
    // poll; both threads are joined before the descriptor is closed and the queue is released.
    m_stop.stopMethod();
    if (m_server.joinable())
        m_server.join();
    if (m_reader.joinable())
        m_reader.join();
    if (m_client >= 0)
        ::close(m_client);
    // The manager may be gone by teardown, so the queue is released only while it is still found.
    if (Nimbra::ContextManager *manager =
            Nimbra::ContextManager::managerFor(Nimbra::Control::EventQueue::contextTypeName()))
        manager->release(m_queue->id());
}

void ControlQueueProbe::serve(std::promise<quint16> &port)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    port.set_value(server.serverPort());
    if (!server.waitForNewConnection(10000))
        return;
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    // socket stays owned here; the queue is detached from the WebSocket before socket is destroyed
    // at the end of serve.
    auto webSocket = std::make_shared<Nimbra::WebSocket>(socket.get());
    m_queue->setWebSocket(webSocket);
    webSocket->run(&m_stop);
    m_queue->setWebSocket(nullptr);
}

// Server frames are unmasked; only text frames matter here.
void ControlQueueProbe::read()
{
    while (true) {
        // Short 200 ms polls let an idle reader check the stop flag often.
        const QByteArray head = receive(m_client, 2, 200);
        if (head.size() < 2) {
            if (m_stop.isStopped(&m_stop))
                return;
            continue;
        }
        // The opcode is the low nibble of the first byte; the length comes from the low seven bits
        // of the second, where 126 and 127 mean a 16-bit or 64-bit big-endian length follows.
        const int opcode = head[0] & 0x0F;
        qint64 length = head[1] & 0x7F;
        if (length == 126)
            length = qFromBigEndian<quint16>(receive(m_client, 2, 5000).constData());
        else if (length == 127)
            length = qint64(qFromBigEndian<quint64>(receive(m_client, 8, 5000).constData()));
        const QByteArray payload = receive(m_client, length, 5000);
        if (opcode == Nimbra::WebSocket::Close)
            return;
        if (opcode != Nimbra::WebSocket::Text)
            continue;
        const QJsonObject message = QJsonDocument::fromJson(payload).object();
        std::lock_guard<std::mutex> lock(m_mutex);
        // The "{}" probes sent while waiting for the attach parse to empty objects and are not
        // kept.
        if (!message.isEmpty())
            m_messages.append(message);
        // Notifying under the lock wakes waitForContent to recheck its condition.
        m_arrived.notify_all();
    }
}

QList<QJsonObject> ControlQueueProbe::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

// True once any collected message has a "content" object holding key, false when the timeout
// passes first.
bool ControlQueueProbe::waitForContent(const QString &key, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] {
        for (const QJsonObject &message : m_messages) {
            if (message.value("content").toObject().contains(key))
                return true;
        }
        return false;
    });
}

SlowClient::SlowClient(quint16 port, const QByteArray &head, const QByteArray &body, std::chrono::milliseconds pause,
                       bool halfClose)
{
    m_thread = std::thread([this, port, head, body, pause, halfClose] {
        const int fd = connectLoopback(port);
        if (fd < 0)
            return;
        // A fixed seed of 7 makes the piece sizes repeat from run to run.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pieceSize(1024, 4096);
        bool sent = sendAll(fd, head.constData(), head.size());
        for (qint64 offset = 0; sent && offset < body.size();) {
            // The last piece is cut down to the remaining bytes, and the pause follows every
            // piece, the last included.
            const qint64 piece = std::min<qint64>(pieceSize(random), body.size() - offset);
            sent = sendAll(fd, body.constData() + offset, piece);
            offset += piece;
            std::this_thread::sleep_for(pause);
        }
        if (halfClose) {
            // Long enough for the server to have taken every byte sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::shutdown(fd, SHUT_WR);
        }
        // Until the server answers and closes, or a minute has passed.
        for (int round = 0; round < 600; ++round) {
            const QByteArray more = receive(fd, 65536, 100);
            m_reply.append(more);
            // The reply is complete once the header end is found and Content-Length bytes follow
            // it, with a missing header counting as 0; a header ending at index 100 with length 20
            // needs 124 bytes.
            const int headEnd = m_reply.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const int lengthAt = m_reply.toLower().indexOf("content-length:");
                // 15 is the length of "content-length:"; positions found in the lowercased copy
                // apply to m_reply as well, because lowercasing keeps the length.
                const int length = lengthAt >= 0 ? m_reply.mid(lengthAt + 15, m_reply.indexOf("\r\n", lengthAt) - lengthAt - 15)
                                                       .trimmed()
                                                       .toInt()
                                                 : 0;
                if (m_reply.size() >= headEnd + 4 + length)
                    break;
            }
        }
        ::close(fd);
    });
}

SlowClient::~SlowClient()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Joining first means the thread no longer writes m_reply when it is returned.
QByteArray SlowClient::reply()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_reply;
}

} // namespace ImportTest

// The role is registered only when the base setup succeeded.
void ImportTestBase::SetUp()
{
    StorageTreeTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    Nimbra::Storage::Testing::registerStorageRole();
}

void ImportTestBase::TearDown()
{
    // Undone in the reverse order of SetUp.
    Nimbra::Storage::Testing::unregisterStorageRole();
    StorageTreeTest::TearDown();
}

void ImportTestBase::createImport(qint64 importId, qint64 queueId)
{
    using Nimbra::Storage::Testing::storageRequest;
    // Session 1 for user 1 and page context 10 are made once, then reused by later imports in the
    // same test.
    if (!Nimbra::ContextManager::findContext(QStringLiteral("StorageSession"), 1)) {
        ASSERT_EQ(storageRequest("/session/create", "id=1&user=1", "{}").status, 201);
        ASSERT_EQ(storageRequest("/pageContext/create", "id=10&session=1").status, 201);
    }
    QString query = QStringLiteral("id=%1&pageContext=10&session=1").arg(importId);
    // Queue ids below 1 add no event queue and leave eventQueue out of the create query.
    if (queueId >= 1) {
        ASSERT_EQ(storageRequest("/eventQueue/add", QStringLiteral("id=%1&session=1&pageContext=10").arg(queueId)).status,
                  201);
        query += QStringLiteral("&eventQueue=%1").arg(queueId);
    }
    const auto reply = storageRequest("/import/create", query);
    ASSERT_EQ(reply.status, 201) << reply.body.toStdString();
}

QString ImportTestBase::importQuery(qint64 importId) const
{
    // Routes after create need only the import id and session 1.
    return QStringLiteral("id=%1&session=1").arg(importId);
}
