/*
 * Accepts TCP connections and hands each to a processor thread made by the subclass's
 * createProcessor, keyed by an increasing connection number. The thread's finished signal brings
 * it back here to be removed and deleted. close stops every live thread and waits for it.
 */
#include "Http/HttpRequestListener.h"

#include "Http/HttpRequestProcessor.h"

namespace Nimbra {

HttpRequestListener::HttpRequestListener(QObject *parent) : QTcpServer(parent)
{
}

HttpRequestListener::~HttpRequestListener()
{
    close();
}

void HttpRequestListener::incomingConnection(qintptr socketDescriptor)
{
    // Numbers start at 1 and are never reused during the listener's life, so a late finished
    // signal cannot match a newer connection.
    const qint64 number = ++m_lastConnectionNumber;
    HttpRequestProcessor *thread = createProcessor(number, socketDescriptor);
    // The listener owns its threads until they have finished.
    thread->setParent(this);
    connect(thread, qOverload<qint64>(&HttpRequestProcessor::finished), this,
            &HttpRequestListener::onProcessorFinished, Qt::AutoConnection);
    m_threads.insert(number, thread);
    thread->start(QThread::InheritPriority);
}

void HttpRequestListener::onProcessorFinished(qint64 connectionNumber)
{
    HttpRequestProcessor *thread = m_threads.take(connectionNumber);
    if (!thread)
        return;
    disconnect(thread, nullptr, this, nullptr);
    // finished is emitted from inside run, so the thread may still be running; waiting before
    // deleteLater keeps the object alive until it has ended.
    thread->wait();
    thread->deleteLater();
}

void HttpRequestListener::close()
{
    QTcpServer::close();
    // All threads are told to stop before any is waited on, so they shut down together rather than
    // one after another.
    for (HttpRequestProcessor *thread : qAsConst(m_threads)) {
        disconnect(thread, nullptr, this, nullptr);
        thread->stop();
    }
    for (HttpRequestProcessor *thread : qAsConst(m_threads)) {
        thread->wait();
        delete thread;
    }
    m_threads.clear();
}

} // namespace Nimbra
