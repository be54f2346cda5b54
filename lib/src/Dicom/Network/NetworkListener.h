#pragma once

#include <QThread>

#include <functional>
#include <memory>

namespace Tessal {
namespace Dicom {

class ScpConnection;

// The thread that accepts associations on the DICOM port and hands each one
// to the connection callback.
class NetworkListener : public QThread
{
public:
    // The callback takes the connection or leaves it; a connection left in
    // the pointer is destroyed by the listener. It runs on the listener
    // thread and must return quickly.
    using ConnectionCallback = std::function<void(std::unique_ptr<ScpConnection> &&)>;

    NetworkListener(int port, bool useSecureLayer, ConnectionCallback connectionCallback);
    ~NetworkListener() override;

    virtual bool startListening() = 0;
    // Returns once the thread has ended.
    virtual void stopListening() = 0;

    int port() const { return m_port; }
    bool useSecureLayer() const { return m_useSecureLayer; }

protected:
    const ConnectionCallback &connectionCallback() const { return m_connectionCallback; }

private:
    const int m_port;
    const bool m_useSecureLayer;
    const ConnectionCallback m_connectionCallback;
};

} // namespace Dicom
} // namespace Tessal
