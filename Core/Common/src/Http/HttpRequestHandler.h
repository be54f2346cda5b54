#pragma once

#include <QStringList>

namespace Nimbra {

class HttpRequestParser;
class HttpResponse;

// The handler object registered per route and method.
class HttpRequestHandler
{
public:
    virtual ~HttpRequestHandler() = default;
    virtual void handle(HttpRequestParser &request, HttpResponse &response, const QStringList &parameters) = 0;
};

} // namespace Nimbra
