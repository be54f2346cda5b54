#include "Http/HttpLineReader.h"

#include "Http/HttpRequestController.h"
#include "Log/Log.h"

#include <QAbstractSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Nimbra {

namespace {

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
    return device->isOpen();
}

} // namespace

HttpLineReader::Wait HttpLineReader::waitForBytes(QIODevice *device, const HttpRequestController *controller,
                                                  const QDeadlineTimer &idle)
{
    while (true) {
        qint64 available = device->bytesAvailable();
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
        if (idle.hasExpired())
            return Wait::Idle;
    }
}

HttpLineReader::LineOutcome HttpLineReader::readLine(QTcpSocket *socket, qint64 budget, LineBuffer &buffer,
                                                     const HttpRequestController *controller, QByteArray &line,
                                                     qint64 idleTimeoutMs)
{
    line.clear();
    buffer.scanPosition = 0;
    const int capacity = buffer.data.size();
    QDeadlineTimer idle(idleTimeoutMs > 0 ? idleTimeoutMs : -1);
    while (true) {
        char *data = buffer.data.data();
        for (int i = buffer.scanPosition; i + 1 < buffer.used; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (c == '\t' || (c >= 0x20 && c <= 0x7E))
                continue;
            if (c == '\r' && data[i + 1] == '\n') {
                if (budget >= 0 && qint64(i) + 2 > budget)
                    return LineOverBudget;
                line.append(data, i);
                buffer.used -= i + 2;
                std::memmove(data, data + i + 2, size_t(buffer.used));
                buffer.scanPosition = 0;
                return LineRead;
            }
            return LineMalformed;
        }
        buffer.scanPosition = std::max(0, buffer.used - 1);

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

        if (!socket)
            return LineSocketFailure;
        switch (waitForBytes(socket, controller, idle)) {
        case Wait::Ready: break;
        case Wait::Canceled: return LineCanceled;
        case Wait::Closed: return LineSocketFailure;
        case Wait::Idle: return LineIdle;
        }
        const qint64 wanted = std::min<qint64>(capacity - buffer.used, socket->bytesAvailable());
        const qint64 read = socket->read(data + buffer.used, wanted);
        if (read < wanted) {
            Tessal::Log::error(QStringLiteral("failed to read HTTP header line, error: %1").arg(socket->errorString()));
            return LineSocketFailure;
        }
        buffer.scanPosition = std::max(0, buffer.used - 1);
        buffer.used += int(read);
        if (idleTimeoutMs > 0)
            idle.setRemainingTime(idleTimeoutMs);
    }
}

bool HttpLineReader::parseDecimal(const QByteArray &text, int &value)
{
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
