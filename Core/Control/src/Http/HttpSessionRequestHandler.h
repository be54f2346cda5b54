#pragma once

#include "Http/DefaultHttpRequestHandler.h"
#include "Http/SessionLookup.h"
#include "Settings/Configuration.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace Nimbra {

// The session step: finds the request's control session and casts it to T.
template <typename T>
Result getSession(HttpRequestParser &request, qint64 sessionId, std::shared_ptr<T> &out)
{
    std::shared_ptr<Control::Session> session;
    const Result found = Control::findRequestSession(request, sessionId, session);
    if (found.isError())
        return found;
    if constexpr (std::is_same<T, Control::Session>::value) {
        out = session;
    } else {
        out = std::dynamic_pointer_cast<T>(session);
        if (!out)
            return Result::forbidden(Control::invalidSessionTypeError());
    }
    return Result();
}

// In session-id-in-path mode the first parameter is the session id: takes it
// off the list, or answers the request and returns false. In query mode the
// id is -1 and the lookup finds the session through the query or cookie.
inline bool takeSessionIdParameter(QStringList &parameters, HttpResponse &response, qint64 &sessionId)
{
    sessionId = -1;
    if (!Configuration::sessionDataInCookie())
        return true;
    if (parameters.isEmpty()) {
        response.set(500, QByteArrayLiteral("empty request parameter list"), Http::plainTextContentTypeLine);
        return false;
    }
    bool ok = false;
    sessionId = parameters.takeFirst().toLongLong(&ok, 10);
    if (!ok) {
        response.set(401, QByteArrayLiteral("invalid session"), Http::plainTextContentTypeLine);
        return false;
    }
    return true;
}

// Arguments whose value depends on the session (the session's user as a
// default) finish binding once the session is known: their HttpArgument has
// usesSession and withSession(Storage &, const Control::Session &).
template <typename T, typename = void>
struct HttpArgumentUsesSession : std::false_type
{
};

template <typename T>
struct HttpArgumentUsesSession<T, std::void_t<decltype(HttpArgument<T>::usesSession)>> : std::true_type
{
};

template <typename Fn>
class HttpSessionRequestHandler;

// A handler whose first argument is the request's control session.
template <typename R, typename T, typename... Args>
class HttpSessionRequestHandler<R (*)(std::shared_ptr<T>, Args...)> : public VariadicHttpRequestHandler
{
public:
    using Function = R (*)(std::shared_ptr<T>, Args...);
    using Signature = HttpHandlerDetail::Signature<Args...>;

    HttpSessionRequestHandler(Function fn, const QVector<HttpRouteQueryItem> &queryItems, qint64 maxBodySize,
                              const QString &extraValue = QString())
        : VariadicHttpRequestHandler(queryItems, maxBodySize, Signature::readsWholeBody, extraValue), m_fn(fn)
    {
    }

    // One more in session-id-in-path mode: the session id is the first path item.
    static int parameterCount() { return Signature::parameterCount + (Configuration::sessionDataInCookie() ? 1 : 0); }

protected:
    void invoke(HttpRequestParser &request, HttpResponse &response, const QStringList &parameters) override
    {
        QStringList rest = parameters;
        qint64 sessionId = -1;
        if (!takeSessionIdParameter(rest, response, sessionId))
            return;
        std::shared_ptr<T> session;
        const Result found = getSession<T>(request, sessionId, session);
        if (found.isError()) {
            HttpReturn<R>::writeFailure(response, found);
            return;
        }
        typename HttpHandlerDetail::Binder<Args...>::Values values;
        const Result failure =
            HttpHandlerDetail::Binder<Args...>::bind(request, response, rest, values, extraValue());
        if (failure.isError()) {
            HttpReturn<R>::writeFailure(response, failure);
            return;
        }
        call(response, session, values, std::index_sequence_for<Args...>{});
    }

private:
    template <typename Values, std::size_t... I>
    void call(HttpResponse &response, const std::shared_ptr<T> &session, Values &values, std::index_sequence<I...>)
    {
        (void)values;
        (completeWithSession<Args>(std::get<I>(values), *session), ...);
        if constexpr (std::is_void<R>::value)
            m_fn(session, HttpArgument<Args>::get(std::get<I>(values))...);
        else
            HttpReturn<R>::write(response, m_fn(session, HttpArgument<Args>::get(std::get<I>(values))...));
    }

    template <typename Arg, typename Storage>
    static void completeWithSession(Storage &stored, const Control::Session &session)
    {
        if constexpr (HttpArgumentUsesSession<Arg>::value)
            HttpArgument<Arg>::withSession(stored, session);
        (void)stored;
        (void)session;
    }

    Function m_fn;
};

// Functions taking a control session first get the session handler.
template <typename R, typename T, typename... Args>
struct HttpHandlerFactory<R (*)(std::shared_ptr<T>, Args...),
                          std::enable_if_t<std::is_base_of<Control::Session, T>::value>>
{
    using Handler = HttpSessionRequestHandler<R (*)(std::shared_ptr<T>, Args...)>;
    static int parameterCount() { return Handler::parameterCount(); }
    static std::unique_ptr<HttpRequestHandler> create(R (*fn)(std::shared_ptr<T>, Args...),
                                                      const QVector<HttpRouteQueryItem> &queryItems,
                                                      qint64 maxBodySize, const QString &extraValue = QString())
    {
        return std::make_unique<Handler>(fn, queryItems, maxBodySize, extraValue);
    }
};

// A session route served by a callable that finds the session itself (the
// catch-all that forwards unknown requests): after the session id step it
// gets the request and the first remaining route parameter.
class HttpSessionCallableHandler : public VariadicHttpRequestHandler
{
public:
    using Callable = std::function<Result(HttpRequestParser &, const QString &)>;

    HttpSessionCallableHandler(Callable callable, const QVector<HttpRouteQueryItem> &queryItems, qint64 maxBodySize)
        : VariadicHttpRequestHandler(queryItems, maxBodySize, false), m_callable(std::move(callable))
    {
    }

    // The path item, plus the session id in session-id-in-path mode.
    static int parameterCount() { return 1 + (Configuration::sessionDataInCookie() ? 1 : 0); }

protected:
    void invoke(HttpRequestParser &request, HttpResponse &response, const QStringList &parameters) override
    {
        QStringList rest = parameters;
        qint64 sessionId = -1;
        if (!takeSessionIdParameter(rest, response, sessionId))
            return;
        response.setResult(m_callable(request, rest.value(0)));
    }

private:
    Callable m_callable;
};

} // namespace Nimbra
