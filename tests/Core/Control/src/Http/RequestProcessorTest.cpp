/*
 * Calls RequestProcessor::answer directly on parsed requests, without a socket. It checks the
 * order of routing: registered routes come first, then documents under a temporary folder, then a
 * plain 200 for OPTIONS. It also covers path refusals, the RPC prefix, API error reports through
 * the services callback, and session lookup in both query and cookie modes. TearDown undoes every
 * global registration SetUp and the tests make, so state does not leak between tests.
 */
#include "Http/ControlRoutes.h"
#include "Http/Documents.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Http/RequestProcessor.h"
#include "Http/RequestProcessorServices.h"
#include "Rules/DocumentRules.h"
#include "Settings/Configuration.h"
#include "Settings/ServerFiles.h"

#include "RecordingLog.h"
#include "Session/ControlSessionParts.h"
#include "Session/SessionManager.h"
#include "Session/SessionFixture.h"
#include "TestSupport.h"

#include <QFile>
#include <QIODevice>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Nimbra::HttpRequestParser;
using Nimbra::HttpResponse;
using Nimbra::HttpRoute;
using Nimbra::Result;
using Nimbra::Control::Session;
using Nimbra::Control::UserSession;
namespace Control = Nimbra::Control;
namespace Http = Nimbra::Http;

namespace {

Result notFoundRoute() { return Result::notFound("nothing here"); }
Result optionsRoute() { return Result::ok("options route"); }
// Answers with the session id and the {x} path item, so a test sees both which session was found
// and which value was bound.
Result anySession(std::shared_ptr<Session> session, const QString &item)
{
    return Result::ok(QByteArray::number(session->id()) + " " + item.toUtf8());
}
// Accepts only a UserSession, so a session of any other type gets 403 (see the query-mode test).
Result userOnly(std::shared_ptr<UserSession> session) { return Result::ok("user " + QByteArray::number(session->id())); }

// A registered session; the query items that name it.
template <typename S, typename... Args>
std::shared_ptr<S> addSession(Args... args)
{
    // Each session takes the next id from nextSessionId and is registered so lookups can find it.
    // Any further args are passed to the constructor after the id.
    auto session = std::make_shared<S>(Control::nextSessionId(), args...);
    Control::addSession(session);
    return session;
}

QString sessionItems(const std::shared_ptr<Session> &session)
{
    return QStringLiteral("sessionId=%1&sessionKey=%2").arg(session->id()).arg(QString::fromLatin1(session->key()));
}

// Copies what a response carried so it can be compared after the response is gone. Documents
// arrive through a body device, not through body.
struct Answer
{
    int status = 0;
    QByteArray body;
    QByteArray headers;
    int flags = 0;
    QByteArray streamed; // the body device's bytes, if any
};

class ControlRequestProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(documents.isValid());
        Nimbra::Configuration::resetToDefaults();
        Nimbra::Configuration::setDocumentsPath(documents.path());
        Control::registerSessionContextManagers();
        // The first two services stay empty. The third records each reported API error as "path
        // status", for example "/missing 404".
        Control::setRequestProcessorServices(Control::RequestProcessorServices{
            {}, {}, [this](const QString &path, int status) { apiErrors.append(path + ' ' + QString::number(status)); }});
    }

    void TearDown() override
    {
        Control::clearRoutes();
        Control::clearDocumentRuleLists();
        Control::setRequestProcessorServices({});
        Control::unregisterSessionContextManagers();
        Nimbra::Configuration::resetToDefaults();
        Nimbra::ServerFiles::clear();
    }

    Answer request(int method, const QString &target, const QByteArray &body = QByteArray())
    {
        // There is no socket and no header text, and urlFromTarget splits the target into path and
        // query.
        HttpRequestParser parser(nullptr, method, HttpRequestParser::urlFromTarget(target.toUtf8()), body, QByteArray());
        HttpResponse response(0, &parser);
        Control::RequestProcessor::answer(parser, response);
        Answer answer{response.status(), response.body(), response.headerLines(), response.flags(), {}};
        if (response.bodyDevice())
            answer.streamed = response.bodyDevice()->read(response.bodyDeviceLength());
        return answer;
    }

    TestSupport::LogRecorder log;
    QTemporaryDir documents;
    QStringList apiErrors;
};

} // namespace

TEST_F(ControlRequestProcessorTest, FeaturesTellTheSessionDataMode)
{
    Control::registerRoutes();
    const Answer query = request(Http::Get, "/features");
    EXPECT_EQ(query.status, 200);
    // The default configuration keeps session data in the query, so the mode reads "query". Cookie
    // mode switches it to "cookie+id".
    EXPECT_EQ(QJsonDocument::fromJson(query.body).object(), (QJsonObject{{"session_data", "query"}}));
    EXPECT_TRUE(query.headers.contains("Content-Type: application/json; charset=UTF-8\r\n"));

    Nimbra::Configuration::setSessionDataInCookie(true);
    EXPECT_EQ(QJsonDocument::fromJson(request(Http::Get, "/features").body).object(),
              (QJsonObject{{"session_data", "cookie+id"}}));
}

TEST_F(ControlRequestProcessorTest, UnroutedRequestsFallToDocumentsAndOptions)
{
    Control::registerRoutes();
    const Answer unknown = request(Http::Get, "/no/such/thing");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "unknown request or non existing document");
    // A missing document is flagged DocumentMissing, while the plain OPTIONS answer below carries
    // no flags at all.
    EXPECT_EQ(unknown.flags & HttpResponse::DocumentMissing, HttpResponse::DocumentMissing);

    const Answer options = request(Http::Options, "/anything");
    EXPECT_EQ(options.status, 200);
    EXPECT_TRUE(options.body.isEmpty());
    EXPECT_EQ(options.flags, 0);

    Control::noSessionRoute("/opt").add(Http::Options, optionsRoute);
    // A registered OPTIONS handler replaces the default empty answer. Neither case reports an API
    // error.
    EXPECT_EQ(request(Http::Options, "/opt").body, "options route");
    EXPECT_TRUE(apiErrors.isEmpty());
}

TEST_F(ControlRequestProcessorTest, ServesDocumentsWithTheirMimeType)
{
    TestSupport::writeFile(documents.filePath("index.html"), "<html></html>");
    TestSupport::writeFile(documents.filePath("b/page.txt"), "text");
    QDir(documents.path()).mkpath("folder");
    const Answer page = request(Http::Get, "/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.streamed, "<html></html>");
    EXPECT_TRUE(page.headers.contains("Content-Type: text/html\r\n"));
    // Paths are normalised and percent-decoded before lookup. Both "/a/../b/page.txt" and
    // "page%2Etxt" reach b/page.txt.
    EXPECT_EQ(request(Http::Get, "/a/../b/page.txt").streamed, "text");
    EXPECT_EQ(request(Http::Get, "/b/page%2Etxt").streamed, "text");

    const Answer folder = request(Http::Get, "/folder");
    // The folder exists but cannot be opened as a file, so it gets 500 rather than 404.
    EXPECT_EQ(folder.status, 500);
    EXPECT_EQ(folder.body, "failed to open document file");
}

TEST_F(ControlRequestProcessorTest, RefusesPathsOutsideTheWebRootAndTheRulesFile)
{
    TestSupport::writeFile(documents.filePath(".rules.json"), "{}");
    // Each spelling must end at 403 "forbidden" and still be flagged DocumentMissing. This covers
    // case changes, doubled slashes, dot segments and percent-encoding, whether the path targets
    // the rules file or escapes the root.
    for (const char *path : {"/../secret.txt", "/a/../../b", "/.RULES.JSON", "/.rules.json", "//.rules.json",
                             "/./.rules.json", "/a/../.rules.json", "/%2E%2E/x", "/%2Erules.json"}) {
        const Answer answer = request(Http::Get, path);
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.body, "forbidden") << path;
        EXPECT_TRUE(answer.flags & HttpResponse::DocumentMissing) << path;
    }
    // A ".." that stays inside the root is accepted, and so is the empty path.
    EXPECT_TRUE(Control::isSafeDocumentPath("/a/../b"));
    EXPECT_TRUE(Control::isSafeDocumentPath(""));
}

TEST_F(ControlRequestProcessorTest, RefusesTheServersOwnFilesHoweverSpelt)
{
    for (const char *name : {"drovaneconfig.json", "drovane.log", "data/vistrel.sqlite", "data/vistrel.sqlite-wal",
                             "data/storage/1.2/3.dcm", "data/notes.txt"})
        TestSupport::writeFile(documents.filePath(name), "x");
    // public.json links to the config file, so the refusal below must look through links to the
    // real file.
    ASSERT_TRUE(QFile::link(documents.filePath("drovaneconfig.json"), documents.filePath("public.json")));
    Nimbra::ServerFiles::addFile(documents.filePath("drovaneconfig.json"));
    Nimbra::ServerFiles::addFile(documents.filePath("drovane.log"));
    Nimbra::ServerFiles::addFile(documents.filePath("data/vistrel.sqlite"));
    // addFolder covers everything under data/storage. The sqlite-wal file next to the registered
    // database is also expected to be refused, while data/notes.txt, registered by no call, is
    // served.
    Nimbra::ServerFiles::addFolder(documents.filePath("data/storage"));
    for (const char *path : {"/drovaneconfig.json", "/drovane.log", "/data/vistrel.sqlite", "/data/vistrel.sqlite-wal",
                             "/data%2Fvistrel.sqlite", "//data/./vistrel.sqlite", "/data/storage/../vistrel.sqlite",
                             "/data/storage/1.2/3.dcm", "/data/storage%2F1.2%2F3.dcm", "/%64rovane.log",
                             "/public.json"}) {
        const Answer answer = request(Http::Get, path);
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.body, "forbidden") << path;
        EXPECT_TRUE(answer.streamed.isEmpty()) << path;
    }
    const Answer ordinary = request(Http::Get, "/data/notes.txt");
    EXPECT_EQ(ordinary.status, 200);
    EXPECT_EQ(ordinary.streamed, "x");
}

TEST_F(ControlRequestProcessorTest, PrefixIsStrippedForRoutesButNotForDocuments)
{
    // With the prefix /api, routes answer with or without it, but a document path keeps it and so
    // finds api/index.html.
    Nimbra::Configuration::setRpcRequestPrefix("/api");
    Control::registerRoutes();
    TestSupport::writeFile(documents.filePath("api/index.html"), "api page");
    EXPECT_EQ(request(Http::Get, "/api/features").status, 200);
    EXPECT_EQ(request(Http::Get, "/features").status, 200);
    EXPECT_EQ(request(Http::Get, "/api/index.html").streamed, "api page");
}

TEST_F(ControlRequestProcessorTest, ReportsApiErrorsOfRoutedRequestsOnly)
{
    Control::noSessionRoute("/missing").add(Http::Get, notFoundRoute);
    EXPECT_EQ(request(Http::Get, "/missing").status, 404);
    // An unrouted path that finds no document also gets 404 but is not reported, so apiErrors
    // holds only the routed error.
    EXPECT_EQ(request(Http::Get, "/document-missing").status, 404);
    EXPECT_EQ(apiErrors, QStringList{"/missing 404"});
}

TEST_F(ControlRequestProcessorTest, SessionRoutesFindTheSessionInQueryMode)
{
    const auto viewer = addSession<TestStudyViewSession>();
    const auto user = addSession<TestUserSession>(1);
    Control::sessionRoute("/item/{x}").add(Http::Get, anySession);
    Control::sessionRoute("/user").add(Http::Get, userOnly);

    EXPECT_EQ(request(Http::Get, "/item/a?" + sessionItems(viewer)).body, QByteArray::number(viewer->id()) + " a");
    const Answer none = request(Http::Get, "/item/a");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, "no session");
    EXPECT_EQ(request(Http::Get, QStringLiteral("/item/a?sessionId=%1&sessionKey=wrong").arg(viewer->id())).body,
              "invalid session");

    // A known session of the wrong type gets 403 with a JSON error body, not 401.
    const Answer wrongType = request(Http::Get, "/user?" + sessionItems(viewer));
    EXPECT_EQ(wrongType.status, 403);
    EXPECT_EQ(wrongType.body, "{\"error\":\"invalidSessionType\"}");
    EXPECT_EQ(request(Http::Get, "/user?" + sessionItems(user)).body, "user " + QByteArray::number(user->id()));
}

TEST_F(ControlRequestProcessorTest, SessionIdInPathMode)
{
    Nimbra::Configuration::setSessionDataInCookie(true);
    const auto viewer = addSession<TestStudyViewSession>();
    Control::sessionRoute("/item/{x}").add(Http::Get, anySession);
    const QString key = QString::fromLatin1(viewer->key());
    // In cookie mode the id is the first path segment and is taken off before routing. A
    // non-numeric segment is answered as an invalid session.
    EXPECT_EQ(request(Http::Get, QStringLiteral("/%1/item/b?sessionKey=%2").arg(viewer->id()).arg(key)).body,
              QByteArray::number(viewer->id()) + " b");
    const Answer letters = request(Http::Get, "/abc/item/b?sessionKey=" + key);
    EXPECT_EQ(letters.status, 401);
    EXPECT_EQ(letters.body, "invalid session");
}

TEST_F(ControlRequestProcessorTest, OversizedBodyIsRefusedBeforeTheSessionLookup)
{
    Nimbra::Configuration::setMaxSessionContentLength(8);
    const auto viewer = addSession<TestStudyViewSession>();
    Control::sessionRoute("/item/{x}").add(Http::Post, anySession);
    // Without any session the lookup would answer 401.
    EXPECT_EQ(request(Http::Post, "/item/a", "123456789").status, 413);
    // Exactly 8 bytes still passes, so the limit includes its own value.
    EXPECT_EQ(request(Http::Post, "/item/a?" + sessionItems(viewer), "12345678").status, 200);
}

namespace {

// Serves a session route with a callable that finds the session itself.
void addCatchAll(const QString &pattern, QStringList *seen)
{
    // The handler is built by hand from the route's query items and body limit. Its callable takes
    // the request and the matched path, with no session argument.
    HttpRoute route = Control::sessionRoute(pattern);
    auto callable = [seen](HttpRequestParser &request, const QString &path) {
        seen->append(path + ' ' + request.query().toString());
        return Result::ok("forwarded " + path.toUtf8());
    };
    route.addHandler(Http::Get,
                     std::make_unique<Nimbra::HttpSessionCallableHandler>(callable, route.queryItems(),
                                                                          route.maxBodySize()),
                     Nimbra::HttpSessionCallableHandler::parameterCount());
}

} // namespace

TEST_F(ControlRequestProcessorTest, CallableSessionRoutesGetThePathWithoutALookup)
{
    QStringList seen;
    addCatchAll("/storage/{path}...", &seen);
    // No session exists, so an answer shows no lookup happened.
    EXPECT_EQ(request(Http::Get, "/storage/studies/1.2.3?sessionKey=k").body, "forwarded studies/1.2.3");
    // The routes are cleared so the next route is registered afresh under cookie mode.
    Control::clearRoutes();

    Nimbra::Configuration::setSessionDataInCookie(true);
    addCatchAll("/storage/{path}...", &seen);
    // The numeric first segment is removed before matching, so the handler gets "series". The
    // non-numeric case is refused with 401 before the handler runs, which is why seen ends with
    // only two entries.
    EXPECT_EQ(request(Http::Get, "/7/storage/series?x=1").body, "forwarded series");
    const Answer letters = request(Http::Get, "/abc/storage/series");
    EXPECT_EQ(letters.status, 401);
    EXPECT_EQ(letters.body, "invalid session");
    EXPECT_EQ(seen, (QStringList{"studies/1.2.3 sessionKey=k", "series x=1"}));
}
