#pragma once

#include "Api/EventContext.h"
#include "Context/Context.h"
#include "Context/ContextManager.h"
#include "Query/PacsServer.h"

#include <QJsonObject>
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>

namespace Nimbra::Storage {

class DicomStudy;
class EventQueue;
class StudyUploadThread;

// Sends a stored study (or the chosen series of it) to a PACS server with
// C-STORE on a thread of its own and reports the progress to the page that
// started it. It belongs to the user's task context and ends by itself.
class StudyUploadContext : public QObject, public Context, public EventContext
{
    Q_OBJECT

public:
    StudyUploadContext(qint64 id, const std::shared_ptr<Context> &owner, const PacsServer &server,
                       const std::shared_ptr<DicomStudy> &study);
    ~StudyUploadContext() override;

    static QString staticTypeName() { return QStringLiteral("StudyUploadContext"); }
    static QString contextTypeName() { return staticTypeName(); }
    static qint64 nextId();

    // Counted once in its manager, owned by the study user's task context;
    // null without one.
    static std::shared_ptr<StudyUploadContext> create(const PacsServer &server,
                                                      const std::shared_ptr<DicomStudy> &study);

    // False when an upload was started already; a null queue lets it run
    // without events.
    bool start(const std::shared_ptr<EventQueue> &queue);
    // To every target queue; false without targets.
    bool postEvent(const QJsonObject &content);

    void onRemoved() override;
    void onEventQueueRemoved(qint64 queueId) override;
    EventSource eventSource() const override;

    const PacsServer &server() const { return m_server; }
    const std::shared_ptr<DicomStudy> &study() const { return m_study; }

    static void setEventDelay(qint64 milliseconds);
    static qint64 eventDelay();

    // Cancels and waits for the upload, then leaves the event queues; the
    // final class calls it first in its destructor.
    void shutdown();

signals:
    void uploadFinished(qint64 id);

protected:
    // After the context has left its event queues.
    virtual void eventSourceClosed() {}

private:
    friend class StudyUploadThread;

    const PacsServer m_server;
    const std::shared_ptr<DicomStudy> m_study;
    mutable std::mutex m_mutex;
    std::unique_ptr<StudyUploadThread> m_thread;
    // Touched by the upload thread only.
    qint64 m_lastProgressTime = 0;
    int m_uploadedCount = 0;
    int m_reportedCount = 0;
};

// The final class's destructor stops the upload through this.
void stopEventSourceWork(StudyUploadContext &context);

// Lives on the main thread and ends each context once its upload ended.
class StudyUploadContextManager : public QObject, public ContextManager
{
public:
    StudyUploadContextManager();
    ~StudyUploadContextManager() override;

    static std::unique_ptr<ContextManager> create();
    void onUploadFinished(qint64 id);
};

} // namespace Nimbra::Storage
