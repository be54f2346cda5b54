#pragma once

#include "Api/EventContext.h"
#include "Context/Context.h"
#include "Context/ContextManager.h"
#include "Dicom/Model/TagQuery.h"
#include "Dicom/Network/StudyListRecord.h"
#include "Http/Result.h"
#include "Query/PacsServer.h"
#include "Thread/Thread.h"

#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QVector>

#include <memory>
#include <mutex>

namespace Tessal {
class MethodController;
}

namespace Nimbra::Storage {

class EventQueue;
class PageContext;
class RemoteStudyContext;
class FindStudiesThread;

// One PACS server a user works with on one page: its study search, the
// studies found last, and the remote study contexts opened from them.
class PacsServerContext : public Context, public EventContext
{
public:
    PacsServerContext(qint64 id, const std::shared_ptr<Context> &pageContext, int userId, const PacsServer &server);
    ~PacsServerContext() override;

    static QString staticTypeName();
    static QString contextTypeName() { return staticTypeName(); }
    static std::unique_ptr<ContextManager> createManager();
    static std::shared_ptr<PacsServerContext> create(qint64 id, const std::shared_ptr<Context> &pageContext, int userId,
                                                     const PacsServer &server);

    int userId() const { return m_userId; }
    PacsServer server() const { return m_server; }

    // Replaces a running search; 202.
    Result findStudies(const Tessal::Dicom::TagQuery &query, qint64 queueId);
    Result cancelFindStudies();
    // Opens the remote study context of a study found and queries its
    // series: 201 {"id"} when the context is new, else 200.
    Result findSeries(const QString &studyUid, const std::shared_ptr<EventQueue> &queue);
    // For the destructor of the final class.
    void stopFindStudiesThread();

    bool postEvent(qint64 queueId, const QJsonObject &content);
    EventSource eventSource() const override;

    // Thread side of the study list, which has a lock of its own: starting
    // and canceling a search wait for the thread under the context mutex.
    void addFoundStudy(const Tessal::Dicom::StudyListRecord &record);
    bool hasFoundStudy(const QString &studyUid) const;

private:
    const int m_userId;
    const PacsServer m_server;

    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<RemoteStudyContext>> m_openedStudies;
    std::unique_ptr<FindStudiesThread> m_searchThread;

    mutable std::mutex m_studyListMutex;
    QHash<QString, Tessal::Dicom::StudyListRecord> m_studyList;
};

// A study search on its own thread: "searching", batches of "studies" at
// most one per event delay, then one of "finished", "canceled", "failed".
class FindStudiesThread final : public Thread
{
    Q_OBJECT

public:
    FindStudiesThread(PacsServerContext *context, const Tessal::Dicom::TagQuery &query, qint64 queueId);

    static void setEventDelay(qint64 milliseconds);
    static qint64 eventDelay();

protected:
    void run() override;

private:
    PacsServerContext *const m_context;
    const Tessal::Dicom::TagQuery m_query;
    const qint64 m_queueId;
};

// One C-FIND whose studies are collected for the caller: 200 with studies,
// 204 without, 500 with the network error.
Result queryStudies(const PacsServer &server, const Tessal::Dicom::TagQuery &query,
                    QVector<Tessal::Dicom::StudyListRecord> &records, Tessal::MethodController *controller);

// The search thread may post until it ends: the final class stops it first.
void stopEventSourceWork(PacsServerContext &context);

// A study a search found, as its events and "/remote/filter/studies" list it.
QJsonObject foundStudyJson(const Tessal::Dicom::StudyListRecord &record);

} // namespace Nimbra::Storage
