#include "Http/Result.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using Nimbra::ApiError;
using Nimbra::HttpReply;
using Nimbra::Result;

TEST(ResultTest, MapsEveryKindToItsStatus)
{
    // Pairs each kind with the status the test expects; -1 has no kind of its own and falls to
    // 500, and so do several kinds inside the range.
    const struct { int kind; int status; } cases[] = {
        {0, 200}, {1, 204}, {2, 201}, {3, 202}, {4, 500}, {5, 400}, {6, 403}, {7, 500},
        {8, 404}, {9, 500}, {10, 416}, {11, 429}, {12, 401}, {13, 500}, {-1, 500},
    };
    for (const auto &c : cases) {
        Result result(c.kind, QByteArray(), Nimbra::Http::None);
        EXPECT_EQ(result.httpStatus(), c.status) << "kind " << c.kind;
        // Only kinds 0 through 3 count as success; every negative or larger kind must report an
        // error.
        EXPECT_EQ(result.isError(), c.kind < 0 || c.kind > 3) << "kind " << c.kind;
    }
}

TEST(ResultTest, PlainOkHasNoBodyAndNoContentType)
{
    const Result result = Result::ok();
    EXPECT_EQ(result.httpStatus(), 200);
    // Without arguments ok() leaves both body and type unset, so no Content-Type line is emitted
    // at all.
    EXPECT_TRUE(result.body.isEmpty());
    EXPECT_TRUE(result.contentTypeHeader().isEmpty());
}

TEST(ResultTest, FactoriesSetKindBodyAndType)
{
    // Each header line ends in CRLF so it can be joined straight into a response head.
    EXPECT_EQ(Result::ok("abc").contentTypeHeader(), "Content-Type: text/plain; charset=UTF-8\r\n");
    EXPECT_EQ(Result::okJson("{}").contentTypeHeader(), "Content-Type: application/json; charset=UTF-8\r\n");
    // The bytes passed through QString::fromUtf8 come back byte for byte, so message text is
    // stored in UTF-8.
    EXPECT_EQ(Result::badRequest(QString::fromUtf8("\xc3\xa9")).body, QByteArray("\xc3\xa9"));
    EXPECT_EQ(Result::notFound("x").httpStatus(), 404);
    EXPECT_EQ(Result::unauthorized("x").httpStatus(), 401);
    EXPECT_EQ(Result::tooManyRequests("x").httpStatus(), 429);
    EXPECT_EQ(Result::noContent().httpStatus(), 204);
    EXPECT_EQ(Result::accepted().httpStatus(), 202);

    const Result object = Result::ok({{QStringLiteral("a"), 1}});
    EXPECT_EQ(object.contentType, Nimbra::Http::ApplicationJson);
    EXPECT_EQ(QJsonDocument::fromJson(object.body).object().value("a").toInt(), 1);
    // A QJsonObject given to ok() is written in indented form, unlike the compact form that
    // ApiError results use.
    EXPECT_TRUE(object.body.contains('\n')); // indented form

    const Result array = Result::ok({QJsonValue(1), QJsonValue("b")});
    EXPECT_EQ(QJsonDocument::fromJson(array.body).array().size(), 2);

    const Result created = Result::created(QJsonObject{{"id", 5}});
    EXPECT_EQ(created.httpStatus(), 201);
    EXPECT_EQ(created.contentType, Nimbra::Http::ApplicationJson);
}

TEST(ResultTest, ApiErrorResultsCarryCompactJson)
{
    // An ApiError serializes to a one-key object whose "error" member holds the error name.
    const Result result = Result::forbidden(ApiError(QStringLiteral("invalidSessionType")));
    EXPECT_EQ(result.httpStatus(), 403);
    EXPECT_EQ(result.body, QByteArray("{\"error\":\"invalidSessionType\"}"));
    EXPECT_EQ(result.contentType, Nimbra::Http::ApplicationJson);
    // fromApiError takes a raw kind, and kind 11 maps to 429 just as in the status table.
    EXPECT_EQ(Result::fromApiError(11, ApiError(QStringLiteral("x"))).httpStatus(), 429);
}

TEST(ResultTest, ContentTypeLines)
{
    const char *lines[] = {
        "",
        "Content-Type: text/plain; charset=UTF-8\r\n",
        "Content-Type: text/html; charset=utf-8\r\n",
        "Content-Type: application/json; charset=UTF-8\r\n",
        "Content-Type: image/jpeg\r\n",
        "Content-Type: image/png\r\n",
        "Content-Type: application/pdf\r\n",
        "Content-Type: video/mpeg2\r\n",
        "Content-Type: video/mp4\r\n",
        "",
    };
    // Types 0 and 9 have no header line and yield an empty array, so callers can append the result
    // unconditionally.
    for (int type = 0; type <= 9; ++type)
        EXPECT_EQ(Result::contentTypeHeader(type), QByteArray(lines[type])) << type;
}

TEST(ResultTest, RangeGives206AndContentRange)
{
    Result partial = Result::ok(QByteArray(100, 'x'));
    partial.rangeUnit = "bytes";
    partial.rangeStart = 0;
    partial.rangeEnd = 99;
    partial.rangeTotal = 1000;
    // Any rangeStart of 0 or more turns a plain 200 into 206.
    EXPECT_EQ(partial.httpStatus(), 206);
    EXPECT_EQ(partial.contentRangeHeader(), "Content-Range: bytes 0-99/1000\r\n");

    Result unsatisfiable(10, QByteArray(), Nimbra::Http::None);
    unsatisfiable.rangeUnit = "bytes";
    unsatisfiable.rangeTotal = 1000;
    EXPECT_EQ(unsatisfiable.httpStatus(), 416);
    EXPECT_EQ(unsatisfiable.contentRangeHeader(), "Content-Range: bytes */1000\r\n");

    Result noUnit = Result::ok();
    noUnit.rangeStart = 5;
    // The 206 status depends only on rangeStart; without a rangeUnit no Content-Range line is
    // produced.
    EXPECT_EQ(noUnit.httpStatus(), 206);
    EXPECT_TRUE(noUnit.contentRangeHeader().isEmpty());

    Result noTotal = partial;
    noTotal.rangeTotal = -1;
    // A negative total is printed as "*", meaning the full length is unknown.
    EXPECT_EQ(noTotal.contentRangeHeader(), "Content-Range: bytes 0-99/*\r\n");
}

TEST(ResultTest, MergingAnErrorReplacesEveryField)
{
    Result success = Result::ok("body");
    success.rangeStart = 3;
    Result error = Result::badRequest("bad").closingConnection();
    error.pragma = "p";
    const Result merged = Result::merged(success, error);
    EXPECT_EQ(merged.kind, Result::BadRequest);
    EXPECT_EQ(merged.body, "bad");
    EXPECT_EQ(merged.rangeStart, -1);
    EXPECT_TRUE(merged.closeConnection());
    EXPECT_EQ(merged.pragma, "p");
}

TEST(ResultTest, MergingASuccessKeepsKindRangeAndFlag)
{
    Result first = Result::created().closingConnection();
    first.body = "first";
    first.rangeStart = 1;

    Result emptyBody = Result::ok();
    emptyBody.pragma = "no-cache";
    Result merged = Result::merged(first, emptyBody);
    EXPECT_EQ(merged.kind, Result::Created);
    EXPECT_EQ(merged.body, "first");
    EXPECT_EQ(merged.contentType, Nimbra::Http::TextPlain);
    EXPECT_EQ(merged.pragma, "no-cache");
    EXPECT_EQ(merged.rangeStart, 1);
    EXPECT_TRUE(merged.closeConnection());

    merged.merge(Result::okJson("{}"));
    EXPECT_EQ(merged.kind, Result::Created);
    EXPECT_EQ(merged.body, "{}");
    EXPECT_EQ(merged.contentType, Nimbra::Http::ApplicationJson);
    EXPECT_EQ(merged.pragma, "no-cache");
}

TEST(ResultTest, ReplyFromResultDropsRangePragmaAndClose)
{
    Result partial = Result::ok("abc").closingConnection();
    partial.rangeUnit = "bytes";
    partial.rangeStart = 0;
    partial.rangeEnd = 2;
    partial.pragma = "x";
    const HttpReply reply = HttpReply::fromResult(partial);
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body, "abc");
    EXPECT_EQ(reply.headers, "Content-Type: text/plain; charset=UTF-8\r\n");
}

TEST(ResultTest, ReplySetJsonReplacesHeaders)
{
    HttpReply reply;
    reply.headers = "X-A: b\r\n";
    // setJson overwrites the whole header block rather than appending to it, so the earlier X-A
    // line is gone.
    reply.setJson(QJsonObject{{"k", "v"}});
    EXPECT_EQ(reply.headers, "Content-Type: application/json; charset=UTF-8\r\n");
    EXPECT_EQ(QJsonDocument::fromJson(reply.body).object().value("k").toString(), "v");
}

TEST(ResultTest, ErrorStatusStartsAt400)
{
    EXPECT_FALSE(Nimbra::isHttpErrorStatus(399));
    EXPECT_TRUE(Nimbra::isHttpErrorStatus(400));
}
