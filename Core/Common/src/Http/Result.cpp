#include "Http/Result.h"

#include <QJsonDocument>

namespace Nimbra {

namespace {

QByteArray indented(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray indented(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

Result text(int kind, const QByteArray &body)
{
    return Result(kind, body, Http::TextPlain);
}

} // namespace

Result::Result(int kind, const QByteArray &body, Http::ContentType contentType)
    : kind(kind), body(body), contentType(contentType)
{
}

Result Result::ok() { return Result(); }
Result Result::ok(const QByteArray &body) { return text(Ok, body); }
Result Result::ok(const char *body) { return text(Ok, QByteArray(body)); }
// The JSON text is used as given, without parsing.
Result Result::okJson(const QByteArray &json) { return Result(Ok, json, Http::ApplicationJson); }
Result Result::ok(const QJsonObject &object) { return okJson(indented(object)); }
Result Result::ok(const QJsonArray &array) { return okJson(indented(array)); }

// Example: ok({{"id", 3}}) gives the indented object with "id" set to 3, and a JSON content type.
Result Result::ok(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    QJsonObject object;
    for (const auto &member : members)
        object.insert(member.first, member.second);
    return ok(object);
}

Result Result::ok(std::initializer_list<QJsonValue> values)
{
    QJsonArray array;
    for (const QJsonValue &value : values)
        array.append(value);
    return ok(array);
}

Result Result::created() { return text(Created, QByteArray()); }
// merge keeps a's kind unless b counts as an error, so the status stays Created while the body and
// content type come from the indented JSON.
Result Result::created(const QJsonObject &object) { return merged(created(), ok(object)); }
Result Result::created(const QJsonArray &array) { return merged(created(), ok(array)); }
Result Result::accepted() { return text(Accepted, QByteArray()); }
Result Result::noContent() { return text(NoContent, QByteArray()); }
Result Result::failure() { return text(Failure, QByteArray()); }

Result Result::badRequest(const char *body) { return text(BadRequest, QByteArray(body)); }
Result Result::badRequest(const QByteArray &body) { return text(BadRequest, body); }
Result Result::badRequest(const QString &body) { return text(BadRequest, body.toUtf8()); }
Result Result::badRequest(const ApiError &error) { return fromApiError(BadRequest, error); }
Result Result::forbidden(const char *body) { return text(Forbidden, QByteArray(body)); }
Result Result::forbidden(const QByteArray &body) { return text(Forbidden, body); }
Result Result::forbidden(const ApiError &error) { return fromApiError(Forbidden, error); }
Result Result::internalError(const char *body) { return text(InternalError, QByteArray(body)); }
Result Result::internalError(const QByteArray &body) { return text(InternalError, body); }
Result Result::internalError(const QString &body) { return text(InternalError, body.toUtf8()); }
Result Result::internalError(const ApiError &error) { return fromApiError(InternalError, error); }
Result Result::notFound(const char *body) { return text(NotFound, QByteArray(body)); }
Result Result::notFound(const QByteArray &body) { return text(NotFound, body); }
Result Result::notFound(const QString &body) { return text(NotFound, body.toUtf8()); }
Result Result::notFound(const ApiError &error) { return fromApiError(NotFound, error); }
Result Result::tooManyRequests(const char *body) { return text(TooManyRequests, QByteArray(body)); }
Result Result::tooManyRequests(const QByteArray &body) { return text(TooManyRequests, body); }
Result Result::unauthorized(const char *body) { return text(Unauthorized, QByteArray(body)); }
Result Result::unauthorized(const QByteArray &body) { return text(Unauthorized, body); }

Result Result::fromApiError(int kind, const ApiError &error)
{
    return Result(kind, error.toCompactJson(), Http::ApplicationJson);
}

// Kinds whose values lie from Ok to Accepted count as success; every kind outside that range is an
// error.
bool Result::isError(int kind)
{
    return kind < Ok || kind > Accepted;
}

int Result::httpStatus() const
{
    switch (kind) {
    // An Ok result with a range becomes 206 Partial Content.
    case Ok: return hasRange() ? 206 : 200;
    case NoContent: return 204;
    case Created: return 201;
    case Accepted: return 202;
    case BadRequest: return 400;
    case Forbidden: return 403;
    case NotFound: return 404;
    case RangeNotSatisfiable: return 416;
    case TooManyRequests: return 429;
    case Unauthorized: return 401;
    // Every other kind, such as Failure or InternalError, becomes 500.
    default: return 500;
    }
}

QByteArray Result::contentTypeHeader() const
{
    return contentTypeHeader(contentType);
}

QByteArray Result::contentTypeHeader(int contentType)
{
    switch (contentType) {
    case Http::TextPlain: return Http::plainTextContentTypeLine;
    case Http::TextHtml: return QByteArrayLiteral("Content-Type: text/html; charset=utf-8\r\n");
    case Http::ApplicationJson: return Http::jsonContentTypeLine;
    case Http::ImageJpeg: return QByteArrayLiteral("Content-Type: image/jpeg\r\n");
    case Http::ImagePng: return QByteArrayLiteral("Content-Type: image/png\r\n");
    case Http::ApplicationPdf: return QByteArrayLiteral("Content-Type: application/pdf\r\n");
    case Http::VideoMpeg2: return QByteArrayLiteral("Content-Type: video/mpeg2\r\n");
    case Http::VideoMp4: return QByteArrayLiteral("Content-Type: video/mp4\r\n");
    // Unknown codes, None included, give no header line, so setResult then adds nothing for the
    // type.
    default: return QByteArray();
    }
}

QByteArray Result::contentRangeHeader() const
{
    if (rangeUnit.isEmpty())
        return QByteArray();
    QByteArray line = QByteArrayLiteral("Content-Range: ") + rangeUnit + ' ';
    if (hasRange())
        line += QByteArray::number(rangeStart) + '-' + QByteArray::number(rangeEnd);
    else
        line += '*';
    line += '/';
    line += rangeTotal >= 0 ? QByteArray::number(rangeTotal) : QByteArray("*");
    line += "\r\n";
    return line;
}

Result Result::merged(const Result &a, const Result &b)
{
    Result result = a;
    result.merge(b);
    return result;
}

void Result::merge(const Result &b)
{
    if (b.isError()) {
        *this = b;
        return;
    }
    if (!b.body.isEmpty()) {
        body = b.body;
        contentType = b.contentType;
    }
    if (!b.pragma.isEmpty())
        pragma = b.pragma;
}

// Returns a changed copy, so the original result is left as it was.
Result Result::closingConnection() const
{
    Result result = *this;
    result.closeFlag = true;
    return result;
}

bool isHttpErrorStatus(int status)
{
    // Any code of 400 or above counts as an error.
    return status >= 400;
}

void HttpReply::setJson(const QJsonObject &object)
{
    // Replaces any earlier headers with the JSON content type line.
    body = indented(object);
    headers = Http::jsonContentTypeLine;
}

HttpReply HttpReply::fromResult(const Result &result)
{
    HttpReply reply;
    reply.status = result.httpStatus();
    reply.body = result.body;
    reply.headers = result.contentTypeHeader();
    return reply;
}

} // namespace Nimbra
