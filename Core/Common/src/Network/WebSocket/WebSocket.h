#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <atomic>

class QAbstractSocket;

namespace Tessal {
class MethodController;
}

namespace Nimbra {

// A server-side WebSocket over an upgraded connection. Other threads queue
// text messages; the connection thread runs the loop that sends them and
// answers the browser's pings and closes.
class WebSocket
{
public:
    enum Opcode { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };
    enum CloseCode { NormalClosure = 1000, GoingAway = 1001, ProtocolError = 1002, InternalError = 1011 };

    struct FrameHeader
    {
        bool fin = true;
        int rsv = 0;
        bool mask = false;
        int opcode = Text;
        qint64 payloadLength = 0;
        quint32 maskingKey = 0; // the four key bytes in wire order
    };

    // Incremental reader of one incoming frame. Payloads of data frames are
    // dropped as they arrive; only control frame payloads are kept.
    struct FrameState
    {
        enum Stage { Header = 0, ExtendedLength = 1, MaskingKey = 2, Payload = 3, Complete = 4 };
        int stage = Header;
        qint64 payloadReceived = 0;
        FrameHeader header;
        QByteArray payload;
        int lengthCode = 0;
    };

    // Text waiting to be sent beyond this is refused: a browser that stops
    // reading must not make the server grow without bound.
    static constexpr qint64 maxQueuedBytes = 16 * 1024 * 1024;

    explicit WebSocket(QAbstractSocket *socket);
    ~WebSocket();

    WebSocket(const WebSocket &) = delete;
    WebSocket &operator=(const WebSocket &) = delete;

    // Any thread. False once closing, after the loop has ended, or while
    // maxQueuedBytes are waiting. While the loop is idle the frame goes to
    // the connection at once from the calling thread, which never blocks on
    // it; otherwise it waits in the queue.
    bool send(const QByteArray &text);
    // Any thread; the loop then sends Close 1000 and ends.
    void requestClose();
    bool isOpen() const;

    // The loop, on the connection thread; ends with Close 1001 when the controller stops.
    void run(Tessal::MethodController *controller);

    // One Close frame on a socket that has no WebSocket.
    static bool closeSocket(QAbstractSocket *socket, int code);

    static QByteArray encodeHeader(const FrameHeader &header);

    // Feeds received bytes into the state, stopping at the end of the frame;
    // `used` tells how many were consumed. Returns 0 (the frame may still be
    // incomplete) or the close code of a protocol error.
    static int readFrame(const char *data, qint64 size, qint64 &used, FrameState &state);

private:
    // The whole frame: the header, with the payload's length, then the payload.
    static QByteArray encodeFrame(const FrameHeader &header, const QByteArray &payload);
    static QByteArray closeFrame(int code);
    bool sendClose(int code);
    void wake();
    // Waits until the socket has bytes, a message is queued or the step ends.
    void waitForWork();
    // Sends what is queued, a bounded batch at a time; false when writing failed.
    bool sendQueued();
    // A write of the loop's own: bytes a sender left unfinished go first, and
    // senders queue while it lasts.
    bool writeFromLoop(const QByteArray &bytes);
    // A Close was asked for or the server stops: writes no longer wait long.
    bool closing() const;
    // Under the mutex: what the system takes at once of the frame, from the
    // calling thread; the rest is left for the loop.
    void writeNow(const QByteArray &text, bool &wakeLoop);

    QAbstractSocket *m_socket;
    // The loop's controller while it runs.
    Tessal::MethodController *m_controller = nullptr;
    // Wakes the connection thread when another thread queues a message.
    int m_wakeDescriptor = -1;
    QList<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    // The loop found nothing to send and is not writing: a sender may then
    // write itself, sparing the wake-up, which costs far more than the write.
    bool m_loopIdle = true;
    // The connection's descriptor for senders' writes while the loop runs: a
    // copy, so that it names this connection whatever Qt does with its own.
    int m_writeDescriptor = -1;
    // The end of a frame a sender could not write at once.
    QByteArray m_unsent;
    std::atomic<bool> m_closeRequested{false};
    bool m_open = true;
    mutable QMutex m_mutex;
};

} // namespace Nimbra
