/*
 * The actions a request rule can run. DocumentRules builds a ChangePathRequestAction from a
 * "change_path" string and a RedirectRequestAction from a "redirect" string.
 */
#pragma once

#include <QString>

namespace Nimbra {

class HttpRequestParser;
class HttpResponse;

namespace Control {

class RequestAction
{
public:
    virtual ~RequestAction() = default;
    // True when the action answered the request.
    virtual bool apply(HttpRequestParser &request, HttpResponse &response) const = 0;
};

class ChangePathRequestAction : public RequestAction
{
public:
    explicit ChangePathRequestAction(const QString &path) : m_path(path) {}
    bool apply(HttpRequestParser &request, HttpResponse &response) const override;

private:
    // Replaces the request path as given, with no checks.
    QString m_path;
};

class RedirectRequestAction : public RequestAction
{
public:
    explicit RedirectRequestAction(const QString &target) : m_target(target) {}
    bool apply(HttpRequestParser &request, HttpResponse &response) const override;

private:
    // Sent as Latin-1 in the Location header.
    QString m_target;
};

} // namespace Control
} // namespace Nimbra
