/*
 * Tests the event-source side of the storage role with RecordingEventSource, which keeps the
 * envelopes it posts. Posting needs destinations, and the tests check the envelope JSON for
 * destination lists and for matrix rows. They also check the reference counting of queue
 * registrations, the merging of their flags, and leaving every queue after one has been removed
 * through the route.
 */
#include "Sessions/StorageRoleFixture.h"

#include "Sessions/StorageEventQueue.h"

#include <QJsonArray>

namespace Nimbra::Storage::Testing {

namespace {

using EventContextTest = StorageRoleTest;

TEST_F(EventContextTest, PostsEnvelopesOnlyWithDestinations)
{
    RecordingEventSource source(3);
    const QJsonObject content{{"status", "searching"}};
    // An empty set or list of destinations posts nothing and returns false.
    EXPECT_FALSE(source.postEvent(QSet<qint64>(), content));
    EXPECT_FALSE(source.postEvent(QList<qint64>(), content));
    EXPECT_TRUE(source.sent().isEmpty());

    EXPECT_TRUE(source.postEvent(QList<qint64>{4, 9}, content));
    EventMatrixRow row;
    row.destinations = {4};
    addEventMatrixContent(row, "name", "Anonymous");
    // An empty matrix still posts, unlike an empty destination list, and produces "matrix": [].
    EXPECT_TRUE(source.postEvent(std::vector<EventMatrixRow>(), content));
    EXPECT_TRUE(source.postEvent(std::vector<EventMatrixRow>{row}, content));

    const QList<QJsonObject> sent = source.sent();
    ASSERT_EQ(sent.size(), 3);
    // The recording source identifies itself with id 3 and type "test"; a destination list goes
    // under "dst".
    const QJsonObject sourceJson{{"id", 3}, {"type", "test"}};
    EXPECT_EQ(sent[0], (QJsonObject{{"source", sourceJson}, {"content", content}, {"dst", QJsonArray{4, 9}}}));
    EXPECT_EQ(sent[1].value("matrix"), QJsonArray());
    // A matrix row becomes a "dst" list plus "content", each added entry being a name/value
    // object.
    EXPECT_EQ(sent[2].value("matrix"),
              (QJsonArray{QJsonObject{{"dst", QJsonArray{4}},
                                      {"content", QJsonArray{QJsonObject{{"name", "name"}, {"value", "Anonymous"}}}}}}));
}

TEST_F(EventContextTest, CountsQueuesAndMergesTheirFlags)
{
    createPage(1, 7, 10, 20);
    const std::shared_ptr<EventQueue> queue = EventQueue::find(20);
    ASSERT_TRUE(queue);
    const QString kind = RecordingEventSource::kindName();
    // The page set up above makes queue 20, which findEventQueue returns; a negative or unknown id
    // gives none.
    EXPECT_EQ(findEventQueue(20), queue);
    EXPECT_FALSE(findEventQueue(-20));
    EXPECT_FALSE(findEventQueue(99));
    RecordingEventSource source(3);

    // Two registrations of the same kind and id count as two references, and their flags merge,
    // (1,0,1) with (1,0,0) giving (1,0,0); the null queue adds nothing.
    source.addEventQueue(queue.get(), AnonymizationFlags(true, false, true), kind, 3);
    source.addEventQueue(queue.get(), AnonymizationFlags(true, false, false), kind, 3);
    source.addEventQueue(nullptr, AnonymizationFlags(), kind, 3);
    ASSERT_TRUE(source.eventTargets().contains(20));
    EXPECT_EQ(source.eventTargets().value(20).references, 2);
    EXPECT_EQ(source.eventTargets().value(20).flags, AnonymizationFlags(true, false, false));
    EXPECT_EQ(queue->sourceCount(kind, 3), 2);

    // Each removal drops one reference, and the target disappears when it reaches zero.
    source.removeEventQueue(queue.get(), kind, 3);
    EXPECT_EQ(source.eventTargets().value(20).references, 1);
    EXPECT_EQ(queue->sourceCount(kind, 3), 1);
    source.removeEventQueue(queue.get(), kind, 3);
    EXPECT_FALSE(source.eventTargets().contains(20));
    EXPECT_EQ(queue->sourceCount(kind, 3), 0);
}

TEST_F(EventContextTest, LeavingAllQueuesSkipsQueuesThatAreGone)
{
    createPage(1, 7, 10, 20);
    ASSERT_EQ(storageRequest("/eventQueue/add", "id=21&pageContext=10&session=1").status, 201);
    const QString kind = RecordingEventSource::kindName();
    RecordingEventSource source(3);
    std::shared_ptr<EventQueue> kept = EventQueue::find(20);
    std::shared_ptr<EventQueue> removed = EventQueue::find(21);
    source.addEventQueue(kept.get(), AnonymizationFlags(), kind, 3);
    source.addEventQueue(kept.get(), AnonymizationFlags(), kind, 3);
    source.addEventQueue(removed.get(), AnonymizationFlags(), kind, 3);
    // The test lets go of its own pointer to queue 21 before the route removes that queue.
    removed.reset();
    ASSERT_EQ(storageRequest("/eventQueue/remove", "id=21&session=1").status, 200);

    // Leaving all queues clears both targets, including the removed queue, and brings kept's count
    // from two to zero.
    source.removeFromEventQueues(kind, 3);
    EXPECT_TRUE(source.eventTargets().isEmpty());
    EXPECT_EQ(kept->sourceCount(kind, 3), 0);
}

} // namespace

} // namespace Nimbra::Storage::Testing
