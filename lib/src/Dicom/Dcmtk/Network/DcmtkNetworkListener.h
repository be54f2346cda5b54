#pragma once

#include "Dicom/Network/NetworkListener.h"
#include "Threading/MethodController.h"

#include <atomic>
#include <mutex>

struct T_ASC_Network;

namespace Tessal {
namespace Dicom {

// The DICOM listener over DCMTK's acceptor network. Accepted associations
// wait on their sockets, so a stop of the listener or of a connection ends
// their waits promptly.
class DcmtkNetworkListener : public NetworkListener
{
public:
    DcmtkNetworkListener(int port, bool useSecureLayer, ConnectionCallback connectionCallback);
    // Stops the thread first when it still runs.
    ~DcmtkNetworkListener() override;

    bool startListening() override;
    void stopListening() override;

    // Null unless the listener was started and not stopped yet.
    T_ASC_Network *network() const;

protected:
    void run() override;

private:
    mutable std::mutex m_mutex; // serialises start and stop
    // Held by the thread body: taking it after wait() orders everything the
    // thread did before what follows, also for race detectors, which do not
    // see QThread's own join.
    std::mutex m_runMutex;
    T_ASC_Network *m_network = nullptr;
    std::atomic<int> m_stopRequested{0};
    // Ends the wait for the first PDU of an association being received.
    MethodController m_acceptController;
};

} // namespace Dicom
} // namespace Tessal
