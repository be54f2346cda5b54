/*
 * Drives the server-side WebSocket over real loopback sockets. AcceptingListener creates an
 * AcceptingProcessor for each connection, and an upgrade on /ws is turned into a shared WebSocket.
 * That socket is handed to the listener through a callback before its loop starts, so a test can
 * fetch it with waitForWebSocket and send from its own threads. RawWebSocket plays the browser by
 * hand: it performs the handshake, writes frames built by clientFrame and parses unmasked server
 * frames, keeping unread bytes in pending between calls. The last test repeats the exchange with
 * the Python websockets client when it is installed.
 */
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Network/WebSocket/WebSocket.h"

#include "../../Http/HttpTestHarness.h"
#include "RecordingLog.h"

#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Nimbra::HttpRequestParser;
using Nimbra::HttpResponse;
using Nimbra::WebSocket;

namespace {

// The real-client test runs this interpreter and is skipped when the interpreter or its websockets
// module is missing.
const char *python = "/usr/bin/python3";

bool haveWebSocketClient()
{
    // QProcess::execute returns the exit code, which is 0 only if the import succeeded.
    return QFileInfo::exists(python) && QProcess::execute(python, {"-c", "import websockets"}) == 0;
}

// A masked client frame as a browser sends it.
QByteArray clientFrame(int opcode, const QByteArray &payload, bool mask = true, int rsv = 0)
{
    // The header goes through the server's own encoder, so both sides share one header layout.
    // Passing mask false or a nonzero rsv produces the malformed frames the protocol-error test
    // needs.
    WebSocket::FrameHeader header;
    header.opcode = opcode;
    header.mask = mask;
    header.rsv = rsv;
    header.payloadLength = payload.size();
    // The key array below holds the same four bytes in the same order, and each payload byte is
    // XORed with key[i % 4]; byte 5, for example, uses key[1] = 2.
    header.maskingKey = 0x01020304;
    QByteArray bytes = WebSocket::encodeHeader(header);
    const uchar key[4] = {1, 2, 3, 4};
    for (int i = 0; i < payload.size(); ++i)
        bytes.append(mask ? char(uchar(payload[i]) ^ key[i % 4]) : payload[i]);
    return bytes;
}

// Answers every plain request with 404 and upgrades only requests for /ws.
class AcceptingProcessor : public HttpTest::Processor
{
public:
    AcceptingProcessor(qint64 number, qintptr descriptor, std::function<void(std::shared_ptr<WebSocket>)> onOpen)
        : HttpTest::Processor(number, descriptor, [](HttpRequestParser &, HttpResponse &response) { response.setStatus(404); }),
          m_onOpen(std::move(onOpen))
    {
    }

protected:
    bool acceptWebSocket(HttpRequestParser &request) override { return request.url().path() == "/ws"; }
    void onWebSocketConnected(HttpRequestParser &request) override
    {
        // takeSocket moves the connection out of the parser. m_onOpen receives the WebSocket
        // before run starts its loop, so the test can hold it for the whole session.
        auto webSocket = std::make_shared<WebSocket>(request.takeSocket());
        m_onOpen(webSocket);
        webSocket->run(methodController());
    }

private:
    std::function<void(std::shared_ptr<WebSocket>)> m_onOpen;
};

class AcceptingListener : public Nimbra::HttpRequestListener
{
public:
    // Port 0 lets the system pick a free port, which the tests read back with serverPort.
    AcceptingListener() { listen(QHostAddress::LocalHost, 0); }

    // Polls every 10 ms for up to 10 s, taking the same mutex the processor's callback uses to
    // store the socket. A nullptr result means no upgrade completed in time.
    std::shared_ptr<WebSocket> waitForWebSocket()
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_webSocket)
                    return m_webSocket;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

protected:
    Nimbra::HttpRequestProcessor *createProcessor(qint64 number, qintptr descriptor) override
    {
        // The callback captures this, so the listener has to outlive every processor it creates.
        return new AcceptingProcessor(number, descriptor, [this](std::shared_ptr<WebSocket> webSocket) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_webSocket = std::move(webSocket);
        });
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<WebSocket> m_webSocket;
};

// The client side of a raw connection after a successful handshake.
struct RawWebSocket
{
    // The order matters: waitForNewConnection lets the listener accept before the upgrade request
    // is written. readReply then consumes the 101 reply and leaves any bytes that follow it in
    // pending for readFrame.
    explicit RawWebSocket(AcceptingListener &listener)
    {
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        client.waitForConnected(5000);
        listener.waitForNewConnection(5000);
        client.write("GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        client.waitForBytesWritten(5000);
        handshake = HttpTest::readReply(client, pending);
    }

    // Reads one unmasked server frame.
    bool readFrame(int &opcode, QByteArray &payload)
    {
        // Parses only what is already buffered. The low four bits of the first byte give the
        // opcode and the low seven of the second give the length, with 126 and 127 announcing a
        // 16-bit or 64-bit length after them. The mask and final bits are not read, so
        // continuation frames would come back as separate frames.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (pending.size() >= 2) {
                opcode = uchar(pending[0]) & 15;
                qint64 length = uchar(pending[1]) & 127;
                int offset = 2;
                if (length == 126 && pending.size() >= 4) {
                    length = qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(pending.constData() + 2));
                    offset = 4;
                } else if (length == 127 && pending.size() >= 10) {
                    length = qint64(qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(pending.constData() + 2)));
                    offset = 10;
                }
                // When the length is 126 or 127 but the extended bytes have not arrived, offset
                // stays 2 and this test fails, so the loop reads more. For 126 bytes of payload
                // the header is 81 7e 00 7e, offset becomes 4, and the frame is complete at 130
                // buffered bytes.
                if ((length < 126 || offset > 2) && pending.size() >= offset + length) {
                    payload = pending.mid(offset, int(length));
                    pending.remove(0, offset + int(length));
                    return true;
                }
            }
            // Waits at most 50 ms for more data, so the 10-second deadline is checked often; once
            // it expires the caller gets false.
            client.waitForReadyRead(50);
            pending += client.readAll();
        }
        return false;
    }

    void send(const QByteArray &bytes)
    {
        client.write(bytes);
        client.waitForBytesWritten(5000);
    }

    QTcpSocket client;
    QByteArray pending;
    HttpTest::Reply handshake;
};

int closeCode(const QByteArray &payload)
{
    // The close code is the payload's first two bytes, read big-endian; -1 marks a close frame
    // that carries no code.
    return payload.size() >= 2 ? qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(payload.constData())) : -1;
}

} // namespace

TEST(WebSocketTest, HandshakeFollowsTheStandard)
{
    TestSupport::LogRecorder log;
    AcceptingListener listener;
    RawWebSocket socket(listener);
    // Status 101 means the upgrade was accepted. The accept header is derived from the fixed key
    // RawWebSocket sends, and Content-Length: 0 is still sent on the empty reply.
    EXPECT_EQ(socket.handshake.status, 101);
    EXPECT_TRUE(socket.handshake.hasHeader("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    EXPECT_TRUE(socket.handshake.hasHeader("Upgrade: websocket"));
    EXPECT_TRUE(socket.handshake.hasHeader("Content-Length: 0"));
    // The handshake reply alone does not show that the processor built a WebSocket, so this waits
    // for the callback.
    ASSERT_TRUE(listener.waitForWebSocket());
    listener.close();
}

TEST(WebSocketTest, RefusedOrBadUpgradesGetPlainReplies)
{
    TestSupport::LogRecorder log;
    // A wrong path is refused with 403 and the connection is closed. A malformed upgrade on /ws
    // gets 400 with its reason as the body, and the connection stays open for the next request.
    const struct { QByteArray request; int status; QByteArray body; bool closes; } cases[] = {
        {"GET /other HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\n\r\n", 403, "", true},
        {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", 400, "no Sec-WebSocket-Key header", false},
        {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\nSec-WebSocket-Key: b\r\n\r\n",
         400, "more than one Sec-WebSocket-Key header", false},
        {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\nSec-WebSocket-Version: 14\r\n\r\n",
         400, "unsupported websocket version: 14", false},
        {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\nSec-WebSocket-Version: x\r\n\r\n",
         400, "unsupported websocket version: x", false},
    };
    for (const auto &c : cases) {
        AcceptingListener listener;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        ASSERT_TRUE(client.waitForConnected(5000));
        listener.waitForNewConnection(5000);
        client.write(c.request);
        QByteArray pending;
        const HttpTest::Reply reply = HttpTest::readReply(client, pending);
        EXPECT_EQ(reply.status, c.status) << c.request.constData();
        EXPECT_EQ(reply.body, c.body) << c.request.constData();
        if (c.status == 400) {
            // Only version errors advertise the supported version, which the test ties to bodies
            // beginning with "unsupported".
            EXPECT_EQ(reply.hasHeader("Sec-WebSocket-Version: 13"), c.body.startsWith("unsupported"));
        }
        if (c.closes) {
            EXPECT_TRUE(HttpTest::waitForClose(client));
        } else {
            client.write("GET /next HTTP/1.1\r\n\r\n"); // the connection goes on
            EXPECT_EQ(HttpTest::readReply(client, pending).status, 404);
        }
        listener.close();
    }
    // Each case has its own listener, so the refused connection is numbered #1; the recorder
    // gathers log lines across all the cases.
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "#1 websocket authentication error"));
}

TEST(WebSocketTest, SendsMessagesWithEveryLengthForm)
{
    TestSupport::LogRecorder log;
    AcceptingListener listener;
    RawWebSocket socket(listener);
    const auto webSocket = listener.waitForWebSocket();
    ASSERT_TRUE(webSocket);
    // The sizes 125, 126 and 65536 select the 7-bit, 16-bit and 64-bit length forms, and all three
    // sends succeed before the client reads anything.
    for (int size : {125, 126, 65536})
        ASSERT_TRUE(webSocket->send(QByteArray(size, 'm')));
    for (int size : {125, 126, 65536}) {
        int opcode = 0;
        QByteArray payload;
        ASSERT_TRUE(socket.readFrame(opcode, payload));
        EXPECT_EQ(opcode, WebSocket::Text);
        EXPECT_EQ(payload.size(), size);
    }
    // requestClose sends a Close frame with code 1000 and then drops the connection; after that,
    // send refuses new messages.
    webSocket->requestClose();
    int opcode = 0;
    QByteArray payload;
    ASSERT_TRUE(socket.readFrame(opcode, payload));
    EXPECT_EQ(opcode, WebSocket::Close);
    EXPECT_EQ(closeCode(payload), 1000);
    EXPECT_TRUE(HttpTest::waitForClose(socket.client));
    EXPECT_FALSE(webSocket->send("late"));
    listener.close();
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "connection #1 closed"));
}

// Senders on other threads keep queueing while the loop writes; nothing may
// be lost or overtaken.
TEST(WebSocketTest, MessagesFromSeveralThreadsArriveWholeAndInOrder)
{
    TestSupport::LogRecorder log;
    AcceptingListener listener;
    RawWebSocket socket(listener);
    const auto webSocket = listener.waitForWebSocket();
    ASSERT_TRUE(webSocket);
    constexpr int senderCount = 4;
    constexpr int perSender = 500;
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < senderCount; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < perSender; ++i) {
                // Now and then a large one keeps the loop writing.
                QByteArray text = QByteArray::number(s) + ':' + QByteArray::number(i) + ':';
                // Every 25th message (i = 0, 25, 50 and so on) carries 20000 bytes of padding and
                // the rest carry 100. The s:i: prefix lets the reader check order per sender.
                text.append(QByteArray(i % 25 == 0 ? 20000 : 100, 'x'));
                if (!webSocket->send(text))
                    ++refused;
            }
        });
    }
    // next[s] is the index expected from sender s. Frames from different senders may interleave,
    // but each sender's frames must arrive whole and in order.
    int next[senderCount] = {};
    int received = 0;
    for (; received < senderCount * perSender; ++received) {
        int opcode = 0;
        QByteArray payload;
        // A read timeout ends the loop early, and the count check below then reports how many
        // frames arrived.
        if (!socket.readFrame(opcode, payload))
            break;
        const QList<QByteArray> fields = payload.split(':');
        const int s = fields.value(0).toInt();
        ASSERT_TRUE(s >= 0 && s < senderCount) << payload.left(20).constData();
        ASSERT_EQ(fields.value(1).toInt(), next[s]) << "sender " << s;
        EXPECT_EQ(fields.value(2).size(), next[s] % 25 == 0 ? 20000 : 100);
        ++next[s];
    }
    // Senders are joined only after the frames have been read, so sending and reading overlap.
    for (std::thread &sender : senders)
        sender.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(received, senderCount * perSender);
    listener.close();
}

// A client that stops reading fills the socket: a frame a sender began is
// finished by the loop before what was queued after it and before the pong
// the loop owes meanwhile, so every frame arrives whole.
TEST(WebSocketTest, FramesBackedUpBehindASlowClientArriveWholeWithThePongBetweenThem)
{
    TestSupport::LogRecorder log;
    AcceptingListener listener;
    RawWebSocket socket(listener);
    // A 32 KiB receive buffer is far smaller than one 70000-byte message, so the server's writes
    // back up while the test is not reading.
    socket.client.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32 * 1024);
    const auto webSocket = listener.waitForWebSocket();
    ASSERT_TRUE(webSocket);
    constexpr int count = 60;
    // Each message is tagged with its index and filled with a letter chosen by i % 26, so bytes
    // belonging to the wrong message change the comparison.
    auto message = [](int i) { return QByteArray::number(i) + ':' + QByteArray(70000 + i, char('a' + i % 26)); };
    for (int i = 0; i < count / 2; ++i)
        ASSERT_TRUE(webSocket->send(message(i)));
    socket.send(clientFrame(WebSocket::Ping, "late"));
    // The pause lets the server read the ping while it still has queued messages to write.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = count / 2; i < count; ++i)
        ASSERT_TRUE(webSocket->send(message(i)));
    int next = 0;
    int pongs = 0;
    while (next < count) {
        int opcode = 0;
        QByteArray payload;
        ASSERT_TRUE(socket.readFrame(opcode, payload)) << "after message " << next;
        // The pong may arrive between any two text frames, but it must arrive exactly once and
        // carry the ping's payload.
        if (opcode == WebSocket::Pong) {
            EXPECT_EQ(payload, "late");
            ++pongs;
            continue;
        }
        ASSERT_EQ(opcode, WebSocket::Text);
        ASSERT_TRUE(payload == message(next)) << "message " << next;
        ++next;
    }
    EXPECT_EQ(pongs, 1);
    listener.close();
}

TEST(WebSocketTest, AnswersPingsAcrossSplitPacketsAndEchoesClose)
{
    TestSupport::LogRecorder log;
    AcceptingListener listener;
    RawWebSocket socket(listener);
    ASSERT_TRUE(listener.waitForWebSocket());
    const QByteArray ping = clientFrame(WebSocket::Ping, "are you there");
    // The ping is split into its first byte, the next three bytes and the rest, with pauses
    // between them, so the server must buffer a partial header and masking key before it can
    // answer.
    socket.send(ping.left(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    socket.send(ping.mid(1, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    socket.send(ping.mid(4));
    int opcode = 0;
    QByteArray payload;
    ASSERT_TRUE(socket.readFrame(opcode, payload));
    EXPECT_EQ(opcode, WebSocket::Pong);
    EXPECT_EQ(payload, "are you there");

    // Data frames from the browser, even large ones, change nothing.
    socket.send(clientFrame(WebSocket::Binary, QByteArray(200000, 'b')) + clientFrame(WebSocket::Text, "hi"));
    uchar code[2];
    qToBigEndian<quint16>(4000, code);
    // The close code 4000 is built big-endian, and the server echoes the same code back before
    // closing the connection.
    socket.send(clientFrame(WebSocket::Close, QByteArray(reinterpret_cast<const char *>(code), 2)));
    ASSERT_TRUE(socket.readFrame(opcode, payload));
    EXPECT_EQ(opcode, WebSocket::Close);
    EXPECT_EQ(closeCode(payload), 4000);
    EXPECT_TRUE(HttpTest::waitForClose(socket.client));
    listener.close();
}

TEST(WebSocketTest, ProtocolErrorsCloseWith1002)
{
    // Three malformed frames: an unmasked client frame, a frame with a nonzero reserved field, and
    // a ping whose 126-byte payload is longer than a control frame may carry. Each one makes the
    // server close with 1002.
    const QByteArray frames[] = {
        clientFrame(WebSocket::Text, "x", false),
        clientFrame(WebSocket::Text, "x", true, 4),
        clientFrame(WebSocket::Ping, QByteArray(126, 'p')),
    };
    for (const QByteArray &frame : frames) {
        TestSupport::LogRecorder log;
        AcceptingListener listener;
        RawWebSocket socket(listener);
        ASSERT_TRUE(listener.waitForWebSocket());
        socket.send(frame);
        int opcode = 0;
        QByteArray payload;
        ASSERT_TRUE(socket.readFrame(opcode, payload));
        EXPECT_EQ(opcode, WebSocket::Close);
        EXPECT_EQ(closeCode(payload), 1002);
        EXPECT_TRUE(HttpTest::waitForClose(socket.client));
        listener.close();
    }
}

TEST(WebSocketTest, ServerStopSendsGoingAway)
{
    TestSupport::LogRecorder log;
    AcceptingListener listener;
    RawWebSocket socket(listener);
    ASSERT_TRUE(listener.waitForWebSocket());
    // Stopping the listener while the connection is open makes the server send a Close frame with
    // code 1001 first.
    listener.close();
    int opcode = 0;
    QByteArray payload;
    ASSERT_TRUE(socket.readFrame(opcode, payload));
    EXPECT_EQ(opcode, WebSocket::Close);
    EXPECT_EQ(closeCode(payload), 1001);
}

TEST(WebSocketTest, EncodesTheThreeLengthForms)
{
    WebSocket::FrameHeader header;
    // The default header encodes as 0x81, which is the final bit with opcode 1 and no mask bit; a
    // length of 125 fits in the second byte as 0x7d.
    header.payloadLength = 125;
    EXPECT_EQ(WebSocket::encodeHeader(header), QByteArray("\x81\x7d"));
    header.payloadLength = 126;
    // A length of 126 is sent as 0x7e followed by a 16-bit length, and 65536 as 0x7f followed by a
    // 64-bit big-endian length.
    EXPECT_EQ(WebSocket::encodeHeader(header), QByteArray("\x81\x7e\x00\x7e", 4));
    header.payloadLength = 65536;
    EXPECT_EQ(WebSocket::encodeHeader(header), QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
}

TEST(WebSocketTest, RealClientTalksToTheServer)
{
    if (!haveWebSocketClient())
        GTEST_SKIP() << "python3-websockets is not installed";
    TestSupport::LogRecorder log;
    AcceptingListener listener;
    // The script prints each message length, then sends a ping and awaits its pong. Its last recv
    // returns only if another message arrives; otherwise it ends in ConnectionClosedOK, whose
    // received code is printed.
    const QString script = QStringLiteral(R"(
import asyncio, sys, websockets
async def main():
    async with websockets.connect("ws://127.0.0.1:%1/ws", max_size=None, open_timeout=10) as ws:
        for _ in range(3):
            message = await asyncio.wait_for(ws.recv(), 10)
            print("len", len(message))
        pong = await ws.ping(b"abc")
        await asyncio.wait_for(pong, 10)
        print("pong ok")
        message = await asyncio.wait_for(ws.recv(), 10)
    print("unexpected", message)
try:
    asyncio.run(main())
except websockets.exceptions.ConnectionClosedOK as closed:
    print("closed", closed.rcvd.code)
sys.stdout.flush()
)").arg(listener.serverPort());
    QProcess client;
    client.start(python, {"-c", script});
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(listener.waitForNewConnection(10000));
    const auto webSocket = listener.waitForWebSocket();
    ASSERT_TRUE(webSocket);
    // Return values are not checked here; the lengths the client prints show what arrived.
    for (int size : {125, 126, 65536})
        webSocket->send(QByteArray(size, 'q'));
    // Wait for the ping round trip before closing.
    QByteArray output;
    QDeadlineTimer deadline(20000);
    while (!output.contains("pong ok") && !deadline.hasExpired() && client.state() != QProcess::NotRunning) {
        client.waitForReadyRead(100);
        output += client.readAllStandardOutput();
    }
    // After the pong the client is waiting in recv, and this close ends it with code 1000.
    webSocket->requestClose();
    ASSERT_TRUE(client.waitForFinished(20000));
    output += client.readAllStandardOutput();
    EXPECT_EQ(QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts),
              (QStringList{"len 125", "len 126", "len 65536", "pong ok", "closed 1000"}))
        << client.readAllStandardError().constData();
    listener.close();
}
