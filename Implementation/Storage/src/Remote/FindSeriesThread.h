#pragma once

#include "Api/AnonymizationFlags.h"
#include "Thread/Thread.h"

#include <QString>

#include <memory>

namespace Nimbra::Storage {

class EventQueue;
class RemoteStudyContext;

// Runs a remote study's series query, again for a new queue when a second
// request restarts it. Restart and finish are handed over under the
// context mutex.
class FindSeriesThread final : public Thread
{
    Q_OBJECT

public:
    FindSeriesThread(RemoteStudyContext *context, std::shared_ptr<EventQueue> queue, const AnonymizationFlags &flags,
                     const QString &firstSeriesUid);

    // Under the context mutex: stops the search and forgets a restart.
    void cancel();
    // Under the context mutex: true when the thread took the restart.
    bool restart(std::shared_ptr<EventQueue> queue);
    bool isDone() const { return m_finished; }

protected:
    void run() override;

private:
    RemoteStudyContext *const m_context;
    std::shared_ptr<EventQueue> m_queue;
    const AnonymizationFlags m_flags;
    const QString m_firstSeriesUid;
    std::shared_ptr<EventQueue> m_pendingQueue;
    bool m_restart = false;
    bool m_finished = false;
};

} // namespace Nimbra::Storage
