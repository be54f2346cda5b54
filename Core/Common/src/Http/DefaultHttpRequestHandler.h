/*
 * Turns a plain function pointer into a route handler by working out from its argument types how
 * each argument gets its value. Signature counts the arguments that take route parameter entries
 * and notes whether any reads the whole body. Binder fills a tuple with one storage slot per
 * argument, first from the request and then from the parameter list. call unpacks that tuple into
 * the function, and HttpReturn writes either the return value or the binding failure into the
 * response. invoke runs these steps in that order, and HttpHandlerFactory picks the handler class
 * for a function type.
 */
#pragma once

#include "Http/HttpArgument.h"
#include "Http/ResultWithTelemetry.h"
#include "Http/VariadicHttpRequestHandler.h"

#include <array>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Nimbra {

namespace HttpHandlerDetail {

template <typename... Args>
struct Signature
{
    static constexpr std::size_t count = sizeof...(Args);
    // A trailing false is added so the array is never zero-length when the function takes no
    // arguments.
    static constexpr std::array<bool, sizeof...(Args) + 1> fromParameter = {HttpArgument<Args>::fromParameter..., false};
    // Counts the arguments that take parameter entries; for (QString, QJsonObject, int) the result
    // is 2.
    static constexpr int parameterCount = (0 + ... + (HttpArgument<Args>::fromParameter ? 1 : 0));
    // The leading false makes the fold well-formed and false for a function with no arguments.
    static constexpr bool readsWholeBody = (false || ... || HttpArgumentReadsWholeBody<Args>::value);

    // Position in the parameter list of the argument at index.
    static constexpr int parameterIndex(std::size_t index)
    {
        // Counts the parameter-kind arguments before index. For (QString, QJsonObject, int), index
        // 2 gives 1, so the int reads parameters[1].
        int position = 0;
        for (std::size_t i = 0; i < index; ++i)
            position += fromParameter[i] ? 1 : 0;
        return position;
    }
};

// Request-derived arguments in argument order, then parameter entries from
// the last argument back to the first; the first failure wins.
template <typename... Args>
class Binder
{
public:
    using Values = std::tuple<typename HttpArgument<Args>::Storage...>;

    static Result bind(HttpRequestParser &request, HttpResponse &response, const QStringList &parameters,
                       Values &values, const QString &extraValue = QString())
    {
        // A default Result is not an error, so it is returned as is when every binding succeeds.
        Result failure;
        bindRequest(request, response, values, failure, extraValue, std::index_sequence_for<Args...>{});
        if (failure.isError())
            return failure;
        // This guard is needed because sizeof...(Args) - 1 would wrap around for a function with
        // no arguments.
        if constexpr (sizeof...(Args) > 0)
            bindParameters<sizeof...(Args) - 1>(parameters, values, failure);
        return failure;
    }

private:
    // The && fold short-circuits, so request binding stops at the first argument whose bind fails.
    // With no arguments the fold is empty and evaluates to true, and the void casts keep the
    // unused parameters quiet.
    template <std::size_t... I>
    static void bindRequest(HttpRequestParser &request, HttpResponse &response, Values &values, Result &failure,
                            const QString &extraValue, std::index_sequence<I...>)
    {
        (void)request;
        (void)response;
        (void)values;
        (void)extraValue;
        (void)(... && bindRequestArgument<I>(request, response, values, failure, extraValue));
    }

    template <std::size_t I>
    static bool bindRequestArgument(HttpRequestParser &request, HttpResponse &response, Values &values,
                                    Result &failure, const QString &extraValue)
    {
        using Arg = std::tuple_element_t<I, std::tuple<Args...>>;
        // Parameter-kind arguments return true here so that the fold moves on to the next index.
        if constexpr (!HttpArgument<Arg>::fromParameter) {
            if constexpr (HttpArgumentTakesExtraValue<Arg>::value)
                failure = HttpArgument<Arg>::bind(request, response, std::get<I>(values), extraValue);
            else
                failure = HttpArgument<Arg>::bind(request, response, std::get<I>(values));
            // Returning false ends the fold and leaves the failure in place for bind to return.
            return !failure.isError();
        }
        return true;
    }

    template <std::size_t I>
    static void bindParameters(const QStringList &parameters, Values &values, Result &failure)
    {
        using Arg = std::tuple_element_t<I, std::tuple<Args...>>;
        // QStringList::value returns an empty string for an index past the end, so a missing entry
        // binds as "". That succeeds for QString but fails the int conversion.
        if constexpr (HttpArgument<Arg>::fromParameter) {
            constexpr int index = Signature<Args...>::parameterIndex(I);
            failure = HttpArgument<Arg>::bind(parameters.value(index), index, std::get<I>(values));
            if (failure.isError())
                return;
        }
        // The recursion walks from the last argument down to index 0 and stops at the first
        // failure. For (int, int) with both entries bad, the error reports index 1.
        if constexpr (I > 0)
            bindParameters<I - 1>(parameters, values, failure);
    }
};

template <typename R, typename Fn, typename Values, typename... Args, std::size_t... I>
R call(Fn fn, Values &values, std::index_sequence<I...>)
{
    // get turns each storage slot back into the argument type, for example a stored pointer into a
    // reference.
    return fn(HttpArgument<Args>::get(std::get<I>(values))...);
}

} // namespace HttpHandlerDetail

// Writes a handler function's return value into the response.
template <typename R>
struct HttpReturn;

template <>
struct HttpReturn<Result>
{
    static void write(HttpResponse &response, const Result &result) { response.setResult(result); }
    static void writeFailure(HttpResponse &response, const Result &failure) { response.setResult(failure); }
};

template <>
struct HttpReturn<HttpReply>
{
    static void write(HttpResponse &response, const HttpReply &reply) { response.setReply(reply); }
    static void writeFailure(HttpResponse &response, const Result &failure)
    {
        response.setReply(HttpReply::fromResult(failure));
    }
};

// Only writeFailure is provided, because invoke never calls write when the return type is void.
template <>
struct HttpReturn<void>
{
    static void writeFailure(HttpResponse &response, const Result &failure) { response.setResult(failure); }
};

// Telemetry goes out only for successful replies, unless its type says every reply.
template <typename Telemetry>
struct HttpReturn<ResultWithTelemetry<Result, Telemetry>>
{
    static void write(HttpResponse &response, const ResultWithTelemetry<Result, Telemetry> &value)
    {
        response.setResult(value.result);
        // Telemetry is posted only when the result is not an error, unless the telemetry type opts
        // in to posting on failure.
        if (!value.result.isError() || TelemetryPostedOnFailure<Telemetry>::value)
            Telemetry::post(value.telemetry);
    }
    static void writeFailure(HttpResponse &response, const Result &failure) { response.setResult(failure); }
};

template <typename Telemetry>
struct HttpReturn<ResultWithTelemetry<HttpReply, Telemetry>>
{
    static void write(HttpResponse &response, const ResultWithTelemetry<HttpReply, Telemetry> &value)
    {
        response.setReply(value.result);
        // For a reply, a status below 400 counts as success, so a 404 posts nothing unless the
        // telemetry type opts in.
        if (value.result.status < 400 || TelemetryPostedOnFailure<Telemetry>::value)
            Telemetry::post(value.telemetry);
    }
    static void writeFailure(HttpResponse &response, const Result &failure)
    {
        response.setReply(HttpReply::fromResult(failure));
    }
};

template <typename Telemetry>
struct HttpReturn<ResultWithTelemetry<void, Telemetry>>
{
    // The response is left untouched; postIfValid alone decides whether anything is posted.
    static void write(HttpResponse &, const ResultWithTelemetry<void, Telemetry> &value)
    {
        Telemetry::postIfValid(value.telemetry);
    }
    static void writeFailure(HttpResponse &response, const Result &failure) { response.setResult(failure); }
};

template <typename Fn>
class DefaultHttpRequestHandler;

// Binds path parameters, query items and request data to a plain function.
template <typename R, typename... Args>
class DefaultHttpRequestHandler<R (*)(Args...)> : public VariadicHttpRequestHandler
{
public:
    using Function = R (*)(Args...);
    using Signature = HttpHandlerDetail::Signature<Args...>;
    static constexpr int parameterCount = Signature::parameterCount;

    // readsWholeBody is worked out at compile time from the argument types and handed to the base
    // together with the body size limit.
    DefaultHttpRequestHandler(Function fn, const QVector<HttpRouteQueryItem> &queryItems, qint64 maxBodySize,
                              const QString &extraValue = QString())
        : VariadicHttpRequestHandler(queryItems, maxBodySize, Signature::readsWholeBody, extraValue), m_fn(fn)
    {
    }

protected:
    void invoke(HttpRequestParser &request, HttpResponse &response, const QStringList &parameters) override
    {
        // Every Storage type must be default-constructible, because the tuple is created empty
        // before binding.
        typename HttpHandlerDetail::Binder<Args...>::Values values;
        const Result failure =
            HttpHandlerDetail::Binder<Args...>::bind(request, response, parameters, values, extraValue());
        if (failure.isError()) {
            // The function is not called; the failure is written in the form the return type uses,
            // for example as an HttpReply.
            HttpReturn<R>::writeFailure(response, failure);
            return;
        }
        // A void function runs only for its side effects, and nothing is written to the response
        // afterwards.
        if constexpr (std::is_void<R>::value) {
            HttpHandlerDetail::call<R, Function, decltype(values), Args...>(m_fn, values, std::index_sequence_for<Args...>{});
        } else {
            HttpReturn<R>::write(response, HttpHandlerDetail::call<R, Function, decltype(values), Args...>(
                                               m_fn, values, std::index_sequence_for<Args...>{}));
        }
    }

private:
    Function m_fn;
};

// Chooses the handler class of a function type; session handlers specialise it.
template <typename Fn, typename Enable = void>
struct HttpHandlerFactory
{
    using Handler = DefaultHttpRequestHandler<Fn>;
    // Reports how many route parameter entries the function consumes.
    static int parameterCount() { return Handler::parameterCount; }
    static std::unique_ptr<HttpRequestHandler> create(Fn fn, const QVector<HttpRouteQueryItem> &queryItems,
                                                      qint64 maxBodySize, const QString &extraValue = QString())
    {
        return std::make_unique<Handler>(fn, queryItems, maxBodySize, extraValue);
    }
};

} // namespace Nimbra
