#include "UserApiFixture.h"

#include "Api/StorageRequestProcessor.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRoute.h"
#include "Journal/UserEventJournalThread.h"
#include "Session/ControlSessionParts.h"
#include "Session/LoginThrottle.h"
#include "Settings/Configuration.h"

#include <QHash>
#include <QJsonDocument>

#include <mutex>

using namespace Nimbra;

namespace ScriptedStorage {

namespace {

// The answer for one scripted path; a default Reply is 200 with an empty body, which is what a
// path with no scripted reply gets.
struct Reply
{
    int status = 200;
    QByteArray body;
};

std::mutex mutex;
QHash<QString, Reply> replies;
QHash<QString, QStringList> recordedBodies;
QHash<QString, QStringList> recordedQueries;

// Reads the body before taking the lock, then records the body and the fully decoded query under
// the path, so tests can check what the user API forwarded even when the reply is the default.
void answer(HttpResponse &response, HttpRequestParser &request)
{
    const QString path = request.url().path();
    QByteArray body;
    request.readBody(body);
    std::lock_guard<std::mutex> lock(mutex);
    recordedBodies[path].append(QString::fromUtf8(body));
    recordedQueries[path].append(request.query().toString(QUrl::FullyDecoded));
    // value() gives the default Reply for an unscripted path, so it answers 200 with no body.
    const Reply scripted = replies.value(path);
    // The JSON Content-Type header is added only when there is a body, so an empty reply carries
    // no content type.
    response.set(scripted.status, scripted.body,
                 scripted.body.isEmpty() ? QByteArray() : QByteArrayLiteral("Content-Type: application/json\r\n"));
}

// Every path here gets both a GET and a POST handler, all served by answer.
const char *const paths[] = {"/user/get/servers", "/user/add/server", "/user/update/server", "/user/remove/server",
                             "/filter/studies",   "/remote/filter/studies", "/remote/study/create",
                             "/remove/study",     "/remove/series",     "/find/pdf",          "/find/report",
                             "/add/reference",    "/remove/reference"};

} // namespace

// Clears replies and records first, so nothing scripted or recorded by an earlier test carries
// into this one.
void install()
{
    std::lock_guard<std::mutex> lock(mutex);
    replies.clear();
    recordedBodies.clear();
    recordedQueries.clear();
    for (const char *path : paths)
        HttpRoute(&Storage::routeTree(), QString::fromLatin1(path)).add(Http::Get, answer).add(Http::Post, answer);
}

// A second reply for the same path replaces the first and applies to later calls only.
void reply(const QString &path, int status, const QByteArray &body)
{
    std::lock_guard<std::mutex> lock(mutex);
    replies.insert(path, {status, body});
}

// Returns a copy of the recorded list, which is empty for a path never called.
QStringList bodies(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    return recordedBodies.value(path);
}

QStringList queries(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    return recordedQueries.value(path);
}

} // namespace ScriptedStorage

// Settings are reset and the login throttle is cleared before anything else starts, so no earlier
// test's state reaches the new sessions.
void startLoginRoad()
{
    Configuration::resetToDefaults();
    Control::LoginThrottle::instance().clear();
    Control::registerSessionContextManagers();
    Control::startUserEventJournal();
    NodeStandIns::install();
}

// Undoes startLoginRoad roughly in reverse, after first clearing the control routes.
void stopLoginRoad()
{
    Control::clearRoutes();
    // Sessions still closing send requests to the stand-ins: they go first.
    Control::unregisterSessionContextManagers();
    NodeStandIns::remove();
    Control::stopUserEventJournal();
    Control::LoginThrottle::instance().clear();
    Configuration::resetToDefaults();
}

void UserApiTest::SetUp()
{
    withTools = true;
    ControlTableTest::SetUp();
    // When the base setup was skipped or failed fatally, nothing of the login path or storage is
    // started.
    if (IsSkipped() || HasFatalFailure())
        return;
    startLoginRoad();
    ScriptedStorage::install();
    Control::registerRoutes();
}

void UserApiTest::TearDown()
{
    stopLoginRoad();
    ControlTableTest::TearDown();
}

namespace {

// Turns the session reply into query items: a reply {"id":42,"key":"k"} gives
// "sessionId=42&sessionKey=k". The id goes through toLongLong so it is written as an integer.
QString sessionItems(const ControlAnswer &opened)
{
    const QJsonObject reply = opened.json();
    return QStringLiteral("sessionId=%1&sessionKey=%2")
        .arg(reply.value("id").toVariant().toLongLong())
        .arg(reply.value("key").toString());
}

} // namespace

QString UserApiTest::loginUser(const QString &login, const QString &password)
{
    const ControlAnswer opened = controlRequest(
        Http::Post, "/session", QJsonDocument(QJsonObject{{"login", login}, {"password", password}}).toJson());
    EXPECT_EQ(opened.status, 201) << opened.body.constData();
    return sessionItems(opened);
}

QString UserApiTest::loginDemo()
{
    // The demo row is inserted only when missing, so a second loginDemo in one test does not add a
    // duplicate.
    if (scalar("select count(*) from USERS where LOGIN='demo'").toInt() == 0) {
        EXPECT_TRUE(exec("insert into USERS (LOGIN, PASSWORD_HASH, PASSWORD_SALT, STORAGE_NODE_ID, STATUS) "
                         "values ('demo', 'x', 'y', 1, 1)"));
    }
    Configuration::setDemoUser("demo");
    const ControlAnswer opened = controlRequest(
        Http::Post, "/session", QJsonDocument(QJsonObject{{"login", "demo"}, {"demo", true}}).toJson());
    EXPECT_EQ(opened.status, 201) << opened.body.constData();
    EXPECT_TRUE(opened.json().value("demoSession").toBool());
    return sessionItems(opened);
}

QString UserApiTest::loginLink(const QString &linkQuery, QJsonObject *reply)
{
    const ControlAnswer opened = controlRequest(Http::Post, "/session?" + linkQuery, "{}");
    EXPECT_EQ(opened.status, 201) << opened.body.constData();
    if (reply)
        *reply = opened.json();
    return sessionItems(opened);
}

ControlAnswer UserApiTest::request(int method, const QString &session, const QString &path, const QByteArray &body,
                                   const QByteArray &headers)
{
    // Picks the separator from the path: "/pacs" becomes "/pacs?sessionId=…", while "/x?a=1"
    // becomes "/x?a=1&sessionId=…". An empty session sends the path unchanged.
    const QString separator = path.contains('?') ? "&" : "?";
    return controlRequest(method, session.isEmpty() ? path : path + separator + session, body, headers);
}

ControlAnswer UserApiTest::post(const QString &session, const QString &path, const QJsonObject &body)
{
    return request(Http::Post, session, path, QJsonDocument(body).toJson());
}

QJsonObject UserApiTest::createLink(const QString &session, const QJsonObject &params, const QJsonObject &study)
{
    const ControlAnswer created = post(session, "/link", {{"params", params}, {"study", study}});
    EXPECT_EQ(created.status, 200) << created.body.constData();
    return created.json();
}

QJsonObject UserApiTest::ctSmallStudy()
{
    return {{"uid", "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322"},
            {"patient", QJsonObject{{"id", "1CT1"}, {"name", "CompressedSamples^CT1"}}},
            {"description", "e+1"},
            {"date", "2004-01-19"},
            {"time", "07:27:30"},
            {"modalities", QJsonArray{"CT"}},
            {"seriesCount", 1},
            {"objectCount", 1},
            {"imageCount", 1}};
}
