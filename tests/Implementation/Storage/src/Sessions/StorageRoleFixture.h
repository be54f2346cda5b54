#pragma once

#include "Api/EventContext.h"
#include "Context/Context.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace Nimbra::Storage::Testing {

struct StorageReply
{
    int status = 0;
    QByteArray body;
};

// A request of the control role to the storage role, in process. A body
// makes it a POST, as the control role sends it.
StorageReply storageRequest(const QString &path, const QString &query, const QByteArray &body = QByteArray());

// "/session/create", "/pageContext/create" and "/eventQueue/add", as the
// control role sends them for one page.
void createPage(qint64 sessionId, int userId, qint64 pageId, qint64 queueId);

// A storage context that reports into event queues and records what the
// queues tell it and what it sends.
class RecordingEventSource final : public Context, public EventContext
{
public:
    explicit RecordingEventSource(qint64 id) : Context(id, 0, id) {}

    static QString kindName() { return QStringLiteral("TestEventSource"); }

    void onEventQueueRemoved(qint64 queueId) override;
    EventSource eventSource() const override { return EventSource{id(), QStringLiteral("test")}; }
    bool sendEvent(const QJsonObject &envelope) override;

    QList<qint64> removedQueues() const;
    QList<QJsonObject> sent() const;

private:
    mutable std::mutex m_mutex;
    QList<qint64> m_removedQueues;
    QList<QJsonObject> m_sent;
};

// The storage role's routes and managers as the run registers them, with
// a manager of recording event sources beside them.
void registerStorageRole();
void unregisterStorageRole();

class StorageRoleTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Registered in the "TestEventSource" manager.
    std::shared_ptr<RecordingEventSource> addEventSource(qint64 id);
};

} // namespace Nimbra::Storage::Testing
