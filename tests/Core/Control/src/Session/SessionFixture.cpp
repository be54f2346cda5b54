#include "SessionFixture.h"

#include "Api/StorageRequestProcessor.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRoute.h"
#include "Http/RequestProcessor.h"
#include "Node/NodeDispatcher.h"
#include "Render/RequestProcessor.h"
#include "Session/ControlSessionParts.h"
#include "Session/Session.h"
#include "Session/SessionManager.h"
#include "Settings/Configuration.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QHash>
#include <QThread>

#include <mutex>

using namespace Nimbra;

QJsonObject ControlAnswer::json() const
{
    // A body that is not a JSON object parses to an empty object, so error() then returns an empty
    // string.
    return QJsonDocument::fromJson(body).object();
}

ControlAnswer controlRequest(int method, const QString &target, const QByteArray &body, const QByteArray &headers)
{
    // The request gets a null first argument and its URL comes from the target text, e.g.
    // "/pagecontext?sessionId=…" keeps its query.
    HttpRequestParser parser(nullptr, method, HttpRequestParser::urlFromTarget(target.toUtf8()), body, headers);
    HttpResponse response(0, &parser);
    Control::RequestProcessor::answer(parser, response);
    // Status, body and header lines are read right after answer returns.
    return {response.status(), response.body(), response.headerLines()};
}

namespace NodeStandIns {

namespace {

struct Failure
{
    int status;
    QByteArray body;
    QByteArray headers;
};

std::mutex mutex;
QStringList recorded;
QHash<QString, Failure> failures;

// Failures are looked up first by the full call, then by "<role> <path>". So fail("render
// /pageContext/create", …) also hits "render /pageContext/create id=5&session=3". Entries are not
// removed when used: they answer every matching request until reset(). With no query the recorded
// text ends in a space.
void answer(const char *role, HttpResponse &response, HttpRequestParser &request)
{
    const QString rolePath = QStringLiteral("%1 %2").arg(QLatin1String(role), request.url().path());
    // Fully decoded, so recorded queries read as plain text in the tests' expected strings.
    const QString call = rolePath + ' ' + request.query().toString(QUrl::FullyDecoded);
    std::lock_guard<std::mutex> lock(mutex);
    recorded.append(call);
    auto failure = failures.constFind(call);
    if (failure == failures.cend())
        failure = failures.constFind(rolePath);
    if (failure != failures.cend())
        response.set(failure->status, failure->body, failure->headers);
    else
        response.set(200, QByteArray(), QByteArray());
}

void render(HttpResponse &response, HttpRequestParser &request)
{
    answer("render", response, request);
}

void storage(HttpResponse &response, HttpRequestParser &request)
{
    answer("storage", response, request);
}

const char *const paths[] = {"/session/create",     "/session/close",     "/session/study",    "/pageContext/create",
                             "/pageContext/close", "/eventQueue/add", "/eventQueue/remove"};

} // namespace

void install()
{
    // The stand-ins take both roles' own session routes: their dispatch
    // without their route tables.
    setNodeDispatcher(NodeType::Render, &Render::RequestProcessor::dispatch);
    setNodeDispatcher(NodeType::Storage, &Storage::StorageRequestProcessor::dispatch);
    for (const char *path : paths) {
        // Each path answers GET and POST with the same handler; other methods get no route here.
        HttpRoute(&Render::routeTree(), QString::fromLatin1(path)).add(Http::Get, render).add(Http::Post, render);
        HttpRoute(&Storage::routeTree(), QString::fromLatin1(path)).add(Http::Get, storage).add(Http::Post, storage);
    }
}

// Route tables go first, so nothing new is recorded while the state is cleared.
void remove()
{
    Render::clearRoutes();
    Storage::clearRoutes();
    reset();
}

void reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
    failures.clear();
}

QStringList calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy taken under the lock, so the caller can search it while other threads keep
    // recording.
    return recorded;
}

void clearCalls()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

void fail(const QString &rolePath, int status, const QByteArray &body, const QByteArray &headers)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces an earlier failure for the same key.
    failures.insert(rolePath, Failure{status, body, headers});
}

bool waitForCall(const QString &call, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 5 ms and gives up only once elapsed time exceeds the timeout, so a call already
    // recorded returns true at once.
    while (!calls().contains(call)) {
        if (timer.elapsed() > timeout.count())
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace NodeStandIns

// The features are named "user<id>", e.g. userId 5 gives "user5", which the session reply test
// expects.
TestUserSession::TestUserSession(qint64 id, int userId, int storageNode)
    : UserSession(id, userId, Control::SessionParams(storageNode, "seed"),
                  std::make_shared<TestUserFeatures>(userId, QStringLiteral("user%1").arg(userId)))
{
}

void SessionTestBase::SetUp()
{
    Configuration::resetToDefaults();
    Control::registerSessionContextManagers();
    NodeStandIns::install();
}

void SessionTestBase::TearDown()
{
    Control::unregisterSessionContextManagers();
    NodeStandIns::remove();
    Configuration::resetToDefaults();
}

std::shared_ptr<TestUserSession> SessionTestBase::addUserSession(int userId)
{
    // Three fresh ids: the session, its render-node session on render node 1 and its storage
    // session.
    auto session = std::make_shared<TestUserSession>(Control::nextSessionId(), userId);
    session->setRenderNodeSession(1, Control::nextSessionId());
    session->setStorageSessionId(Control::nextSessionId());
    // EXPECT rather than ASSERT, so the session is returned even if adding it failed.
    EXPECT_EQ(Control::addSession(session).kind, Result::Created);
    return session;
}
