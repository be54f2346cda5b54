/*
 * Tests HttpRoute registration and HttpRouteNode dispatch without a socket. They cover path and
 * query matching, argument conversion, body binding, size limits, the return kinds of handlers and
 * telemetry queuing. The fixture builds a parser from a method, URL, body and headers, dispatches
 * the URL's fully encoded path through the shared tree, and records the status, body and header
 * lines left in the response. Handlers are plain functions whose parameter types decide how each
 * path item, query item or body is converted. A handler may return a Result or an HttpReply, fill
 * the response itself, or return a ResultWithTelemetry.
 */
#include "Http/HttpRoute.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"

#include "RecordingLog.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using Nimbra::HttpRequestParser;
using Nimbra::HttpResponse;
using Nimbra::HttpRoute;
using Nimbra::HttpRouteTree;
using Nimbra::Result;
namespace Http = Nimbra::Http;

namespace {

Result fixedB() { return Result::ok("fixed"); }
Result paramX(const QString &x) { return Result::ok("param " + x.toUtf8()); }
Result restPath(const QString &path) { return Result::ok("rest " + path.toUtf8()); }
Result twoParams(const QString &a, const QString &b) { return Result::ok(a.toUtf8() + "|" + b.toUtf8()); }
// Mixes qint64, QString and int parameters so the conversion errors show the "long integer" and
// "integer" wording and which argument is checked first.
Result typed(qint64 a, const QString &b, qint64 c, int d)
{
    return Result::ok(QByteArray::number(a) + b.toUtf8() + QByteArray::number(c) + QByteArray::number(d));
}
Result flag(bool value) { return Result::ok(value ? "yes" : "no"); }
Result jsonObject(const QJsonObject &object) { return Result::ok(QByteArray::number(object.size())); }
Result jsonArray(const QJsonArray &array) { return Result::ok(QByteArray::number(array.size())); }
Result body(const QByteArray &bytes) { return Result::ok("body " + bytes); }
// Status, body and header lines of the HttpReply reach the response unchanged, as checked in
// WritesRepliesOfEveryReturnKind.
Nimbra::HttpReply reply(const QString &x) { return Nimbra::HttpReply{202, x.toUtf8(), "X-R: 1\r\n"}; }
// Takes the response and parser directly and writes its own answer: status 299 with the raw
// target, query included, as body.
void writesItself(HttpResponse &response, const HttpRequestParser &request)
{
    response.set(299, request.rawTarget(), QByteArray());
}
Result queryItems(const QString &uid, const QString &data) { return Result::ok(uid.toUtf8() + "/" + data.toUtf8()); }

// When dispatched is false no route and method matched, and the other fields are whatever the
// untouched response reports.
struct Answer
{
    bool dispatched = false;
    int status = 0;
    QByteArray body;
    QByteArray headers;
};

class HttpRouteTest : public ::testing::Test
{
protected:
    // Empties the tree that the test's routes filled.
    ~HttpRouteTest() override { Nimbra::HttpRouteNode::clear(tree); }

    Answer request(int method, const QString &target, const QByteArray &body = QByteArray(),
                   const QByteArray &headers = QByteArray())
    {
        const QUrl url(target);
        HttpRequestParser parser(nullptr, method, url, body, headers);
        HttpResponse response(0, &parser);
        Answer answer;
        // The path is passed fully encoded, so an escaped slash such as %2F does not split an
        // item; items are decoded only after splitting.
        answer.dispatched = Nimbra::HttpRouteNode::dispatch(tree, url.path(QUrl::FullyEncoded), parser, response);
        answer.status = response.status();
        answer.body = response.body();
        answer.headers = response.headerLines();
        return answer;
    }

    TestSupport::LogRecorder log;
    HttpRouteTree tree;
};

} // namespace

TEST_F(HttpRouteTest, FixedItemsWinOverParametersAndMethodsDecide)
{
    HttpRoute(&tree, "/a/{x}").add(Http::Get, paramX);
    HttpRoute(&tree, "/a/b").add(Http::Get, fixedB).add(Http::Post, fixedB);
    HttpRoute(&tree, "/c/b").add(Http::Post, fixedB);
    HttpRoute(&tree, "/c/{x}").add(Http::Get, paramX);

    EXPECT_EQ(request(Http::Get, "/a/b").body, "fixed");
    EXPECT_EQ(request(Http::Get, "/a/c").body, "param c");
    // Fixed items match without regard to case, while the next line shows that a parameter keeps
    // the case of the request.
    EXPECT_EQ(request(Http::Get, "/A/B").body, "fixed");
    EXPECT_EQ(request(Http::Get, "/a/MiXed").body, "param MiXed");
    // /c/b has only a POST handler on the fixed item, so GET falls back to the {x} alternative.
    EXPECT_EQ(request(Http::Get, "/c/b").body, "param b");
    EXPECT_FALSE(request(Http::Delete, "/a/b").dispatched);
    EXPECT_FALSE(request(Http::Options, "/a/b").dispatched);
    // The number of path items must match exactly: too few, too many or none are all not
    // dispatched.
    EXPECT_FALSE(request(Http::Get, "/a").dispatched);
    EXPECT_FALSE(request(Http::Get, "/a/b/c").dispatched);
    EXPECT_FALSE(request(Http::Get, "/").dispatched);
}

TEST_F(HttpRouteTest, RestParameterTakesTheDecodedRemainder)
{
    HttpRoute(&tree, "/storage/{path}...").add(Http::Get, restPath);
    EXPECT_EQ(request(Http::Get, "/storage/x/y%2Fz").body, "rest x/y/z");
    // Empty items from the double slash are dropped and %20 is decoded in the remainder.
    EXPECT_EQ(request(Http::Get, "/storage//a%20b").body, "rest a b");
    // A rest parameter needs at least one item after the fixed prefix.
    EXPECT_FALSE(request(Http::Get, "/storage").dispatched);
}

TEST_F(HttpRouteTest, FailedAlternativesLeaveNoStrayParameters)
{
    HttpRoute(&tree, "/a/{x}/{y}...").add(Http::Post, twoParams);
    HttpRoute(&tree, "/a/{x}/{y}").add(Http::Get, twoParams);
    HttpRoute(&tree, "/a/fixed/{rest}...").add(Http::Post, restPath);
    // The fixed route has no GET, so {x}/{y} takes the request and binds "fixed" as x.
    EXPECT_EQ(request(Http::Get, "/a/fixed/2").body, "fixed|2");
    EXPECT_EQ(request(Http::Post, "/a/fixed/2/3").body, "rest 2/3");
    // After the fixed alternative fails on "other", only x and y are bound, with nothing left over
    // from the failed attempt.
    EXPECT_EQ(request(Http::Post, "/a/other/2/3").body, "other|2/3");
}

TEST_F(HttpRouteTest, RefusesBadPatternsAndRegistrations)
{
    // Each pattern leaves the route without segments and logs exactly this text, spelling
    // included, and none of them adds to the tree.
    const struct { const char *pattern; const char *message; } cases[] = {
        {"/a?b?c", "invalid request pattern format (more tan one query): /a?b?c"},
        {"?", "empty request pattern: ?"},
        {"/", "empty on invalid request path pattern: /"},
        {"/a/{id", "pattern: /a/{id, invalid request item 1 param format {id"},
    };
    for (const auto &c : cases) {
        HttpRoute route(&tree, c.pattern);
        route.add(Http::Get, paramX);
        EXPECT_TRUE(route.segments().isEmpty()) << c.pattern;
        EXPECT_TRUE(log.contains(Tessal::Log::Error, c.message)) << c.pattern;
    }
    EXPECT_TRUE(tree.empty());

    // Two declared query items against a one-parameter handler are refused, and the logged path is
    // lowercased.
    HttpRoute(&tree, "/dataContext/create?id&pageContext").add(Http::Get, paramX);
    EXPECT_TRUE(log.contains(Tessal::Log::Error,
                             "GET /datacontext/create: invalid handler function param count: 1 instead of 2"));
    EXPECT_TRUE(tree.empty());

    HttpRoute(&tree, "/a/{x}").add(Http::Get, paramX);
    // The same method on the same shape counts as a duplicate even with a different parameter
    // name, and the first handler stays in place.
    HttpRoute(&tree, "/a/{y}").add(Http::Get, restPath);
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "duplicate handler for GET /a/{y}"));
    EXPECT_EQ(request(Http::Get, "/a/1").body, "param 1");
}

TEST_F(HttpRouteTest, ParsesDeclaredQueryItems)
{
    // The empty item between "&&" is skipped silently, giving two items.
    HttpRoute items(&tree, "/q?x&&y");
    EXPECT_EQ(items.queryItems().size(), 2);
    // An item with an empty name, as in "=1", is dropped with a warning.
    HttpRoute empty(&tree, "/q?=1");
    EXPECT_TRUE(empty.queryItems().isEmpty());
    EXPECT_TRUE(log.contains(Tessal::Log::Warning, "empty item #=1 in query: =1"));
    // With a second "=", the item stays required and takes no default.
    HttpRoute doubled(&tree, "/q?x=1=2");
    ASSERT_EQ(doubled.queryItems().size(), 1);
    EXPECT_TRUE(doubled.queryItems()[0].required);
    EXPECT_TRUE(doubled.queryItems()[0].defaultValue.isEmpty());
    // An item with "=value" becomes optional with that default, and the query items are what
    // parameterCount counts here.
    HttpRoute defaults(&tree, "/import/create?id&pageContext&eventQueue=-1");
    EXPECT_EQ(defaults.queryItems()[2].defaultValue, "-1");
    EXPECT_FALSE(defaults.queryItems()[2].required);
    EXPECT_EQ(defaults.parameterCount(), 3);
    EXPECT_EQ(HttpRoute(&tree, "/dataContext/create?id&pageContext").path(), "/datacontext/create");
}

TEST_F(HttpRouteTest, BindsQueryItemsWithDefaults)
{
    HttpRoute(&tree, "/dataContext/upload/pixdata?uid&data=dflt").add(Http::Post, queryItems);
    // Query values are percent-decoded, and a given empty value replaces the default, hence the
    // trailing "/".
    EXPECT_EQ(request(Http::Post, "/datacontext/upload/pixdata?uid=a%2Fb&data=").body, "a/b/");
    EXPECT_EQ(request(Http::Post, "/datacontext/upload/pixdata?uid=u").body, "u/dflt");
    // A missing required item stops the request with 400 and names the item.
    const Answer missing = request(Http::Post, "/datacontext/upload/pixdata?data=1");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "query item expected: uid");
}

TEST_F(HttpRouteTest, ConvertsParametersFromTheLastArgumentBack)
{
    HttpRoute(&tree, "/t/{a}/{b}/{c}/{d}").add(Http::Get, typed);
    EXPECT_EQ(request(Http::Get, "/t/1/x/3/4").body, "1x34");
    // All four items fail to convert, but the error is for #3, so conversion runs from the last
    // argument back to the first.
    const Answer letters = request(Http::Get, "/t/a/b/c/d");
    EXPECT_EQ(letters.status, 400);
    EXPECT_EQ(letters.body, "unable to convert request param #3: d to integer");
    // Here only #0 fails and it is reported with the qint64 wording.
    EXPECT_EQ(request(Http::Get, "/t/a/b/3/4").body, "unable to convert request param #0: a to long integer");

    HttpRoute(&tree, "/flag/{value}").add(Http::Get, flag);
    // Booleans accept "true" and "false" in any case, while "1" is refused.
    EXPECT_EQ(request(Http::Get, "/flag/TRUE").body, "yes");
    EXPECT_EQ(request(Http::Get, "/flag/false").body, "no");
    EXPECT_EQ(request(Http::Get, "/flag/1").body, "unable to convert request param #0: 1 to boolean");
}

TEST_F(HttpRouteTest, BindsBodiesAsJsonOrBytes)
{
    HttpRoute(&tree, "/object").add(Http::Post, jsonObject);
    HttpRoute(&tree, "/array").add(Http::Post, jsonArray);
    HttpRoute(&tree, "/bytes").add(Http::Post, body);
    // An empty body binds as an empty object, so the size is 0.
    EXPECT_EQ(request(Http::Post, "/object", "").body, "0");
    EXPECT_EQ(request(Http::Post, "/object", "{\"a\":1,\"b\":2}").body, "2");
    EXPECT_EQ(request(Http::Post, "/object", "[]").body, "json object expected");
    EXPECT_TRUE(request(Http::Post, "/object", "{oops").body.startsWith("json parsing error: "));
    EXPECT_EQ(request(Http::Post, "/array", "[1,2,3]").body, "3");
    EXPECT_EQ(request(Http::Post, "/array", "{}").body, "json array expected");
    EXPECT_EQ(request(Http::Post, "/bytes", "raw").body, "body raw");
}

TEST_F(HttpRouteTest, RefusesBodiesOverTheRouteLimitBeforeBinding)
{
    HttpRoute limited(&tree, "/limited/{x}");
    // A limit set on the route before add applies to the handler added afterwards.
    limited.setMaxBodySize(5);
    limited.add(Http::Post, paramX);
    HttpRoute(&tree, "/override").add(Http::Post, body, true, 3);
    const Answer over = request(Http::Post, "/limited/1", "123456");
    // The body over the limit is refused with 413 before paramX is ever bound, leaving the body
    // empty.
    EXPECT_EQ(over.status, 413);
    EXPECT_TRUE(over.body.isEmpty());
    // The unread body must not be taken for the next request.
    EXPECT_EQ(over.headers, "Content-Type: text/plain; charset=UTF-8\r\nConnection: close\r\n");
    // A body of exactly the limit is accepted.
    EXPECT_EQ(request(Http::Post, "/limited/1", "12345").status, 200);
    EXPECT_EQ(request(Http::Post, "/override", "1234").status, 413);
}

TEST_F(HttpRouteTest, CapsWholeBodyReadsOnRoutesWithoutLimit)
{
    // A static cap shared by every parser, applied when a whole body is read for a route without
    // its own limit.
    HttpRequestParser::setMaxBodyReadSize(4);
    HttpRoute(&tree, "/bytes").add(Http::Post, body);
    HttpRoute(&tree, "/self").add(Http::Post, writesItself);
    EXPECT_EQ(request(Http::Post, "/bytes", "12345").status, 413);
    // A handler that takes the response and parser is not capped, since it reads the body itself.
    EXPECT_EQ(request(Http::Post, "/self", "12345").status, 299); // streams its own body
    // Puts the static cap back at 256 MiB so later tests are not limited to 4 bytes.
    HttpRequestParser::setMaxBodyReadSize(qint64(256) * 1024 * 1024);
}

TEST_F(HttpRouteTest, WritesRepliesOfEveryReturnKind)
{
    HttpRoute(&tree, "/reply/{x}").add(Http::Get, reply);
    HttpRoute(&tree, "/self").add(Http::Get, writesItself);
    const Answer raw = request(Http::Get, "/reply/abc");
    EXPECT_EQ(raw.status, 202);
    EXPECT_EQ(raw.body, "abc");
    EXPECT_EQ(raw.headers, "X-R: 1\r\n");
    const Answer self = request(Http::Get, "/self?q=1");
    EXPECT_EQ(self.status, 299);
    EXPECT_EQ(self.body, "/self?q=1");
}

TEST(HttpRouteSplitTest, SplitsAndDecodesPathItems)
{
    EXPECT_EQ(Nimbra::splitRequestPath("/a//b%2Fc/%C3%A9/"), (QStringList{"a", "b/c", QString::fromUtf8("\xc3\xa9")}));
    EXPECT_TRUE(Nimbra::splitRequestPath("/").isEmpty());
}

namespace {

// Stand-in for the telemetry layer: records what the handlers queue.
struct RecordedTelemetry
{
    QString name;
    bool valid = true;

    // A function-local static list shared by all tests, so the telemetry test clears it before
    // use.
    static QStringList &posted()
    {
        static QStringList names;
        return names;
    }
    static void post(const RecordedTelemetry &event) { posted().append(event.name); }
    // Events marked invalid are dropped without being recorded.
    static void postIfValid(const RecordedTelemetry &event)
    {
        if (event.valid)
            post(event);
    }
};

Nimbra::ResultWithTelemetry<Result, RecordedTelemetry> withTelemetry(bool fail)
{
    return {fail ? Result::badRequest("no") : Result::ok("yes"), {"result", true}};
}

Nimbra::ResultWithTelemetry<Nimbra::HttpReply, RecordedTelemetry> replyWithTelemetry(int status)
{
    return {Nimbra::HttpReply{status, "r", QByteArray()}, {"reply", true}};
}

// The void form carries only the event, for handlers that fill the response themselves.
Nimbra::ResultWithTelemetry<void, RecordedTelemetry> selfWithTelemetry(HttpResponse &response, bool valid)
{
    response.setStatus(204);
    return {{"self", valid}};
}

} // namespace

TEST_F(HttpRouteTest, QueuesTelemetryOnlyAfterSuccessfulReplies)
{
    RecordedTelemetry::posted().clear();
    HttpRoute(&tree, "/result/{fail}").add(Http::Get, withTelemetry);
    HttpRoute(&tree, "/reply/{status}").add(Http::Get, replyWithTelemetry);
    HttpRoute(&tree, "/self/{valid}").add(Http::Get, selfWithTelemetry);
    EXPECT_EQ(request(Http::Get, "/result/false").body, "yes");
    EXPECT_EQ(request(Http::Get, "/result/true").status, 400);
    EXPECT_EQ(request(Http::Get, "/result/maybe").status, 400); // conversion failure: nothing posted
    EXPECT_EQ(request(Http::Get, "/reply/200").status, 200);
    EXPECT_EQ(request(Http::Get, "/reply/404").status, 404);
    EXPECT_EQ(request(Http::Get, "/self/true").status, 204);
    EXPECT_EQ(request(Http::Get, "/self/false").status, 204);
    // Only the 200 result, the 200 reply and the valid self event are recorded; the 400 result,
    // the conversion failure, the 404 reply and the invalid event add nothing.
    EXPECT_EQ(RecordedTelemetry::posted(), (QStringList{"result", "reply", "self"}));
}

namespace {

// An argument that checks a permission by the name of the request the route
// serves, as API key checks do.
struct RequestName
{
    QString value;
};

} // namespace

// fromParameter is false, so the argument takes no path item; takesExtraValue makes bind receive
// the name given at registration.
template <>
struct Nimbra::HttpArgument<RequestName> : Nimbra::HttpArgumentDetail::ByValue<RequestName>
{
    static constexpr bool fromParameter = false;
    static constexpr bool takesExtraValue = true;
    static Result bind(HttpRequestParser &, HttpResponse &, RequestName &out, const QString &extraValue)
    {
        // Without a registered name the request is refused with 403 before the handler runs.
        if (extraValue.isEmpty())
            return Result::forbidden("no request name");
        out.value = extraValue;
        // An empty Result lets binding go on to the next argument, as the "link:x" answer below
        // shows.
        return Result();
    }
};

namespace {

Result namedRequest(const RequestName &name, const QString &item)
{
    return Result::ok(name.value.toUtf8() + ":" + item.toUtf8());
}

} // namespace

TEST_F(HttpRouteTest, HandlersKeepTheNameGivenAtRegistration)
{
    HttpRoute(&tree, "/api/{item}").addNamed(Http::Post, namedRequest, QStringLiteral("link"));
    // Registered without a name, so RequestName's bind receives an empty string and refuses the
    // GET.
    HttpRoute(&tree, "/api/{item}").add(Http::Get, namedRequest);
    EXPECT_EQ(request(Http::Post, "/api/x", "{}").body, "link:x");
    const Answer unnamed = request(Http::Get, "/api/x");
    EXPECT_EQ(unnamed.status, 403);
    EXPECT_EQ(unnamed.body, "no request name");
}
