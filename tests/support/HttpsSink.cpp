/*
 * Runs a python3 HTTPS server as a child process, serving a certificate that openssl makes in a
 * temporary folder, and learns its port and the request bodies from the lines the script prints.
 * The constructor makes both certificates, starts the script and reads its output until the "port"
 * line. bodies() then parses the base64 "body" lines from the same buffered output. A sink whose
 * setup failed keeps port 0, and the destructor kills a script that still runs.
 */
#include "HttpsSink.h"

#include <QDeadlineTimer>
#include <QDir>

namespace TestSupport {

namespace {

// The script binds port 0 so the system picks a free one, prints it once, then answers POSTs
// forever; each body is printed base64-encoded on one line, so binary bodies cannot break the line
// framing.
const char *const sinkScript = R"(
import base64, http.server, ssl, sys
certificate, key, reply = sys.argv[1], sys.argv[2], sys.argv[3].encode()

class Sink(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print("body", base64.b64encode(body).decode(), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Sink)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port", server.server_address[1], flush=True)
server.timeout = 0.5
while True:
    server.handle_request()
)";

bool makeCertificate(const QString &folder, const QString &name)
{
    const QString certificate = QDir(folder).filePath(name + ".pem");
    const QString key = QDir(folder).filePath(name + ".key");
    QProcess openssl;
    openssl.setStandardOutputFile(QProcess::nullDevice());
    openssl.setStandardErrorFile(QProcess::nullDevice());
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                                         "-out", certificate});
    return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
}

} // namespace

HttpsSink::HttpsSink(const QByteArray &replyBody)
{
    // Each call makes its own key pair, so the other certificate shares nothing with the sink's;
    // any failure here returns with the port still 0.
    if (!m_folder.isValid() || !makeCertificate(m_folder.path(), "sink") || !makeCertificate(m_folder.path(), "other"))
        return;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start("/usr/bin/python3", {"-c", sinkScript, certificateFile(), QDir(m_folder.path()).filePath("sink.key"),
                                         QString::fromUtf8(replyBody)});
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(50);
        m_output += m_process.readAllStandardOutput();
        const int at = m_output.indexOf("port ");
        const int end = m_output.indexOf('\n', at);
        if (at >= 0 && end > at) {
            // "port 43211\n" at the buffer's start gives at 0 and end 10, so the five characters
            // after "port " are read as 43211.
            m_port = quint16(m_output.mid(at + 5, end - at - 5).toUInt());
            // Drops everything through the port line, so bodies() sees only later output.
            m_output.remove(0, end + 1);
            return;
        }
    }
}

HttpsSink::~HttpsSink()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString HttpsSink::url() const
{
    return QStringLiteral("https://127.0.0.1:%1/collect").arg(m_port);
}

QString HttpsSink::certificateFile() const
{
    return QDir(m_folder.path()).filePath("sink.pem");
}

QString HttpsSink::otherCertificateFile() const
{
    return QDir(m_folder.path()).filePath("other.pem");
}

QList<QByteArray> HttpsSink::bodies(int count, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout.count());
    QList<QByteArray> found;
    while (true) {
        m_output += m_process.readAllStandardOutput();
        // Each round re-parses the whole buffer, which is never trimmed here, so the list holds
        // every body since the start, not only new ones.
        found.clear();
        // The last piece may be a line still arriving.
        const QList<QByteArray> lines = m_output.split('\n');
        // For "body QUJD\nbody RE" the split gives two pieces and only the first, ended by a
        // newline, counts.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].startsWith("body "))
                found.append(QByteArray::fromBase64(lines[i].mid(5)));
        }
        // Returns with fewer than count bodies when time ran out or the script ended.
        if (found.size() >= count || deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return found;
        m_process.waitForReadyRead(50);
    }
}

} // namespace TestSupport
