/*
 * A server-side WebSocket whose traffic is split between sending threads and one connection
 * thread. Senders call send, which writes the frame straight to a duplicated descriptor with a
 * non-blocking sendmsg while the loop is idle; otherwise it queues the frame and wakes the loop
 * through an eventfd. run, on the connection thread, loops: it drains the queue in batches with
 * writeAll, waits on socket and eventfd with poll, and parses incoming bytes incrementally with
 * readFrame. It answers Ping with Pong and Close with Close. The queue, byte count, unsent tail,
 * idle flag, write descriptor and open flag are shared under m_mutex, and the close request is an
 * atomic. When run ends it drops what is queued, and send then refuses text.
 */
#include "Network/WebSocket/WebSocket.h"

#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace Nimbra {

namespace {

// Every wait is bounded by this step, so stop and close requests are noticed at least this often.
constexpr int waitStepMs = 100;
constexpr qint64 maxControlPayload = 125;
constexpr qint64 readChunk = 65536;
// 300 steps of 100 ms each: writeAll gives up after about 30 seconds in which no byte was written.
constexpr int maxIdleWriteWaits = 300;
// One write of queued messages; the rest waits for the next round.
constexpr qint64 maxBatchBytes = 1024 * 1024;
// Once the connection is closing, what is left to write, its Close frame
// included, must go within this; a client that stopped reading is not waited
// for any longer.
constexpr int closingWriteMs = 3000;

// Hands the bytes to the socket now, but gives up on a peer that stopped
// reading: nothing else drives the socket on this thread. From the moment
// `closing` answers true the rest has closingWriteMs, progress or not.
template <typename Closing>
bool writeAll(QAbstractSocket *socket, const QByteArray &bytes, Closing closing)
{
    // QAbstractSocket buffers the whole array, so a shorter count means the write failed.
    if (!socket || socket->write(bytes) != bytes.size()) {
        Tessal::Log::error(QStringLiteral("websocket write failed"));
        return false;
    }
    socket->flush();
    int idleWaits = 0;
    QDeadlineTimer closingDeadline(QDeadlineTimer::Forever);
    while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState) {
        // The deadline is set only once, at the first round where closing() is true. If a Close is
        // asked for after 1 s of slow writing, the rest has 3 s from that moment.
        if (closingDeadline.isForever() && closing())
            closingDeadline.setRemainingTime(closingWriteMs);
        if (closingDeadline.hasExpired()) {
            Tessal::Log::warning(QStringLiteral("websocket client reads nothing, the connection is closed unfinished"));
            return false;
        }
        // Any progress resets the count, so a slow but steady reader is only cut off by the
        // closing deadline.
        if (socket->waitForBytesWritten(waitStepMs)) {
            idleWaits = 0;
        } else if (++idleWaits > maxIdleWriteWaits) {
            Tessal::Log::error(QStringLiteral("websocket write failed"));
            return false;
        }
    }
    return true;
}

} // namespace

// If eventfd fails the descriptor is -1; wake then does nothing and waitForWork falls back to
// waiting on the socket alone.
WebSocket::WebSocket(QAbstractSocket *socket)
    : m_socket(socket)
    , m_wakeDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

WebSocket::~WebSocket()
{
    if (m_wakeDescriptor >= 0)
        ::close(m_wakeDescriptor);
}

bool WebSocket::send(const QByteArray &text)
{
    // Checked on the atomic before taking the mutex, so senders stop at once after a close
    // request.
    if (m_closeRequested.load())
        return false;
    bool wakeLoop = false;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_open) {
            Tessal::Log::debug(QStringLiteral("%1:%2 %3").arg(QLatin1String(__FILE__)).arg(__LINE__).arg(QStringLiteral("websocket is not connected")));
            return false;
        }
        // Payload bytes are counted without frame headers. With 15 MiB waiting, a 2 MiB text is
        // refused while a 512 KiB one is accepted.
        if (m_queuedBytes + text.size() > maxQueuedBytes)
            return false;
        // The write descriptor exists only while run is running, so text sent before run starts
        // goes to the queue.
        if (m_loopIdle && m_writeDescriptor >= 0) {
            writeNow(text, wakeLoop);
        } else {
            m_queue.append(text);
            m_queuedBytes += text.size();
            // Only the sender that finds the loop idle wakes it; later senders see m_loopIdle
            // false and just queue.
            wakeLoop = m_loopIdle;
            m_loopIdle = false;
        }
    }
    if (wakeLoop)
        wake();
    return true;
}

void WebSocket::writeNow(const QByteArray &text, bool &wakeLoop)
{
    // The default header is a final, unmasked Text frame, as a server sends.
    FrameHeader header;
    header.payloadLength = text.size();
    const QByteArray head = encodeHeader(header);
    iovec parts[2] = {{const_cast<char *>(head.constData()), size_t(head.size())},
                      {const_cast<char *>(text.constData()), size_t(text.size())}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    // Header and payload go out in one sendmsg call as two iovecs. MSG_DONTWAIT keeps the sender
    // from blocking, and MSG_NOSIGNAL turns a gone peer into an error instead of SIGPIPE. A
    // failure (-1) counts as 0 sent, so the whole frame is left for the loop.
    const qint64 sent = std::max<qint64>(0, ::sendmsg(m_writeDescriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL));
    const qint64 total = qint64(head.size()) + text.size();
    if (sent == total)
        return;
    // A full socket or a failed write: the loop writes the rest, or finds
    // the failure and ends.
    m_unsent = sent < head.size() ? head.mid(int(sent)) + text : text.mid(int(sent - head.size()));
    // The tail counts against maxQueuedBytes until sendQueued or writeFromLoop takes it and
    // subtracts it.
    m_queuedBytes += m_unsent.size();
    // Marking the loop busy makes later senders queue behind this tail, so frames never interleave
    // on the wire.
    m_loopIdle = false;
    wakeLoop = true;
}

void WebSocket::requestClose()
{
    // The flag is stored before the wake, so the woken loop sees it.
    m_closeRequested.store(true);
    wake();
}

void WebSocket::wake()
{
    if (m_wakeDescriptor < 0)
        return;
    // An eventfd takes an 8-byte counter increment.
    const quint64 one = 1;
    // A full counter already means "wake up"; nothing is lost when this fails.
    (void)::write(m_wakeDescriptor, &one, sizeof one);
}

void WebSocket::waitForWork()
{
    // Qt's own descriptor, -1 when the socket is not open, in which case the loop only waits on
    // the socket.
    const int socketDescriptor = int(m_socket->socketDescriptor());
    if (m_wakeDescriptor < 0 || socketDescriptor < 0) {
        m_socket->waitForReadyRead(waitStepMs);
        return;
    }
    pollfd descriptors[2] = {{socketDescriptor, POLLIN, 0}, {m_wakeDescriptor, POLLIN, 0}};
    // A timeout, error or interrupted poll just returns; run rechecks its stop conditions and
    // comes back.
    if (::poll(descriptors, 2, waitStepMs) <= 0)
        return;
    if (descriptors[1].revents & POLLIN) {
        // Reading resets the eventfd counter to zero, so the next poll blocks again until another
        // wake.
        quint64 count = 0;
        (void)::read(m_wakeDescriptor, &count, sizeof count);
    }
    // Lets the socket take what arrived (or notice the peer has gone).
    if (descriptors[0].revents != 0)
        m_socket->waitForReadyRead(0);
}

// Each round first takes the unsent tail, which is the rest of a frame already partly on the wire,
// then whole queued messages while the batch stays within maxBatchBytes. The first message is
// always taken, even when larger. With two 600 KiB messages queued, the first goes now and the
// second in the next round.
bool WebSocket::sendQueued()
{
    while (true) {
        QByteArray batch;
        {
            QMutexLocker lock(&m_mutex);
            if (m_queue.isEmpty() && m_unsent.isEmpty()) {
                // Set under the mutex exactly when nothing is left, so a sender that finds the
                // loop idle knows no loop write is in flight.
                m_loopIdle = true;
                return true;
            }
            m_loopIdle = false;
            batch = std::move(m_unsent);
            m_unsent.clear();
            m_queuedBytes -= batch.size();
            while (!m_queue.isEmpty() && (batch.isEmpty() || batch.size() + m_queue.first().size() <= maxBatchBytes)) {
                const QByteArray message = m_queue.takeFirst();
                m_queuedBytes -= message.size();
                FrameHeader header;
                header.payloadLength = message.size();
                batch.append(encodeHeader(header));
                batch.append(message);
            }
        }
        // Written outside the mutex, so senders can keep queuing while it lasts.
        if (!writeAll(m_socket, batch, [this] { return closing(); }))
            return false;
        // After a close request the rest of the queue is not sent; run sends Close next and then
        // drops the queue.
        if (m_closeRequested.load())
            return true;
    }
}

// Marks the loop busy so no sender writes directly while this write is under way. The sender's
// tail goes first so its frame is completed before the loop's own frame.
bool WebSocket::writeFromLoop(const QByteArray &bytes)
{
    QByteArray out;
    {
        QMutexLocker lock(&m_mutex);
        m_loopIdle = false;
        out = std::move(m_unsent);
        m_unsent.clear();
        m_queuedBytes -= out.size();
    }
    out.append(bytes);
    return writeAll(m_socket, out, [this] { return closing(); });
}

bool WebSocket::closing() const
{
    // Either case starts writeAll's closingWriteMs deadline.
    return m_closeRequested.load() || Tessal::MethodController::isStopped(m_controller);
}

bool WebSocket::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

// In the header, payload lengths up to 125 fit in 7 bits. 126 is followed by a 16-bit length and
// 127 by a 64-bit one, big-endian. A length of 300 gives 126, 0x01, 0x2C.
QByteArray WebSocket::encodeHeader(const FrameHeader &header)
{
    QByteArray bytes;
    // The first byte holds FIN, three reserved bits and a 4-bit opcode; the default Text header
    // gives 0x81.
    bytes.append(char((header.fin ? 0x80 : 0) | ((header.rsv & 7) << 4) | (header.opcode & 15)));
    const qint64 length = header.payloadLength;
    const char maskBit = header.mask ? char(0x80) : char(0);
    if (length <= 125) {
        bytes.append(char(maskBit | char(length)));
    } else if (length < 65536) {
        bytes.append(char(maskBit | 126));
        uchar extended[2];
        qToBigEndian<quint16>(quint16(length), extended);
        bytes.append(reinterpret_cast<const char *>(extended), 2);
    } else {
        bytes.append(char(maskBit | 127));
        uchar extended[8];
        qToBigEndian<quint64>(quint64(length), extended);
        bytes.append(reinterpret_cast<const char *>(extended), 8);
    }
    if (header.mask) {
        uchar key[4];
        qToBigEndian<quint32>(header.maskingKey, key);
        bytes.append(reinterpret_cast<const char *>(key), 4);
    }
    return bytes;
}

QByteArray WebSocket::encodeFrame(const FrameHeader &frame, const QByteArray &payload)
{
    FrameHeader header = frame;
    header.payloadLength = payload.size();
    return encodeHeader(header) + payload;
}

// The Close payload is the status code as two big-endian bytes; 1000 gives 0x03 0xE8.
QByteArray WebSocket::closeFrame(int code)
{
    uchar payload[2];
    qToBigEndian<quint16>(quint16(code), payload);
    FrameHeader header;
    header.opcode = Close;
    return encodeFrame(header, QByteArray(reinterpret_cast<const char *>(payload), 2));
}

bool WebSocket::closeSocket(QAbstractSocket *socket, int code)
{
    // closing is always true here, so the whole Close frame gets closingWriteMs from the start.
    return writeAll(socket, closeFrame(code), [] { return true; });
}

bool WebSocket::sendClose(int code)
{
    // Stored first, so writeFromLoop's write runs under the closing deadline and send refuses new
    // text.
    m_closeRequested.store(true);
    return writeFromLoop(closeFrame(code));
}

// The parser is resumable: state keeps what is parsed between calls, and parsing stops at the end
// of one frame. When fewer bytes than the current stage needs are available, it returns 0 without
// consuming them, and the caller keeps them for the next call.
int WebSocket::readFrame(const char *data, qint64 size, qint64 &used, FrameState &state)
{
    used = 0;
    auto available = [&] { return size - used; };
    while (state.stage != FrameState::Complete) {
        switch (state.stage) {
        case FrameState::Header: {
            if (available() < 2)
                return 0;
            const uchar first = uchar(data[used]);
            const uchar second = uchar(data[used + 1]);
            used += 2;
            state.header.fin = (first & 0x80) != 0;
            state.header.rsv = (first >> 4) & 7;
            state.header.opcode = first & 15;
            state.header.mask = (second & 0x80) != 0;
            // The 7-bit code is the length itself up to 125; 126 and 127 announce the 2- or 8-byte
            // extended length that follows.
            state.lengthCode = second & 0x7F;
            state.header.payloadLength = state.lengthCode;
            // Browsers must mask; reserved bits mean an extension nobody agreed on.
            if (state.header.rsv != 0 || !state.header.mask)
                return ProtocolError;
            state.stage = state.lengthCode >= 126 ? FrameState::ExtendedLength : FrameState::MaskingKey;
            break;
        }
        case FrameState::ExtendedLength: {
            const int bytes = state.lengthCode == 126 ? 2 : 8;
            if (available() < bytes)
                return 0;
            const uchar *extended = reinterpret_cast<const uchar *>(data + used);
            const quint64 length = bytes == 2 ? qFromBigEndian<quint16>(extended) : qFromBigEndian<quint64>(extended);
            used += bytes;
            // A 64-bit length with the top bit set would be negative as a qint64.
            if (length > quint64(std::numeric_limits<qint64>::max()))
                return ProtocolError;
            state.header.payloadLength = qint64(length);
            state.stage = FrameState::MaskingKey;
            break;
        }
        case FrameState::MaskingKey: {
            if (available() < 4)
                return 0;
            state.header.maskingKey = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data + used));
            used += 4;
            // Opcodes 8 to 15 are control frames, which must be final and carry at most 125 bytes;
            // the length is known by this stage.
            const bool control = (state.header.opcode & 8) != 0;
            if (control && (state.header.payloadLength > maxControlPayload || !state.header.fin))
                return ProtocolError;
            state.stage = FrameState::Payload;
            break;
        }
        case FrameState::Payload: {
            // Takes only up to the end of this frame, so bytes of the next frame stay for the next
            // call.
            const qint64 take = std::min(available(), state.header.payloadLength - state.payloadReceived);
            // Only control payloads are unmasked and kept; data frame bytes are consumed and
            // dropped. The key index counts from the start of the payload: if 3 bytes came in an
            // earlier call, the next byte is XORed with key[3].
            if ((state.header.opcode & 8) != 0) {
                uchar key[4];
                qToBigEndian<quint32>(state.header.maskingKey, key);
                for (qint64 i = 0; i < take; ++i)
                    state.payload.append(char(uchar(data[used + i]) ^ key[(state.payloadReceived + i) % 4]));
            }
            used += take;
            state.payloadReceived += take;
            if (state.payloadReceived < state.header.payloadLength)
                return 0;
            state.stage = FrameState::Complete;
            break;
        }
        default:
            return 0;
        }
    }
    // A complete frame also returns 0; the caller tells completion from state.stage.
    return 0;
}

void WebSocket::run(Tessal::MethodController *controller)
{
    m_controller = controller;
    {
        QMutexLocker lock(&m_mutex);
        // A duplicate of the socket's descriptor, made under the mutex because senders read
        // m_writeDescriptor under it.
        m_writeDescriptor = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    }
    FrameState state;
    // Received bytes not parsed yet; data frame payloads never stay here.
    QByteArray pending;
    bool needMore = true;
    while (true) {
        // A stop ends with Close 1001 and a close request with 1000; after either, the loop ends.
        if (Tessal::MethodController::isStopped(controller)) {
            sendClose(GoingAway);
            break;
        }
        if (m_closeRequested.load()) {
            sendClose(NormalClosure);
            break;
        }
        if (!sendQueued())
            break;
        // Goes round again, so the close request check at the top sends the Close.
        if (m_closeRequested.load())
            continue;
        // needMore is false while pending still holds bytes after a finished frame, so they are
        // parsed before any further read or wait.
        if (needMore) {
            qint64 available = m_socket->bytesAvailable();
            if (available == 0) {
                waitForWork();
                available = m_socket->bytesAvailable();
            }
            // Nothing arrived in the wait, which may also have been woken by a queued message:
            // loop again while connected, or end once the peer has gone.
            if (available == 0) {
                if (m_socket->state() == QAbstractSocket::ConnectedState)
                    continue;
                break;
            }
            // Reads at most 64 KiB per round, so queued messages are served between reads.
            const qint64 wanted = std::min(available, readChunk);
            const int before = pending.size();
            pending.resize(before + int(wanted));
            if (m_socket->read(pending.data() + before, wanted) != wanted)
                break;
        }
        qint64 used = 0;
        const int result = readFrame(pending.constData(), pending.size(), used, state);
        pending.remove(0, int(used));
        // A positive result is a protocol error close code, sent to the peer before ending.
        if (result > 0) {
            sendClose(result);
            break;
        }
        // An unfinished frame has left at most a partial header unconsumed, so more bytes are
        // needed.
        needMore = state.stage != FrameState::Complete;
        if (state.stage != FrameState::Complete)
            continue;
        if (state.header.opcode == Ping) {
            FrameHeader pong;
            pong.opcode = Pong;
            if (!writeFromLoop(encodeFrame(pong, state.payload)))
                break;
        } else if (state.header.opcode == Close) {
            // The peer's code, read from the first two payload bytes, is echoed back; an empty
            // Close payload is answered with 1000.
            const int code = state.payload.size() >= 2
                ? qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(state.payload.constData()))
                : int(NormalClosure);
            sendClose(code);
            break;
        }
        // Data frames and pongs need no answer; only the state is reset for the next frame.
        state = FrameState();
        needMore = pending.isEmpty();
    }
    // Under the mutex, so a sender sees m_open false and the write descriptor -1 together; queued
    // text is dropped unsent.
    QMutexLocker lock(&m_mutex);
    m_open = false;
    m_queue.clear();
    m_unsent.clear();
    m_queuedBytes = 0;
    if (m_writeDescriptor >= 0)
        ::close(m_writeDescriptor);
    m_writeDescriptor = -1;
}

} // namespace Nimbra
