#pragma once

#include "Http/ApiError.h"
#include "Http/HttpTypes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPair>
#include <QString>

#include <initializer_list>

namespace Nimbra {

// What a route handler returns: an outcome kind, a typed body, an optional
// byte range and "Pragma" value, and whether the connection ends after it.
class Result
{
public:
    enum Kind : int {
        Ok = 0,
        NoContent = 1,
        Created = 2,
        Accepted = 3,
        Failure = 4,
        BadRequest = 5,
        Forbidden = 6,
        InternalError = 7,
        NotFound = 8,
        RangeNotSatisfiable = 10,
        TooManyRequests = 11,
        Unauthorized = 12,
    };

    Result() = default;
    Result(int kind, const QByteArray &body, Http::ContentType contentType);

    int kind = Ok;
    QByteArray body;
    Http::ContentType contentType = Http::None;
    QByteArray rangeUnit;
    qint64 rangeStart = -1;
    qint64 rangeEnd = -1;
    qint64 rangeTotal = -1;
    QByteArray pragma;

    static Result ok();
    static Result ok(const QByteArray &text);
    static Result ok(const char *text);
    static Result okJson(const QByteArray &json);
    static Result ok(const QJsonObject &object);
    static Result ok(const QJsonArray &array);
    static Result ok(std::initializer_list<QPair<QString, QJsonValue>> members);
    static Result ok(std::initializer_list<QJsonValue> values);
    static Result created();
    static Result created(const QJsonObject &object);
    static Result created(const QJsonArray &array);
    static Result accepted();
    static Result noContent();
    static Result failure();

    static Result badRequest(const char *text);
    static Result badRequest(const QByteArray &text);
    static Result badRequest(const QString &text);
    static Result badRequest(const ApiError &error);
    static Result forbidden(const char *text);
    static Result forbidden(const QByteArray &text);
    static Result forbidden(const ApiError &error);
    static Result internalError(const char *text);
    static Result internalError(const QByteArray &text);
    static Result internalError(const QString &text);
    static Result internalError(const ApiError &error);
    static Result notFound(const char *text);
    static Result notFound(const QByteArray &text);
    static Result notFound(const QString &text);
    static Result notFound(const ApiError &error);
    static Result tooManyRequests(const char *text);
    static Result tooManyRequests(const QByteArray &text);
    static Result unauthorized(const char *text);
    static Result unauthorized(const QByteArray &text);
    static Result fromApiError(int kind, const ApiError &error);

    static bool isError(int kind);
    bool isError() const { return isError(kind); }
    bool hasRange() const { return rangeStart >= 0; }
    int httpStatus() const;

    QByteArray contentTypeHeader() const;
    static QByteArray contentTypeHeader(int contentType);
    QByteArray contentRangeHeader() const;

    // An error b replaces everything; a success b only brings its non-empty
    // body (with its type) and pragma, keeping a's kind, range and close flag.
    static Result merged(const Result &a, const Result &b);
    void merge(const Result &b);

    Result closingConnection() const;
    bool closeConnection() const { return closeFlag; }

private:
    bool closeFlag = false;
};

bool isHttpErrorStatus(int status);

// A reply already in HTTP terms, passed on unchanged.
struct HttpReply
{
    int status = 200;
    QByteArray body;
    // Complete header lines, each ending with CR LF.
    QByteArray headers;

    void setJson(const QJsonObject &object);
    // Range, pragma and close flag are not carried over.
    static HttpReply fromResult(const Result &result);
};

} // namespace Nimbra
