/*
 * Checks the telemetry sender and its configuration part. `foldIntoPending` groups queued events
 * per session id and merges repeats. `pruneAfterFailure` ages out the records of failed posts and
 * counts what it drops. `eventToJson` leaves identifying fields out unless asked to include them,
 * `applyReply` takes the send interval from a collector's reply, and `postBody` posts over HTTPS
 * against a given CA file. Endpoint and send interval are static state, so each test resets them
 * after use. The later tests post to a local HTTPS sink and read back the bodies it received.
 */
#include "Context/Context.h"
#include "Telemetry/TelemetryEventThread.h"
#include "Telemetry/TelemetryNameRegistry.h"
#include "Telemetry/TelemetryNames.h"
#include "Telemetry/TelemetryPart.h"

#include "HttpsSink.h"
#include "RecordingLog.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

using namespace Nimbra;
using Control::TelemetryEventThread;

namespace {

// Resolves an event's code to its registered name, so assertions can compare readable names.
QString nameOf(const TelemetryEvent &event)
{
    return telemetryEventNames().nameOf(event.eventCode());
}

} // namespace

TEST(TelemetryEventThread, RepeatsOfASessionFoldIntoItsLastRecord)
{
    const Session first(11);
    const Session second(12);
    TelemetryEventThread::Pending pending;
    // Events are folded in this order: two creates, a delete, a create for session 11, then one
    // create for session 12.
    for (const TelemetryEvent &event :
         {TelemetryEvent(first, TelemetryEvents::contextCreated, 1), TelemetryEvent(first, TelemetryEvents::contextCreated, 1),
          TelemetryEvent(first, TelemetryEvents::contextDeleted, 1), TelemetryEvent(first, TelemetryEvents::contextCreated, 1),
          TelemetryEvent(second, TelemetryEvents::contextCreated, 1)})
        TelemetryEventThread::foldIntoPending(pending, event);

    // The first two identical creates merge into one record with count 2. The delete ends that
    // run, so the create after it starts a new record with count 1.
    ASSERT_EQ(pending.value(11).size(), 3);
    EXPECT_EQ(pending.value(11)[0].count(), 2);
    EXPECT_EQ(nameOf(pending.value(11)[1]), "context_deleted");
    EXPECT_EQ(pending.value(11)[2].count(), 1);
    // Each session keeps its own list, so session 12's create does not merge with session 11's
    // records.
    EXPECT_EQ(pending.value(12).size(), 1);
}

TEST(TelemetryEventThread, FailedPostsKeepTwoHoursAndCountWhatTheyDrop)
{
    const Session session(21);
    TelemetryEventThread::Pending pending;
    // The lone record must not be younger than the older one: ages count in
    // whole seconds.
    const TelemetryEvent lone(TelemetryEvents::applicationStarted);
    const TelemetryEvent older(session, TelemetryEvents::contextCreated, 1);
    // The pause puts `newer` at least one whole second after `older`, so the two fall on different
    // sides of the 7200 s cut made below.
    QThread::msleep(1100);
    const TelemetryEvent newer(session, TelemetryEvents::contextCreated, 2);
    TelemetryEventThread::foldIntoPending(pending, older);
    TelemetryEventThread::foldIntoPending(pending, newer);
    TelemetryEventThread::foldIntoPending(pending, lone);

    // The first failure drops nothing yet but starts each session's summary.
    TelemetryEventThread::pruneAfterFailure(pending, older.time().addSecs(100));
    // After the first failure, session 21 holds the summary in front of its two records.
    ASSERT_EQ(pending.value(21).size(), 3);
    const TelemetryEvent summary = pending.value(21).first();
    EXPECT_EQ(nameOf(summary), "events_skipped");
    EXPECT_EQ(summary.sessionId(), 21);

    // The second drops what is older than 7200 s; the lone session's newest
    // record is too, so it goes without a trace.
    TelemetryEventThread::pruneAfterFailure(pending, older.time().addSecs(7201));
    // The event without a session sits under key -1. Once its only record is dropped, the whole
    // entry is gone, with no summary left for it.
    EXPECT_FALSE(pending.contains(-1));
    ASSERT_EQ(pending.value(21).size(), 2);
    // The summary keeps its time and now counts 2, and only `newer` is left behind it.
    EXPECT_EQ(pending.value(21)[0].time(), summary.time());
    EXPECT_EQ(pending.value(21)[0].count(), 2);
    EXPECT_EQ(pending.value(21)[1].time(), newer.time());

    // Exactly 7200 s old stays.
    TelemetryEventThread::pruneAfterFailure(pending, newer.time().addSecs(7200));
    // The age limit is inclusive: a record exactly 7200 s old is kept.
    EXPECT_EQ(pending.value(21).size(), 2);
}

TEST(TelemetryEventThread, RecordsLeaveIdentifiersOutUnlessAllowed)
{
    const Session session(31);
    TelemetryEvent event(session, TelemetryEvents::contextCreated, 4);
    event.setStudyUid("1.2.3").setClientIp(QHostAddress("10.0.0.7")).setUserAgent("browser");

    // With `false`, the study uid, client address and user agent are left out, while the session
    // id, event name and a UTC time ending in 'Z' are always written.
    const QJsonObject plain = TelemetryEventThread::eventToJson(event, false);
    EXPECT_EQ(plain.value("session_id").toInt(), 31);
    EXPECT_EQ(plain.value("event_type").toString(), "context_created");
    EXPECT_TRUE(plain.value("time_create").toString().endsWith('Z'));
    for (const char *key : {"study_uid", "client_ip", "user_agent"})
        EXPECT_FALSE(plain.contains(key)) << key;
    const QJsonObject identified = TelemetryEventThread::eventToJson(event, true);
    EXPECT_EQ(identified.value("study_uid").toString(), "1.2.3");
    EXPECT_EQ(identified.value("client_ip").toString(), "10.0.0.7");

    // An event created without a session has no `session_id` key in its JSON.
    EXPECT_FALSE(TelemetryEventThread::eventToJson(TelemetryEvent(TelemetryEvents::applicationStarted), false)
                     .contains("session_id"));
}

TEST(TelemetryEventThread, OnlyAUsableSendIntervalIsTaken)
{
    struct Case
    {
        const char *reply;
        qint64 interval;
    };
    // The reply gives seconds and the sender stores milliseconds, cutting any fraction below one
    // millisecond: 12.3456 s becomes 12345 ms. Values that are too small (9.5) or too large
    // (3600), negative values, strings and text that is not JSON are all ignored, so the previous
    // 300000 ms stays.
    const Case cases[] = {
        {R"({"sendInterval": 60})", 60000}, {R"({"sendInterval": 12.3456})", 12345},
        {R"({"sendInterval": 9.5})", 300000}, {R"({"sendInterval": 3600})", 300000},
        {R"({"sendInterval": -1})", 300000}, {R"({"sendInterval": "600"})", 300000},
        {"not json", 300000},
    };
    for (const Case &c : cases) {
        // The interval is static, so it is reset before each case and after the loop to keep the
        // cases independent.
        TelemetryEventThread::setSendInterval(300000);
        TelemetryEventThread::applyReply(c.reply);
        EXPECT_EQ(TelemetryEventThread::sendInterval(), c.interval) << c.reply;
    }
    TelemetryEventThread::setSendInterval(300000);
}

TEST(TelemetryPart, OnlyAnHttpsEndpointIsAccepted)
{
    struct Case
    {
        QJsonValue section;
        bool accepted;
        bool enabled;
    };
    // A missing telemetry section is accepted and leaves telemetry off. A URL with the https
    // scheme is accepted and turns it on. An http URL, a URL with no scheme, or a section with no
    // URL at all is refused and logs the https error at level 1.
    const Case cases[] = {
        {QJsonValue(), true, false},
        {QJsonObject{{"url", "https://collector.invalid/t"}}, true, true},
        {QJsonObject{{"url", "http://collector.invalid/t"}}, false, false},
        {QJsonObject{{"url", "collector.invalid"}}, false, false},
        {QJsonObject{}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonObject{{"t", c.section}}).toJson().toStdString());
        TestSupport::LogRecorder log;
        Control::TelemetryPart part([] { return QStringLiteral("id"); });
        QJsonObject configuration;
        // A null section stands for a configuration with no "telemetry" key at all, not one with a
        // null value.
        if (!c.section.isNull())
            configuration.insert("telemetry", c.section);
        EXPECT_EQ(part.readConfiguration(configuration, QDir()), c.accepted);
        EXPECT_EQ(TelemetryEventThread::endpoint().isEnabled(), c.enabled);
        EXPECT_EQ(log.contains(1, "invalid configuration: telemetry url must be https"), !c.accepted);
        // The endpoint is global, so it is cleared after each case to keep a later case from
        // seeing an earlier one's result.
        TelemetryEventThread::setEndpoint({});
    }
}

TEST(TelemetryPart, StartEventsReachAnHttpsCollectorWithTheDescription)
{
    // The sink answers each post with a 60 s send interval, and the test checks below that the
    // sender adopted it.
    TestSupport::HttpsSink sink(R"({"sendInterval": 60})");
    ASSERT_TRUE(sink.isRunning());
    Control::TelemetryPart part([] { return QStringLiteral("install-7"); });
    ASSERT_TRUE(part.readConfiguration(
        QJsonObject{{"telemetry", QJsonObject{{"url", sink.url()}, {"ca_file", sink.certificateFile()}}}}, QDir()));
    QCommandLineParser parser;
    parser.parse({"server"});
    // Starting the process stage sends the application-started description, the one whose os_name
    // and application_type are checked below.
    ASSERT_EQ(part.start(StartStage::Process, StartContext{parser, false}).kind, StartResult::Kind::Started);

    const Session session(41);
    TelemetryEvent(session, TelemetryEvents::contextCreated, 1).setStudyUid("1.2.3").post();
    TelemetryEvent(TelemetryEvents::applicationStarted).post();
    // This waits for at least one body to reach the sink. The part is stopped only after that, so
    // no post is cut off.
    const QList<QByteArray> bodies = sink.bodies(1);
    part.stop(StartStage::Process);
    ASSERT_FALSE(bodies.isEmpty());

    // The body is compact JSON on a single line.
    EXPECT_FALSE(bodies.first().contains('\n'));
    const QJsonObject body = QJsonDocument::fromJson(bodies.first()).object();
    EXPECT_EQ(body.value("installation_id").toString(), "install-7");
    EXPECT_TRUE(body.value("local_time").toString().endsWith('Z'));
    QJsonObject started;
    QJsonObject created;
    for (const QJsonValue &event : body.value("events").toArray()) {
        if (event["event_type"] == "application_started")
            started = event.toObject();
        if (event["event_type"] == "context_created")
            created = event.toObject();
    }
    EXPECT_TRUE(started.value("os_name").toString().startsWith("Linux v"));
    EXPECT_EQ(started.value("application_type").toString(), "unified");
    EXPECT_FALSE(started.contains("session_id"));
    EXPECT_EQ(created.value("session_id").toInt(), 41);
    // Identifiers are sent only when allowed, so the study uid set on the event above does not
    // reach the collector.
    EXPECT_FALSE(created.contains("study_uid"));
    EXPECT_EQ(TelemetryEventThread::sendInterval(), 60000);
    // The interval taken from the sink's reply is reset so that later tests start from 300000 ms.
    TelemetryEventThread::setSendInterval(300000);
}

TEST(TelemetryPart, ACollectorCertificateNotInTheCaFileFailsThePost)
{
    TestSupport::HttpsSink sink;
    ASSERT_TRUE(sink.isRunning());
    {
        TestSupport::LogRecorder trusted;
        Control::TelemetryEndpoint endpoint;
        endpoint.url = QUrl(sink.url());
        endpoint.caFile = sink.certificateFile();
        // This post trusts the sink's own certificate, so it must succeed. On failure, the
        // captured log is printed to explain why.
        EXPECT_TRUE(TelemetryEventThread::postBody(QJsonObject{{"events", QJsonArray()}}, endpoint))
            << trusted.messages().join('\n').toStdString();
    }
    TestSupport::LogRecorder log;
    Control::TelemetryEndpoint endpoint;
    endpoint.url = QUrl(sink.url());
    endpoint.caFile = sink.otherCertificateFile();
    // With a CA file that does not hold the sink's certificate, the post fails and logs at level
    // 1.
    EXPECT_FALSE(TelemetryEventThread::postBody(QJsonObject{{"events", QJsonArray()}}, endpoint));
    EXPECT_FALSE(log.messages(1).isEmpty());
    // The sink has still received only the trusted post's body: the refused connection delivered
    // nothing.
    EXPECT_EQ(sink.bodies(2, std::chrono::milliseconds(300)).size(), 1);
}

TEST(TelemetryEventThread, ALongQueueWakesTheSenderOnlyPastSixThousandEvents)
{
    TestSupport::HttpsSink sink;
    ASSERT_TRUE(sink.isRunning());
    Control::TelemetryEndpoint endpoint;
    endpoint.url = QUrl(sink.url());
    endpoint.caFile = sink.certificateFile();
    TelemetryEventThread::setEndpoint(endpoint);
    auto sender = TelemetryEventThread::instance();

    const Session session(51);
    QList<TelemetryEvent> batch;
    for (int i = 0; i < 6000; ++i)
        batch.append(TelemetryEvent(session, TelemetryEvents::contextCreated, i));
    // Exactly 6000 queued events are not enough to wake the sender, so the sink gets nothing
    // within 1.5 s.
    sender->postGroup(batch, false);
    EXPECT_TRUE(sink.bodies(1, std::chrono::milliseconds(1500)).isEmpty());
    // The 6001st event wakes the sender, and the whole queue leaves in a single body.
    sender->post(TelemetryEvent(session, TelemetryEvents::contextDeleted, 1), false);
    const QList<QByteArray> bodies = sink.bodies(1);
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(bodies.first()).object().value("events").toArray().size(), 6001);

    // After the sender is released and the endpoint cleared, no further body arrives: the sink
    // still counts one.
    sender.reset();
    TelemetryEventThread::setEndpoint({});
    EXPECT_EQ(sink.bodies(2, std::chrono::milliseconds(300)).size(), 1);
}
