#pragma once

#include <QHash>
#include <QTcpServer>

namespace Nimbra {

class HttpRequestProcessor;

// Accepts the connections and gives each its own processor thread.
class HttpRequestListener : public QTcpServer
{
    Q_OBJECT

public:
    explicit HttpRequestListener(QObject *parent = nullptr);
    ~HttpRequestListener() override;

    // Stops listening, stops every connection thread and waits for all of them.
    void close();

    int activeConnectionCount() const { return m_threads.size(); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    virtual HttpRequestProcessor *createProcessor(qint64 connectionNumber, qintptr socketDescriptor) = 0;

private slots:
    void onProcessorFinished(qint64 connectionNumber);

private:
    qint64 m_lastConnectionNumber = 0;
    QHash<qint64, HttpRequestProcessor *> m_threads;
};

} // namespace Nimbra
