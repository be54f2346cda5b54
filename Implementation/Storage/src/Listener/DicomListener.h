#pragma once

#include "Listener/ReceivingStudy.h"

#include <QObject>
#include <QSet>

#include <memory>
#include <mutex>

namespace Tessal::Dicom {
class NetworkListener;
class ScpConnection;
} // namespace Tessal::Dicom

namespace Nimbra::Storage {

class ScpConnection;

// The storage SCP: accepts associations on the DICOM port and serves each on
// a connection thread of its own, at most maxConnections at once.
class DicomListener : public QObject
{
public:
    DicomListener(int port, bool useSecureLayer, int maxConnections, std::shared_ptr<ReceivingStudies> studies);
    ~DicomListener() override;

    bool start();
    // On the main thread once its event loop has ended: no new associations,
    // then every running one stopped and waited for.
    void stop();

    int connectionCount() const;

private:
    void onConnection(std::unique_ptr<Tessal::Dicom::ScpConnection> &&association);
    void onFinished(ScpConnection *connection);

    std::unique_ptr<Tessal::Dicom::NetworkListener> m_networkListener;
    const int m_maxConnections;
    const std::shared_ptr<ReceivingStudies> m_studies;
    // Filled on the network listener's thread, emptied on the main thread.
    mutable std::mutex m_mutex;
    QSet<ScpConnection *> m_connections;
    // Those refused for the limit are in m_connections too, but do not count.
    QSet<ScpConnection *> m_overLimit;
};

} // namespace Nimbra::Storage
