/*
 * Checks the telemetry vocabulary and the TelemetryEvent value type. Name registries hand out
 * sequential codes and map them back to names, and process-wide registries hold the event,
 * parameter and context-kind names. Events store each parameter as the string form that is sent,
 * and two queued events fold together when isAlike holds, after which merge combines them. post
 * hands events to the hook installed with setTelemetryPostHook, and events posted while no hook is
 * installed are lost, so the posting test installs the hook and clears it again in a set order.
 */
#include "Context/Context.h"
#include "Telemetry/TelemetryEvent.h"
#include "Telemetry/TelemetryNameRegistry.h"
#include "Telemetry/TelemetryNames.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Nimbra;
namespace Events = Nimbra::TelemetryEvents;
namespace Parameters = Nimbra::TelemetryParameters;

namespace {

// Looks names up in the process-wide parameter registry, the same way telemetryEventNames() serves
// event codes in the next test.
QString nameOfParameter(int code)
{
    return telemetryParameterNames().nameOf(code);
}

} // namespace

TEST(TelemetryNames, RegistriesCountOnTheirOwnAndRefuseDuplicates)
{
    TelemetryNameRegistry events;
    TelemetryNameRegistry parameters;
    // Each registry numbers from zero independently, so the same name gets code 0 in both.
    EXPECT_EQ(events.registerName("context_id"), 0);
    EXPECT_EQ(parameters.registerName("context_id"), 0);
    EXPECT_EQ(parameters.registerName("count"), 1);
    // A try/catch rather than EXPECT_THROW, so the exact message can be compared as well as the
    // exception type.
    try {
        parameters.registerName("context_id");
        FAIL() << "duplicate accepted";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "event name should be unique");
    }
    // The refused name used up its code.
    EXPECT_EQ(parameters.registerName("reason"), 3);
    // Codes 0, 1 and 3 have been handed out, so 4 is past the end and nameOf throws instead of
    // returning an empty name.
    EXPECT_THROW(parameters.nameOf(4), std::logic_error);
    EXPECT_EQ(parameters.nameOf(3), "reason");
}

TEST(TelemetryNames, TheProcessVocabularyIsRegistered)
{
    EXPECT_EQ(telemetryEventNames().nameOf(Events::getWlPresets), "get_wl_presets");
    EXPECT_EQ(telemetryEventNames().nameOf(Events::removeApiKey), "remove_api_key");
    EXPECT_EQ(nameOfParameter(Parameters::toolWithDefault), "tool_with_default");
    EXPECT_EQ(telemetryContextKinds().nameOf(TelemetryContextKinds::removeStudyUpload), "remove_study_upload");
}

TEST(TelemetryEvent, SettersStoreTheWireForms)
{
    TelemetryEvent event(Events::sessionOpened);
    // Each setter returns the event, so calls chain. A null user agent leaves the key out
    // altogether (checked below), while session type 7 is stored as an empty string.
    event.setUserId(42).setSessionType(7).setUserAgent(QString()).setClientIp(QHostAddress("192.0.2.1"));
    EXPECT_EQ(event.value(Parameters::userId), QVariant(QStringLiteral("42")));
    EXPECT_EQ(event.value(Parameters::sessionType), QVariant(QString("")));
    EXPECT_FALSE(event.values().contains(Parameters::userAgent));
    EXPECT_EQ(event.value(Parameters::clientIp).toString(), "192.0.2.1");
    // Session type 2 is stored as its name rather than the number.
    EXPECT_EQ(TelemetryEvent(Events::loginError).setSessionType(2).value(Parameters::sessionType).toString(),
              "link_view");

    // A negative node id with a null name gives no values, and node 0 with a name gives two
    // entries.
    EXPECT_TRUE(telemetryNodeValues(-1, QString()).isEmpty());
    EXPECT_EQ(telemetryNodeValues(0, "render").size(), 2);
    // Login error codes become reason names: user code 3 gives "unknown", and admin code 0 gives
    // "wrong_credentials".
    EXPECT_EQ(TelemetryEvent::userLoginError(3).value(Parameters::reason).toString(), "unknown");
    EXPECT_EQ(TelemetryEvent::adminLoginError(0).value(Parameters::reason).toString(), "wrong_credentials");
    // A context type with no registered name throws logic_error rather than storing a number.
    EXPECT_THROW(TelemetryEvent(Events::contextCreated).setContextType(100000), std::logic_error);
}

TEST(TelemetryEvent, FoldingRules)
{
    // Sessions 9 and 10 differ, so their events never fold even when the event code matches.
    const Session session(9);
    const Session other(10);
    struct Case
    {
        const char *name;
        TelemetryEvent older;
        TelemetryEvent newer;
        bool alike;
    };
    // Each row gives the expected result of older.isAlike(newer). Renders fold across different
    // context ids, but a search with a context id does not fold with one without it.
    const Case cases[] = {
        {"renders of different contexts", TelemetryEvent(session, Events::rendering, 3),
         TelemetryEvent(session, Events::rendering, 4), true},
        {"searches with and without context", TelemetryEvent(session, Events::findStudies, 3),
         TelemetryEvent(session, Events::findStudies), false},
        {"other session", TelemetryEvent(session, Events::findStudies), TelemetryEvent(other, Events::findStudies),
         false},
        {"settings never fold", TelemetryEvent(session, Events::setUserSettings),
         TelemetryEvent(session, Events::setUserSettings), false},
        {"same api error", TelemetryEvent::apiError("/a", 404), TelemetryEvent::apiError("/a", 404), true},
        {"other status", TelemetryEvent::apiError("/a", 404), TelemetryEvent::apiError("/a", 500), false},
        {"other context kind", TelemetryEvent::contextCreated(session, TelemetryContextKinds::page, 1),
         TelemetryEvent::contextCreated(session, TelemetryContextKinds::render, 1), false},
    };
    // The case name is streamed into the failure message, so a failing row identifies itself.
    for (const Case &c : cases)
        EXPECT_EQ(c.older.isAlike(c.newer), c.alike) << c.name;
}

TEST(TelemetryEvent, MergeAddsCountsAndKeepsTheFirstTime)
{
    const Session session(9);
    TelemetryEvent older(session, Events::rendering);
    TelemetryEvent newer(session, Events::rendering);
    newer.setRenderContextType("2d");
    // Merging two single events gives count 2, which is also stored as the string "2", and the
    // newer event's render context type is carried into the older one.
    older.merge(newer);
    EXPECT_EQ(older.count(), 2);
    EXPECT_EQ(older.value(Parameters::count).toString(), "2");
    EXPECT_EQ(older.value(Parameters::renderContextType).toString(), "2d");
    // The last event time is written in UTC form, ending with 'Z'.
    EXPECT_TRUE(older.value(Parameters::lastEventTime).toString().endsWith('Z'));

    // Merging a copy whose count is already 2 raises the total to 4, which shows that merge adds
    // counts rather than adding one per merge.
    TelemetryEvent twice = older;
    older.merge(twice);
    EXPECT_EQ(older.count(), 4);
}

TEST(TelemetryEvent, PostingGoesToTheInstalledSenderOnly)
{
    QList<TelemetryEvent> received;
    // No hook is installed yet, so this event is dropped. Only the three posts made while the hook
    // is set are received.
    TelemetryEvent(Events::getTools).post();
    setTelemetryPostHook([&received](const QList<TelemetryEvent> &events) { received += events; });
    // A default event fails the validity check, and an empty group delivers nothing, so neither
    // adds to received.
    TelemetryEvent().postIfValid();
    TelemetryEventsGroup().post();
    TelemetryEvent(Events::getTools).post();
    TelemetryEventsGroup group;
    group << TelemetryEvent(Events::getTool) << TelemetryEvent(Events::getTool);
    group.post();
    // An empty function removes the hook, so the post after it is dropped as well.
    setTelemetryPostHook({});
    TelemetryEvent(Events::getTools).post();
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received[0].eventCode(), Events::getTools);
    EXPECT_EQ(received[2].eventCode(), Events::getTool);
}
