/*
 * Runs the DICOM storage listener. For each accepted association, the network listener calls
 * onConnection on its own thread. That wraps the association in an ScpConnection thread, marks it
 * over the limit when enough recorded connections already hold associations, and records it under
 * the mutex. A finished connection is removed and later deleted through the event loop. stop
 * instead takes all recorded connections at once, stops and waits for each, and deletes it
 * directly, so onFinished then finds nothing.
 */
#include "Listener/DicomListener.h"

#include "Dicom/Dcmtk/Network/DcmtkNetworkListener.h"
#include "Dicom/Network/ScpConnection.h"
#include "Listener/ScpConnection.h"
#include "Log/Log.h"

#include <QCoreApplication>

#include <algorithm>

namespace Nimbra::Storage {

DicomListener::DicomListener(int port, bool useSecureLayer, int maxConnections,
                             std::shared_ptr<ReceivingStudies> studies)
    : m_networkListener(std::make_unique<Tessal::Dicom::DcmtkNetworkListener>(
          port, useSecureLayer,
          [this](std::unique_ptr<Tessal::Dicom::ScpConnection> &&association) {
              onConnection(std::move(association));
          }))
    , m_maxConnections(maxConnections)
    , m_studies(std::move(studies))
{
}

// Destroys the network listener before the connection sets and the other members, which it would
// otherwise outlive.
DicomListener::~DicomListener() { m_networkListener.reset(); }

bool DicomListener::start() { return m_networkListener->startListening(); }

int DicomListener::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Connections refused for the limit stay in the set until their thread ends, so they are
    // subtracted here.
    return m_connections.size() - m_overLimit.size();
}

void DicomListener::onConnection(std::unique_ptr<Tessal::Dicom::ScpConnection> &&association)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The refusal itself runs on the connection's thread: answering a peer
    // can take long, and this thread must go back to accepting at once.
    const auto open = std::count_if(m_connections.cbegin(), m_connections.cend(),
                                    [](const ScpConnection *connection) { return connection->holdsAssociation(); });
    // For example, with maxConnections 4 and four connections holding associations, a fifth is
    // still created but marked over the limit, so it only refuses.
    const bool overLimit = open >= m_maxConnections;
    auto *connection = new ScpConnection(std::move(association), m_studies, overLimit);
    // The thread object itself lives on the main thread, where the deleteLater in onFinished is
    // carried out.
    connection->moveToThread(QCoreApplication::instance()->thread());
    m_connections.insert(connection);
    if (overLimit)
        m_overLimit.insert(connection);
    // This is connected before start, so a thread that ends at once still reaches onFinished.
    connect(connection, &QThread::finished, this, [this, connection]() { onFinished(connection); });
    connection->start(QThread::InheritPriority);
}

void DicomListener::onFinished(ScpConnection *connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Gone already when stop took it.
        if (!m_connections.remove(connection))
            return;
        m_overLimit.remove(connection);
    }
    // The thread has finished by now, and deletion is deferred to the event loop rather than done
    // inside the signal's delivery.
    connection->deleteLater();
}

void DicomListener::stop()
{
    m_networkListener->stopListening();
    QSet<ScpConnection *> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping out the set lets the waits below run without holding the lock that onFinished
        // needs.
        connections.swap(m_connections);
        m_overLimit.clear();
    }
    if (connections.isEmpty())
        return;
    Tessal::Log::info(QStringLiteral("aborting dicom connections..."));
    // All connections are told to stop before any is waited for, so they wind down side by side.
    for (ScpConnection *connection : qAsConst(connections))
        connection->stop();
    for (ScpConnection *connection : qAsConst(connections)) {
        connection->wait();
        delete connection;
    }
    Tessal::Log::info(QStringLiteral("dicom connections closed"));
}

} // namespace Nimbra::Storage
