#include "Contexts/ContextFactories.h"
#include "Contexts/EventSourceContext.h"
#include "Contexts/RecordingEventHandler.h"

#include "Api/EventContext.h"
#include "Context/Context.h"
#include "Event/LocalEventHandler.h"
#include "EventQueue/EventQueueRoutes.h"
#include "Sessions/StorageSession.h"

#include <QJsonArray>
#include <QList>

#include <gtest/gtest.h>

#include <thread>

namespace Nimbra::Storage {

namespace {

// A storage class as the work contexts are written: it builds events and
// leaves their delivery to the final class.
class ProbeContext : public Context, public EventContext
{
public:
    ProbeContext(qint64 id, QString word)
        : Context(id, 0, id)
        , m_word(std::move(word))
    {
    }

    EventSource eventSource() const override { return EventSource{id(), m_word}; }

    // A worker that still reports while the context is being destroyed.
    void startWorker()
    {
        m_worker = std::thread([this] {
            while (!m_stop.load())
                std::this_thread::yield();
            postEvent(QList<qint64>{5}, QJsonObject{{"status", "canceled"}});
        });
    }

    void stopWorker()
    {
        m_stop = true;
        if (m_worker.joinable())
            m_worker.join();
    }

private:
    QString m_word;
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

void stopEventSourceWork(ProbeContext &context)
{
    context.stopWorker();
}

using RecordingHandler = Testing::RecordingEventHandler;

TEST(EventSourceContextTest, WrapsContentAndHandsItToTheControlRole)
{
    RecordingHandler handler;
    const std::shared_ptr<ProbeContext> context = makeEventSourceContext<ProbeContext>(42, QStringLiteral("receiver"));
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->postEvent(QList<qint64>(), QJsonObject{{"a", 1}}));
    EXPECT_TRUE(context->postEvent(QList<qint64>{7, 9}, QJsonObject{{"a", 1}}));

    const QList<QJsonObject> sent = handler.envelopes();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], (QJsonObject{{"dst", QJsonArray{7, 9}},
                                    {"source", QJsonObject{{"id", 42}, {"type", "receiver"}}},
                                    {"content", QJsonObject{{"a", 1}}}}));
}

// The final class stops the worker first, so what the worker posts while
// it ends still leaves through the final class's delivery.
TEST(EventSourceContextTest, WorkerStoppedBeforeTheDeliveryGoes)
{
    RecordingHandler handler;
    std::shared_ptr<ProbeContext> context = makeEventSourceContext<ProbeContext>(3, QStringLiteral("sender"));
    context->startWorker();
    context.reset();
    const QList<QJsonObject> sent = handler.envelopes();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("content").toObject().value("status"), "canceled");
}

// With the control role's own handler: a refused envelope is false, one for
// queues nobody knows still counts as delivered, and no handler is false.
TEST(EventSourceContextTest, ResultFollowsTheControlRolesAnswer)
{
    const std::shared_ptr<ProbeContext> noSource = makeEventSourceContext<ProbeContext>(0, QStringLiteral("receiver"));
    const std::shared_ptr<ProbeContext> noWord = makeEventSourceContext<ProbeContext>(4, QString());
    const std::shared_ptr<ProbeContext> good = makeEventSourceContext<ProbeContext>(4, QStringLiteral("receiver"));
    EXPECT_FALSE(good->postEvent(QList<qint64>{77001}, QJsonObject()));

    Control::startEventQueues();
    EXPECT_FALSE(noSource->postEvent(QList<qint64>{77001}, QJsonObject()));
    EXPECT_FALSE(noWord->postEvent(QList<qint64>{77001}, QJsonObject()));
    EXPECT_TRUE(good->postEvent(QList<qint64>{77001}, QJsonObject()));
    Control::stopEventQueues();
}

TEST(ContextFactoriesTest, SessionKindFollowsTheUser)
{
    EXPECT_FALSE(std::dynamic_pointer_cast<UserSession>(makeSession(1, 0)));
    EXPECT_FALSE(std::dynamic_pointer_cast<UserSession>(makeSession(1, -3)));
    const auto user = std::dynamic_pointer_cast<UserSession>(makeSession(2, 1));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userId(), 1);
    EXPECT_EQ(user->id(), 2);
}

TEST(ContextFactoriesTest, OnlyTheWordEcgMakesAWaveformUpload)
{
    const struct
    {
        const char *word;
        bool waveform;
    } cases[] = {{"ecg", true}, {"ECG", true}, {"eCg", true}, {"ecg2", false}, {"", false}, {"volume", false}};
    for (const auto &c : cases)
        EXPECT_EQ(isWaveformUploadDestination(QLatin1String(c.word)), c.waveform) << c.word;
}

} // namespace

} // namespace Nimbra::Storage
