// Feeds arbitrary bytes through a real loopback connection into the request
// parser, reading heads and bodies until the connection runs dry.
#include "Http/HttpRequestParser.h"
#include "Http/Result.h"
#include "Settings/Configuration.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace {

// One listening socket is made per process on loopback. The zeroed address leaves port 0, so the
// kernel picks the port, and every input connects to it and accepts one connection.
int listener()
{
    static const int descriptor = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        ::listen(fd, 16);
        return fd;
    }();
    return descriptor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parser limits are set once for the whole run: 4096 header bytes, a keep-alive timeout of
    // 1 and body reads of at most 1 MiB.
    static const bool configured = [] {
        Nimbra::Configuration::setMaxHttpHeadersSize(4096);
        Nimbra::Configuration::setKeepAliveTimeout(1);
        Nimbra::HttpRequestParser::setMaxBodyReadSize(1 << 20);
        return true;
    }();
    (void)configured;

    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(listener(), reinterpret_cast<sockaddr *>(&address), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The whole input is written before anything reads it, so a 1 MiB send buffer lets more of it
    // go in before write would block.
    const int buffer = 1 << 20;
    ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(client);
        return 0;
    }
    const int server = ::accept(listener(), nullptr, nullptr);
    size_t written = 0;
    while (written < size) {
        const ssize_t step = ::write(client, data + written, size - written);
        if (step <= 0)
            break;
        written += size_t(step);
    }
    ::close(client);

    QTcpSocket socket;
    socket.setSocketDescriptor(server);
    Nimbra::HttpRequestParser parser(&socket, nullptr);
    // At most 64 requests are read, and the loop ends at the first head that fails.
    for (int request = 0; request < 64; ++request) {
        Nimbra::HttpReply reply;
        if (!parser.readHead(reply))
            break;
        parser.query();
        parser.ranges();
        parser.contentType();
        parser.remoteAddress();
        parser.isWebSocketUpgrade();
        Nimbra::HttpRequestParser::loggableTarget(parser.rawTarget());
        QByteArray body;
        // Even requests read a 7-byte chunk and skip the rest of the body, while odd requests read
        // the body whole, so both body paths run.
        const bool read = request % 2 == 0 ? parser.readBodyChunk(body, 7) && parser.skipBody() : parser.readBody(body);
        // A failed read that leaves body bytes unread would put the next head mid-body, so parsing
        // stops.
        if (!read && parser.hasUnreadBody())
            break;
    }
    return 0;
}
