#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

class QIODevice;
class QTcpSocket;

namespace Nimbra {

class HttpRequestController;

// The HTTP/1.x line level shared by requests read from clients and replies
// read from nodes: the one blocking wait for bytes, CRLF lines and their
// header and version syntax.
class HttpLineReader
{
public:
    enum LineOutcome { LineRead = 0, LineCanceled = 1, LineSocketFailure = 2, LineOverBudget = 3, LineMalformed = 4, LineIdle = 5 };
    enum class Wait { Ready, Canceled, Closed, Idle };

    // Fixed-size working area of the line reader; bytes [0, used) are valid.
    struct LineBuffer
    {
        explicit LineBuffer(int capacity = 2048) : data(capacity, '\0') {}
        QByteArray data;
        int used = 0;
        int scanPosition = 0;
    };

    // Waits in short steps until the device has bytes to read. A canceled
    // request, a device that is no longer connected or a passed idle
    // deadline end the wait; a cancel wins over bytes already there.
    static Wait waitForBytes(QIODevice *device, const HttpRequestController *controller,
                             const QDeadlineTimer &idle = QDeadlineTimer(QDeadlineTimer::Forever));

    // Waits as waitForBytes does, then reads up to capacity bytes: those the
    // socket object holds first, else straight from its descriptor. Returns
    // the count read, 0 with wait saying why nothing was, or -1 on failure.
    static qint64 receive(QTcpSocket *socket, char *data, qint64 capacity, const HttpRequestController *controller,
                          const QDeadlineTimer &idle, Wait &wait);

    // One line without its CRLF; budget (negative: none) bounds its bytes
    // with the CRLF. The idle time restarts with every byte that arrives.
    static LineOutcome readLine(QTcpSocket *socket, qint64 budget, LineBuffer &buffer,
                                const HttpRequestController *controller, QByteArray &line,
                                qint64 idleTimeoutMs = -1);

    static bool parseHeaderLine(const QByteArray &line, QByteArray &name, QByteArray &value);
    static bool parseVersion(const QByteArray &text, int &major, int &minor);
    static bool parseDecimal(const QByteArray &text, int &value);
};

} // namespace Nimbra
