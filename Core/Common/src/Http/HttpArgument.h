/*
 * Defines how each supported handler argument type gets its value. Parameter kinds convert one
 * string entry of the route's parameter list. Request kinds read the body as bytes or JSON, or
 * take the content type, remote address, query, parser, response or controller. ByValue supplies
 * the storage and get for types held as themselves, while reference arguments are held as
 * pointers. The two detection traits find the optional readsWholeBody and takesExtraValue members
 * on any specialisation, and conversion failures become bad-request results that name the entry's
 * index.
 */
#pragma once

#include "Http/HttpRequestController.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Http/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <type_traits>

namespace Nimbra {

// How one argument type of a handler function is bound. Types that take an
// entry of the route's parameter list set fromParameter; the others are read
// from the request. Subsystems add their own types by specialising this
// template with the same members:
//   using Storage = ...;                      // default-constructible holder
//   static constexpr bool fromParameter;
//   static Result bind(HttpRequestParser &, HttpResponse &, Storage &);          (request kinds)
//   static Result bind(const QString &entry, int index, Storage &);              (parameter kinds)
//   static T get(Storage &);
template <typename T, typename Enable = void>
struct HttpArgument;

namespace HttpArgumentDetail {

// With index 1, entry "abc" and type "integer", the message reads "unable to convert request param
// #1: abc to integer".
inline Result conversionError(int index, const QString &entry, const char *type)
{
    return Result::badRequest(QStringLiteral("unable to convert request param #%1: %2 to %3")
                                  .arg(index).arg(entry, QLatin1String(type)));
}

template <typename T>
struct ByValue
{
    using Storage = T;
    // Returns a copy of the stored value.
    static T get(Storage &value) { return value; }
};

template <typename Container>
Result parseJson(HttpRequestParser &request, Container &out, const char *expected, bool required)
{
    QByteArray body;
    // A failed body read gives a bad request with an empty message.
    if (!request.readBody(body))
        return Result::badRequest(QByteArray());
    // An empty body resets out to an empty container. It is an error, carrying the expected
    // message, only when required is set.
    if (body.isEmpty()) {
        out = Container();
        return required ? Result::badRequest(expected) : Result();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The message includes Qt's description of the syntax error.
    if (error.error != QJsonParseError::NoError)
        return Result::badRequest(QStringLiteral("json parsing error: %1").arg(error.errorString()));
    // The branch is chosen at compile time; a valid document of the wrong kind, such as an array
    // where an object is wanted, gives the expected message.
    if constexpr (std::is_same<Container, QJsonObject>::value) {
        if (!document.isObject())
            return Result::badRequest(expected);
        out = document.object();
    } else {
        if (!document.isArray())
            return Result::badRequest(expected);
        out = document.array();
    }
    return Result();
}

} // namespace HttpArgumentDetail

// The whole body as JSON; an empty body is an empty object or array unless
// the body is required.
inline Result readJsonObjectBody(HttpRequestParser &request, QJsonObject &out, bool required)
{
    return HttpArgumentDetail::parseJson(request, out, "json object expected", required);
}

inline Result readJsonArrayBody(HttpRequestParser &request, QJsonArray &out, bool required)
{
    return HttpArgumentDetail::parseJson(request, out, "json array expected", required);
}

template <>
struct HttpArgument<QString> : HttpArgumentDetail::ByValue<QString>
{
    // The entry is taken as is, so a missing entry binds as an empty string.
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int, QString &out)
    {
        out = entry;
        return Result();
    }
};

template <>
struct HttpArgument<int> : HttpArgumentDetail::ByValue<int>
{
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int index, int &out)
    {
        bool ok = false;
        // Only base-10 text is accepted, so "0x10", "" and values outside the int range fail.
        out = entry.toInt(&ok, 10);
        return ok ? Result() : HttpArgumentDetail::conversionError(index, entry, "integer");
    }
};

template <>
struct HttpArgument<qint64> : HttpArgumentDetail::ByValue<qint64>
{
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int index, qint64 &out)
    {
        bool ok = false;
        // The same rule as for int, over the 64-bit range.
        out = entry.toLongLong(&ok, 10);
        return ok ? Result() : HttpArgumentDetail::conversionError(index, entry, "long integer");
    }
};

template <>
struct HttpArgument<bool> : HttpArgumentDetail::ByValue<bool>
{
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int index, bool &out)
    {
        // The match ignores case, so "TRUE" and "False" are accepted while "1" and "yes" fail.
        const QString lower = entry.toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("false")) {
            out = lower == QLatin1String("true");
            return Result();
        }
        return HttpArgumentDetail::conversionError(index, entry, "boolean");
    }
};

template <>
struct HttpArgument<QDateTime> : HttpArgumentDetail::ByValue<QDateTime>
{
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int, QDateTime &out)
    {
        // This bind never fails: text that does not parse gives an invalid QDateTime to the
        // handler.
        out = QDateTime::fromString(entry, Qt::ISODate);
        return Result();
    }
};

template <>
struct HttpArgument<QByteArray> : HttpArgumentDetail::ByValue<QByteArray>
{
    static constexpr bool fromParameter = false;
    // The readsWholeBody member is what HttpArgumentReadsWholeBody detects for this argument kind.
    static constexpr bool readsWholeBody = true;
    static Result bind(HttpRequestParser &request, HttpResponse &, QByteArray &out)
    {
        return request.readBody(out) ? Result() : Result::badRequest(QByteArray());
    }
};

template <>
struct HttpArgument<QJsonObject> : HttpArgumentDetail::ByValue<QJsonObject>
{
    static constexpr bool fromParameter = false;
    static constexpr bool readsWholeBody = true;
    static Result bind(HttpRequestParser &request, HttpResponse &, QJsonObject &out)
    {
        // The body is optional here, so an empty body yields an empty object.
        return readJsonObjectBody(request, out, false);
    }
};

template <>
struct HttpArgument<QJsonArray> : HttpArgumentDetail::ByValue<QJsonArray>
{
    static constexpr bool fromParameter = false;
    static constexpr bool readsWholeBody = true;
    static Result bind(HttpRequestParser &request, HttpResponse &, QJsonArray &out)
    {
        // The body is optional here, so an empty body yields an empty array.
        return readJsonArrayBody(request, out, false);
    }
};

template <>
struct HttpArgument<Http::ContentType> : HttpArgumentDetail::ByValue<Http::ContentType>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, Http::ContentType &out)
    {
        // This value is copied from the parser and its bind cannot fail.
        out = request.contentType();
        return Result();
    }
};

template <>
struct HttpArgument<QHostAddress> : HttpArgumentDetail::ByValue<QHostAddress>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, QHostAddress &out)
    {
        out = request.remoteAddress();
        return Result();
    }
};

template <>
struct HttpArgument<QUrlQuery> : HttpArgumentDetail::ByValue<QUrlQuery>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, QUrlQuery &out)
    {
        out = request.query();
        return Result();
    }
};

template <>
struct HttpArgument<HttpRequestParser &>
{
    using Storage = HttpRequestParser *;
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, Storage &out)
    {
        out = &request;
        return Result();
    }
    static HttpRequestParser &get(Storage &stored) { return *stored; }
};

template <>
struct HttpArgument<const HttpRequestParser &> : HttpArgument<HttpRequestParser &>
{
    // Binding is inherited from the non-const form; only get changes, to return a const reference.
    static const HttpRequestParser &get(Storage &stored) { return *stored; }
};

template <>
struct HttpArgument<HttpResponse &>
{
    using Storage = HttpResponse *;
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &, HttpResponse &response, Storage &out)
    {
        // The pointer stays valid only while the response passed to invoke is alive.
        out = &response;
        return Result();
    }
    static HttpResponse &get(Storage &stored) { return *stored; }
};

template <>
struct HttpArgument<HttpRequestController *> : HttpArgumentDetail::ByValue<HttpRequestController *>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, HttpRequestController *&out)
    {
        // The controller is taken from the parser as is.
        out = request.controller();
        return Result();
    }
};

// Whether binding the argument reads the whole body into memory.
template <typename T, typename = void>
struct HttpArgumentReadsWholeBody : std::false_type
{
};

// This is chosen only when the member exists, and it uses the member's value, so a type can also
// declare false explicitly.
template <typename T>
struct HttpArgumentReadsWholeBody<T, std::void_t<decltype(HttpArgument<T>::readsWholeBody)>>
    : std::integral_constant<bool, HttpArgument<T>::readsWholeBody>
{
};

// Whether binding the argument needs the handler's extra value (the name of
// the API request a route serves): such types give bind a fourth parameter.
template <typename T, typename = void>
struct HttpArgumentTakesExtraValue : std::false_type
{
};

// Detected the same way; a type that sets takesExtraValue true must give bind the fourth QString
// parameter.
template <typename T>
struct HttpArgumentTakesExtraValue<T, std::void_t<decltype(HttpArgument<T>::takesExtraValue)>>
    : std::integral_constant<bool, HttpArgument<T>::takesExtraValue>
{
};

// Value arguments passed as const references bind like their value type.
template <typename T>
struct HttpArgument<const T &, std::enable_if_t<!std::is_same<T, HttpRequestParser>::value>> : HttpArgument<T>
{
};

} // namespace Nimbra
