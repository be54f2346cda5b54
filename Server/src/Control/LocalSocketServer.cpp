/*
 * Runs the control channel of one server installation over a local socket, together with the
 * command-line side that talks to it. The server side listens on a path derived from the shared
 * server name, splits each client's bytes into newline-ended JSON lines and answers each one with
 * a one-line status object; a "shutdown" command emits shutdownRequested. The client side connects
 * to the same path, sends one compact JSON line and waits for one reply line. The name and the
 * single server instance are shared across the process behind their own mutexes, and the instance
 * lock decides which process may remove a leftover socket file.
 */
#include "Control/LocalSocketServer.h"

#include "Log/Log.h"
#include "Main/CommandLineOptions.h"
#include "Process/InstanceLock.h"
#include "Settings/ServerFiles.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>

#include <cstdio>
#include <sys/un.h>

namespace Nimbra::Control {

namespace {

// Bytes allowed before the line feed that ends one command line.
constexpr int maxLineLength = 1024;
constexpr int connectTimeoutMs = 30000;
constexpr int replyTimeoutMs = 5000;

const QByteArray okReply = QByteArrayLiteral("{\"status\":\"ok\"}\n");
const QByteArray failReplyLine = QByteArrayLiteral("{\"status\":\"fail\"}\n");

QMutex nameMutex;
// Read and replaced only under nameMutex.
QString serverName = QStringLiteral("orvantis.vistrel.");

QMutex instanceMutex;
// Weak, so the server is destroyed once its last shared owner lets go; the next instance() call
// then builds a new one.
std::weak_ptr<LocalSocketServer> liveInstance;

} // namespace

QString localServerName()
{
    QMutexLocker lock(&nameMutex);
    return serverName;
}

void setLocalServerName(const QString &name)
{
    QMutexLocker lock(&nameMutex);
    serverName = name;
}

QString installationIdentifier()
{
    // Returns the first 16 hex digits of the SHA-1 of the canonical working folder, or empty text
    // when that folder has no canonical path.
    const QString folder = QDir::current().canonicalPath();
    if (folder.isEmpty())
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

QString localSocketPath(const QString &name)
{
    if (QDir::isAbsolutePath(name))
        return name;
    // A socket address holds about a hundred bytes; deep folders fall back to
    // the temporary folder, where the identifier keeps installations apart.
    const auto fits = [](const QString &path) {
        // Strictly less, so the encoded path leaves room for the terminating zero byte.
        return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
    };
    // Tried in order: the runtime folder, then the working folder, each only when it is writable
    // and the path fits. The temporary folder is the last choice and is not checked for fit.
    const QString runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeFolder.isEmpty() && QFileInfo(runtimeFolder).isWritable()) {
        const QString path = QDir(runtimeFolder).filePath(name);
        if (fits(path))
            return path;
    }
    const QString inWorkingFolder = QDir::current().absoluteFilePath(name);
    if (fits(inWorkingFolder) && QFileInfo(QDir::currentPath()).isWritable())
        return inWorkingFolder;
    return QDir(QDir::tempPath()).filePath(name);
}

std::shared_ptr<LocalSocketServer> LocalSocketServer::instance()
{
    // Locked so that two threads calling at once share one server instead of each building its
    // own.
    QMutexLocker lock(&instanceMutex);
    std::shared_ptr<LocalSocketServer> server = liveInstance.lock();
    if (!server) {
        server.reset(new LocalSocketServer);
        liveInstance = server;
    }
    return server;
}

LocalSocketServer::LocalSocketServer() = default;

LocalSocketServer::~LocalSocketServer()
{
    // A server that was never started, or is already stopped, emits no stoppingServer here.
    if (m_server)
        stop();
}

bool LocalSocketServer::acquireInstanceLock()
{
    // The lock file sits next to the socket with ".lock" appended; it is created once and reused
    // by later calls.
    if (!m_instanceLock)
        m_instanceLock = std::make_unique<Process::InstanceLock>(localSocketPath(localServerName()) + QStringLiteral(".lock"));
    return m_instanceLock->tryLock();
}

bool LocalSocketServer::start()
{
    auto server = std::make_unique<QLocalServer>();
    // Socket permissions limit connections to the owning user and group.
    server->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    server->setMaxPendingConnections(10);
    const QString path = localSocketPath(localServerName());
    ServerFiles::addFile(path);
    // Only the holder of the instance lock may clear a socket file left
    // behind by a process that was killed.
    if (acquireInstanceLock())
        QLocalServer::removeServer(path);
    // Without the lock a leftover socket file stays in place, and listen then fails on it.
    if (!server->listen(path)) {
        Tessal::Log::error(QStringLiteral("server instance initialization error"));
        return false;
    }
    // m_server is owned through this raw pointer and deleted in stop.
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &LocalSocketServer::addClient);
    Tessal::Log::info(QStringLiteral("local socket server started"));
    return true;
}

void LocalSocketServer::stop()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    // Emitted even without a listening server, and closes every client socket that addClient
    // connected to this signal.
    emit stoppingServer();
    Tessal::Log::debug(QStringLiteral("local socket server stopped"));
}

bool LocalSocketServer::isListening() const
{
    return m_server && m_server->isListening();
}

void LocalSocketServer::addClient()
{
    if (!m_server)
        return;
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    // Each connection gets one buffer, kept alive by the lambda for as long as the connection
    // exists. The QPointer lets a readyRead that arrives after deleteLater find the socket gone.
    auto buffer = std::make_shared<QByteArray>();
    QPointer<QLocalSocket> guarded(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, guarded, buffer] {
        if (guarded)
            readClientData(guarded, *buffer);
    });
    connect(this, &LocalSocketServer::stoppingServer, socket, &QLocalSocket::close);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

void LocalSocketServer::readClientData(QLocalSocket *socket, QByteArray &buffer)
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return;
    // On the first pass only the newly appended bytes need searching for a line end; once a line
    // is consumed, the search restarts at 0.
    int searchStart = buffer.size();
    buffer.append(socket->readAll());
    const QString client = QString::number(socket->socketDescriptor());

    // Clears the buffer so nothing is parsed after a refusal, and sends the fail line before
    // closing.
    const auto refuse = [&](const QString &message) {
        Tessal::Log::error(message.arg(client));
        buffer.clear();
        socket->write(failReplyLine);
        socket->flush();
        socket->close();
    };

    for (;;) {
        // A line feed as the very first byte ends no line; it is white space
        // before the JSON text of the line that follows.
        const int lineEnd = buffer.indexOf('\n', qMax(searchStart, 1));
        if (lineEnd < 0) {
            if (buffer.size() > maxLineLength)
                refuse(QStringLiteral("from '%1' receive too long line"));
            return;
        }
        // A line may be exactly 1024 bytes. For example, {"command":"shutdown"} has its line feed
        // at index 22 and passes, while a line feed at index 1025 is refused.
        if (lineEnd > maxLineLength) {
            refuse(QStringLiteral("from '%1' too long command body"));
            return;
        }
        const QByteArray line = buffer.left(lineEnd);
        // The line feed is removed along with the line, so the next iteration starts at the
        // following command.
        buffer.remove(0, lineEnd + 1);

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()
            || !document.object().value(QStringLiteral("command")).isString()) {
            refuse(QStringLiteral("from '%1' command data parse error"));
            return;
        }
        // handleCommand has already sent its fail line, so the socket is only closed here.
        if (!handleCommand(socket, document.object())) {
            socket->close();
            return;
        }
        searchStart = 0;
    }
}

bool LocalSocketServer::handleCommand(QLocalSocket *socket, const QJsonObject &command)
{
    // Without a listening server no reply is sent, and the caller closes the socket.
    if (!m_server)
        return false;
    const QString client = QString::number(socket->socketDescriptor());
    const QString text = command.value(QStringLiteral("command")).toString();
    if (text == QLatin1String("shutdown")) {
        Tessal::Log::info(QStringLiteral("handled 'shutdown' command from: %1").arg(client));
        socket->write(okReply);
        socket->flush();
        emit shutdownRequested();
        // true keeps the connection open for further command lines.
        return true;
    }
    Tessal::Log::info(QStringLiteral("unknown command '%1' from: %2").arg(text, client));
    socket->write(failReplyLine);
    socket->flush();
    return false;
}

// The client side's answer in every case where no usable reply arrived.
QJsonObject failReply()
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")}};
}

bool isOtherInstanceRunning()
{
    QLocalSocket socket;
    socket.connectToServer(localSocketPath(localServerName()), QIODevice::ReadWrite);
    // A successful connection shows only that something listens on the path, not what it is.
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.disconnectFromServer();
    socket.close();
    return true;
}

QJsonObject sendCommand(QLocalSocket *socket, const QJsonObject &command)
{
    if (!socket)
        return failReply();
    // Compact JSON keeps the command on one line, which the server reads up to the line feed.
    socket->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    socket->flush();

    QByteArray received;
    QDeadlineTimer deadline(replyTimeoutMs, Qt::CoarseTimer);
    // Polls in 100 ms steps until a line feed arrives, the 5 s deadline passes, or the peer has
    // disconnected with nothing left to read.
    while (!deadline.hasExpired() && !received.contains('\n')) {
        if (socket->state() != QLocalSocket::ConnectedState && socket->bytesAvailable() == 0)
            break;
        socket->waitForReadyRead(100);
        received.append(socket->readAll());
    }
    const int lineEnd = received.indexOf('\n');
    if (lineEnd < 0)
        return failReply();
    // Bytes after the first line feed are ignored, and a reply without "status" counts as a
    // failure.
    const QJsonDocument reply = QJsonDocument::fromJson(received.left(lineEnd));
    if (!reply.isObject() || !reply.object().contains(QStringLiteral("status")))
        return failReply();
    return reply.object();
}

int sendCommandToInstance(const QCommandLineParser &parser)
{
    QJsonObject reply = failReply();
    // Traced exit codes: 10 when no connection is made, 9 when the command is not "shutdown" and
    // nothing is sent, 11 when the reply status is not "ok", and 0 when it is.
    int exitCode = 10;
    QLocalSocket socket;
    socket.connectToServer(localSocketPath(localServerName()), QIODevice::ReadWrite);
    if (socket.waitForConnected(connectTimeoutMs)) {
        const QString command = commandValue(parser);
        if (command == QLatin1String("shutdown")) {
            reply = sendCommand(&socket, QJsonObject{{QStringLiteral("command"), command}});
            exitCode = reply.value(QStringLiteral("status")).toString() == QLatin1String("ok") ? 0 : 11;
        } else {
            exitCode = 9;
        }
        socket.disconnectFromServer();
        socket.close();
    }
    // The reply, or the fail object when nothing was sent, is printed to standard output in every
    // case.
    const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return exitCode;
}

} // namespace Nimbra::Control
