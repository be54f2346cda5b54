/*
 * Implements the storage test fixture. Requests go in process through the control role's node
 * request call. Every test registers the storage role's routes and context managers plus a manager
 * for recording event sources, and helpers build a session, page and queue in that order.
 */
#include "Sessions/StorageRoleFixture.h"

#include "Api/StorageRequestProcessor.h"
#include "Context/ContextManager.h"
#include "Node/NodeRequests.h"

#include <QUrlQuery>

namespace Nimbra::Storage::Testing {

StorageReply storageRequest(const QString &path, const QString &query, const QByteArray &body)
{
    StorageReply reply;
    QByteArray headers;
    // Always addresses node 1; the response headers are discarded.
    reply.status = Control::storageNodeRequest(1, path, QUrlQuery(query), body, reply.body, headers, nullptr);
    return reply;
}

void RecordingEventSource::onEventQueueRemoved(qint64 queueId)
{
    // Every member takes the same mutex and the readers return copies, so a caller never sees a
    // list while it is being changed.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_removedQueues.append(queueId);
}

bool RecordingEventSource::sendEvent(const QJsonObject &envelope)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.append(envelope);
    // Returns true for every envelope.
    return true;
}

QList<qint64> RecordingEventSource::removedQueues() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_removedQueues;
}

QList<QJsonObject> RecordingEventSource::sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

void StorageRoleTest::SetUp()
{
    registerStorageRole();
}

void StorageRoleTest::TearDown()
{
    unregisterStorageRole();
}

void registerStorageRole()
{
    registerRoutes();
    registerContextManagers();
    // The test manager is registered after the storage ones and removed before the routes are
    // cleared on teardown.
    ContextManager::registerManager(RecordingEventSource::kindName(),
                                    ContextManager::create(RecordingEventSource::kindName(), QString()));
}

void unregisterStorageRole()
{
    unregisterContextManagers();
    ContextManager::unregisterManager(RecordingEventSource::kindName());
    clearRoutes();
}

std::shared_ptr<RecordingEventSource> StorageRoleTest::addEventSource(qint64 id)
{
    auto source = std::make_shared<RecordingEventSource>(id);
    // An id already in the manager fails this expectation, yet the new object is still returned.
    EXPECT_TRUE(ContextManager::managerFor(RecordingEventSource::kindName())->add(source));
    return source;
}

void createPage(qint64 sessionId, int userId, qint64 pageId, qint64 queueId)
{
    // ASSERT in a void helper only leaves the helper, so a caller continues after a failed step
    // unless it checks for fatal failures.
    ASSERT_EQ(storageRequest("/session/create", QStringLiteral("id=%1&user=%2").arg(sessionId).arg(userId), "{}").status,
              201);
    ASSERT_EQ(storageRequest("/pageContext/create", QStringLiteral("id=%1&session=%2").arg(pageId).arg(sessionId)).status,
              201);
    ASSERT_EQ(storageRequest("/eventQueue/add",
                             QStringLiteral("id=%1&session=%2&pageContext=%3").arg(queueId).arg(sessionId).arg(pageId))
                  .status,
              201);
}

} // namespace Nimbra::Storage::Testing
