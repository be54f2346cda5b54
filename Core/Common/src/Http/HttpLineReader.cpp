/*
 * Implements the blocking HTTP/1.x line level. waitForBytes and receive wait in 100 ms steps,
 * checking cancellation, connection state and an idle deadline between steps. readLine builds
 * CRLF-terminated lines in a fixed LineBuffer and keeps any bytes after a line at the front for
 * the next call. The parse helpers check the version and header syntax of finished lines.
 */
#include "Http/HttpLineReader.h"

#include "Http/HttpRequestController.h"
#include "Log/Log.h"

#include <QAbstractSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <poll.h>
#include <sys/socket.h>

namespace Nimbra {

namespace {

// The step length bounds how late a cancel or a passed deadline is noticed.
constexpr int waitStepMs = 100;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isConnected(const QIODevice *device)
{
    if (const auto *socket = qobject_cast<const QAbstractSocket *>(device))
        return socket->state() == QAbstractSocket::ConnectedState;
    // A device that is not a socket counts as connected while it is open.
    return device->isOpen();
}

bool waitReadable(int descriptor, int timeoutMs)
{
    pollfd entry{descriptor, POLLIN, 0};
    // Returns false on timeout and also when poll itself fails.
    return ::poll(&entry, 1, timeoutMs) > 0;
}

} // namespace

HttpLineReader::Wait HttpLineReader::waitForBytes(QIODevice *device, const HttpRequestController *controller,
                                                  const QDeadlineTimer &idle)
{
    while (true) {
        qint64 available = device->bytesAvailable();
        // The wait happens only when nothing is buffered. The cancel check follows it, so a cancel
        // takes precedence over bytes that have just arrived.
        if (available == 0) {
            device->waitForReadyRead(waitStepMs);
            available = device->bytesAvailable();
        }
        if (HttpRequestController::isCanceled(controller))
            return Wait::Canceled;
        if (available > 0)
            return Wait::Ready;
        if (!isConnected(device))
            return Wait::Closed;
        // With the default Forever deadline this never fires, and the loop runs until bytes, a
        // cancel or a close.
        if (idle.hasExpired())
            return Wait::Idle;
    }
}

// A connection's thread blocks here between requests. Qt's own wait costs a
// poll, a FIONREAD and a read, each with signals; one poll and one recv do.
// End of stream and failures are left to the socket object to find, so its
// state and error string stay what callers check.
qint64 HttpLineReader::receive(QTcpSocket *socket, char *data, qint64 capacity, const HttpRequestController *controller,
                               const QDeadlineTimer &idle, Wait &wait)
{
    while (true) {
        // A cancel wins over bytes already there.
        if (HttpRequestController::isCanceled(controller)) {
            wait = Wait::Canceled;
            return 0;
        }
        // Bytes Qt read while a reply waited to be written come first.
        if (const qint64 buffered = socket->bytesAvailable(); buffered > 0) {
            wait = Wait::Ready;
            return socket->read(data, std::min(capacity, buffered));
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            wait = Wait::Closed;
            return 0;
        }
        if (socket->bytesToWrite() > 0) {
            // Qt's wait also writes what it still holds.
            socket->waitForReadyRead(waitStepMs);
        } else if (waitReadable(int(socket->socketDescriptor()), waitStepMs)
                   && !HttpRequestController::isCanceled(controller)) {
            // MSG_DONTWAIT keeps recv from blocking even if the readiness reported by poll is
            // stale.
            const ssize_t read = ::recv(int(socket->socketDescriptor()), data, size_t(capacity), MSG_DONTWAIT);
            if (read > 0) {
                wait = Wait::Ready;
                return qint64(read);
            }
            // At end of stream or on a real error, a zero-time Qt wait lets the socket object see
            // it, so the next state check reports Closed. EAGAIN, EWOULDBLOCK and EINTR just loop.
            if (read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                socket->waitForReadyRead(0);
        }
        if (idle.hasExpired()) {
            wait = Wait::Idle;
            return 0;
        }
    }
}

HttpLineReader::LineOutcome HttpLineReader::readLine(QTcpSocket *socket, qint64 budget, LineBuffer &buffer,
                                                     const HttpRequestController *controller, QByteArray &line,
                                                     qint64 idleTimeoutMs)
{
    line.clear();
    buffer.scanPosition = 0;
    const int capacity = buffer.data.size();
    // A non-positive timeout becomes -1, which QDeadlineTimer treats as never expiring.
    QDeadlineTimer idle(idleTimeoutMs > 0 ? idleTimeoutMs : -1);
    while (true) {
        char *data = buffer.data.data();
        // The scan stops one byte before used so that data[i + 1] is always valid, and it resumes
        // from scanPosition instead of rescanning.
        for (int i = buffer.scanPosition; i + 1 < buffer.used; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            // Only printable ASCII and tab pass. Any other byte, including a lone CR, a bare LF or
            // a byte of 0x80 or above, makes the line malformed.
            if (c == '\t' || (c >= 0x20 && c <= 0x7E))
                continue;
            if (c == '\r' && data[i + 1] == '\n') {
                // The budget counts the line plus its CRLF, after chunks already flushed have been
                // subtracted. With budget 10, a CR at i = 8 passes and one at i = 9 does not.
                if (budget >= 0 && qint64(i) + 2 > budget)
                    return LineOverBudget;
                line.append(data, i);
                // Bytes after the CRLF move to the front and wait for the next call.
                buffer.used -= i + 2;
                std::memmove(data, data + i + 2, size_t(buffer.used));
                buffer.scanPosition = 0;
                return LineRead;
            }
            return LineMalformed;
        }
        // The last byte stays unscanned because it may be a CR whose LF has not arrived yet.
        buffer.scanPosition = std::max(0, buffer.used - 1);

        // When the buffer is full with no CRLF, all but the last byte move into line and that byte
        // stays at the front. With capacity 2048 and budget 3000, 2047 bytes move and the budget
        // drops to 953.
        if (buffer.used == capacity) {
            if (budget >= 0 && qint64(capacity) - 1 > budget)
                return LineOverBudget;
            line.append(data, capacity - 1);
            data[0] = data[capacity - 1];
            buffer.used = 1;
            buffer.scanPosition = 0;
            if (budget >= 0)
                budget -= capacity - 1;
        }

        // Complete lines already buffered are returned before this check, so they can be read
        // without a socket.
        if (!socket)
            return LineSocketFailure;
        Wait wait = Wait::Ready;
        // New bytes go into the free tail of the buffer.
        const qint64 read = receive(socket, data + buffer.used, capacity - buffer.used, controller, idle, wait);
        if (read < 0) {
            Tessal::Log::error(QStringLiteral("failed to read HTTP header line, error: %1").arg(socket->errorString()));
            return LineSocketFailure;
        }
        switch (wait) {
        case Wait::Ready: break;
        case Wait::Canceled: return LineCanceled;
        case Wait::Closed: return LineSocketFailure;
        case Wait::Idle: return LineIdle;
        }
        buffer.scanPosition = std::max(0, buffer.used - 1);
        buffer.used += int(read);
        // Every successful read restarts the deadline, so the idle limit measures silence rather
        // than total time.
        if (idleTimeoutMs > 0)
            idle.setRemainingTime(idleTimeoutMs);
    }
}

bool HttpLineReader::parseDecimal(const QByteArray &text, int &value)
{
    // Only digits are accepted, with no sign or spaces. The range is checked after each digit, so
    // "2147483648" fails.
    if (text.isEmpty())
        return false;
    qint64 result = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        result = result * 10 + (c - '0');
        if (result > std::numeric_limits<int>::max())
            return false;
    }
    value = int(result);
    return true;
}

bool HttpLineReader::parseVersion(const QByteArray &text, int &major, int &minor)
{
    // The prefix check is case-sensitive. "HTTP/1.1" gives 1 and 1, "HTTP/2" fails for lack of a
    // dot, and "HTTP/1.1.1" fails because its minor part "1.1" is not a number.
    if (!text.startsWith("HTTP/"))
        return false;
    const QByteArray numbers = text.mid(5);
    const int dot = numbers.indexOf('.');
    if (dot < 0)
        return false;
    return parseDecimal(numbers.left(dot), major) && parseDecimal(numbers.mid(dot + 1), minor);
}

bool HttpLineReader::parseHeaderLine(const QByteArray &line, QByteArray &name, QByteArray &value)
{
    // The first colon splits the line, so the value may itself contain colons. At least one blank
    // must follow the colon and the value must not be empty, so "Host:x" and "X: " are rejected.
    // Leading blanks are stripped and trailing ones are kept.
    const int colon = line.indexOf(':');
    if (colon < 0)
        return false;
    int i = colon + 1;
    if (i >= line.size() || !isBlank(line[i]))
        return false;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i >= line.size())
        return false;
    name = line.left(colon);
    value = line.mid(i);
    return true;
}

} // namespace Nimbra
