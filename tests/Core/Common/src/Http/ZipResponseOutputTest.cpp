/*
 * Streams ZIP archives over a real loopback HTTP connection through ZipResponseOutput and
 * ZipStreamWriter, with the client running on its own thread. The server side reads the request
 * head with HttpRequestParser, then builds an HttpResponse, wraps it in the output and adds
 * entries through the writer. One test then checks the received archive with the external unzip
 * tool. The other has the client leave early and expects the writer to stop. The socket is created
 * on the test thread, and the test closes it before joining the client thread.
 */
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/Result.h"
#include "Http/ZipResponseOutput.h"
#include "Utils/Zip/ZipStreamWriter.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace Nimbra;

namespace {

// A browser downloading: sends one request and reads until the server
// closes the connection, on a thread of its own so the server can stream.
QByteArray download(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /download/study HTTP/1.1\r\nHost: a\r\n\r\n");
    socket.waitForBytesWritten(5000);
    QByteArray received;
    // Keeps reading after the peer disconnects as long as buffered bytes remain, so the archive
    // tail is not lost.
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            break;
        received += socket.readAll();
    }
    return received;
}

TEST(ZipResponseOutput, StreamsAnArchiveThatUnzipAccepts)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    // The client runs concurrently because the server writes the whole archive from this thread
    // before closing.
    std::thread browser([&] { received = download(server.serverPort()); });

    ASSERT_TRUE(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    HttpRequestParser request(socket.get(), nullptr);
    HttpReply failure;
    ASSERT_TRUE(request.readHead(failure));
    HttpResponse response(1, &request);
    response.addHeaders("Content-Type: application/zip\r\n");

    QByteArray large(3 * 1024 * 1024, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((i * 131) ^ (i >> 9));
    ZipResponseOutput output(response);
    Tessal::ZipStreamWriter writer(output);
    // Covers an empty entry, a one-byte entry and a multi-megabyte entry in one archive.
    for (const auto &[name, bytes] : {std::pair<QString, QByteArray>{QStringLiteral("empty.dcm"), QByteArray()},
                                      {QStringLiteral("one.dcm"), QByteArray("x")},
                                      {QStringLiteral("large.dcm"), large}}) {
        QBuffer device;
        device.setData(bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        ASSERT_TRUE(writer.addEntry(name, device));
    }
    ASSERT_TRUE(writer.finish());
    EXPECT_TRUE(response.isSent());
    // The archive length is not known in advance, so the response must not keep the connection
    // alive.
    EXPECT_FALSE(response.keepAlive());
    // Closing the socket ends the client's read loop; without it the join below would wait for the
    // client's 10-second timeout.
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(5000);
    browser.join();

    const int headEnd = received.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0);
    const QByteArray head = received.left(headEnd);
    // An HTTP/1.0 head with no Content-Length means the end of the body is marked by the
    // connection closing.
    EXPECT_TRUE(head.startsWith("HTTP/1.0 200")) << head.toStdString();
    EXPECT_FALSE(head.toLower().contains("content-length"));
    EXPECT_TRUE(head.contains("Content-Type: application/zip"));

    QTemporaryDir folder;
    const QString archive = QDir(folder.path()).filePath(QStringLiteral("study.zip"));
    TestSupport::writeFile(archive, received.mid(headEnd + 4));
    QProcess unzip;
    // unzip -t checks every entry's data and exits nonzero on any damage; it must be on the PATH.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
}

// A browser that reads the head and a little of the archive, then leaves.
void downloadAndLeave(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return;
    socket.write("GET /download/study HTTP/1.1\r\nHost: a\r\n\r\n");
    socket.waitForBytesWritten(5000);
    QByteArray received;
    // Stops after about 4 KiB, which is well before the archive ends, then aborts so the server
    // sees a reset.
    while (received.size() < 4096 && socket.waitForReadyRead(10000))
        received += socket.readAll();
    socket.abort();
}

TEST(ZipResponseOutput, AClientLeavingMidArchiveStopsTheWriter)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::thread browser([&] { downloadAndLeave(server.serverPort()); });

    ASSERT_TRUE(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    HttpRequestParser request(socket.get(), nullptr);
    HttpReply failure;
    ASSERT_TRUE(request.readHead(failure));
    HttpResponse response(1, &request);
    response.addHeaders("Content-Type: application/zip\r\n");

    const QByteArray entry(1024 * 1024, 'v');
    ZipResponseOutput output(response);
    Tessal::ZipStreamWriter writer(output);
    // Far more than the socket buffers hold once nobody reads.
    constexpr int limit = 1000;
    int added = 0;
    for (; added < limit; ++added) {
        QBuffer device;
        device.setData(entry);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        if (!writer.addEntry(QStringLiteral("slice%1.dcm").arg(added), device))
            break;
    }
    // Joined before the checks so the client has surely aborted before the output's state is read.
    browser.join();
    EXPECT_LT(added, limit);
    EXPECT_FALSE(output.isWritable());
    // Once the output has failed, finish also reports failure and does not claim a complete
    // archive.
    EXPECT_FALSE(writer.finish());
}

} // namespace
