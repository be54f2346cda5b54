#pragma once

#include "Http/HttpRequestListener.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpRequestProcessor.h"
#include "Http/HttpResponse.h"

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <utility>

namespace TestSupport {

// For test executables that link the HTTP core: a listener on 127.0.0.1
// whose connections answer through one function, such as a role's dispatch
// (the storage role has no HTTP entry of its own).
using LoopbackHandler = std::function<void(Nimbra::HttpRequestParser &, Nimbra::HttpResponse &)>;

class LoopbackProcessor : public Nimbra::HttpRequestProcessor
{
public:
    LoopbackProcessor(qint64 number, qintptr descriptor, LoopbackHandler handler)
        : HttpRequestProcessor(number, descriptor), m_handler(std::move(handler))
    {
    }

protected:
    void processRequest(Nimbra::HttpRequestParser &request, Nimbra::HttpResponse &response) override
    {
        m_handler(request, response);
    }

private:
    LoopbackHandler m_handler;
};

// Connections are accepted synchronously by accept(), so the test thread
// needs no event loop.
class LoopbackListener : public Nimbra::HttpRequestListener
{
public:
    explicit LoopbackListener(LoopbackHandler handler) : m_handler(std::move(handler))
    {
        listen(QHostAddress::LocalHost, 0);
    }

    bool accept() { return waitForNewConnection(5000); }

    // Runs curl -s with the arguments while accepting its connections; its
    // standard output, or nothing when it did not end within 30 s.
    QByteArray curl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s")} + arguments);
        if (!process.waitForStarted(10000))
            return QByteArray();
        for (int round = 0; round < 750 && !process.waitForFinished(20); ++round)
            waitForNewConnection(20);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            return QByteArray();
        }
        return process.readAllStandardOutput();
    }

protected:
    Nimbra::HttpRequestProcessor *createProcessor(qint64 number, qintptr descriptor) override
    {
        return new LoopbackProcessor(number, descriptor, m_handler);
    }

private:
    LoopbackHandler m_handler;
};

} // namespace TestSupport
