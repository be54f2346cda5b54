#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

namespace TestSupport {

// A local HTTPS collector (python3 http.server with ssl) on 127.0.0.1 with a
// fresh self-signed certificate for that address. Every POST body is kept;
// the reply is the given body with its Content-Length.
class HttpsSink
{
public:
    explicit HttpsSink(const QByteArray &replyBody = "{}");
    ~HttpsSink();

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString url() const;
    QString certificateFile() const;
    // Another self-signed certificate, which did not sign the sink's.
    QString otherCertificateFile() const;

    // The bodies received so far, once at least count arrived or time ran out.
    QList<QByteArray> bodies(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_output;
};

} // namespace TestSupport
