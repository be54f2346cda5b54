#pragma once

#include "Http/HttpRequestHandler.h"
#include "Http/HttpRouteSegment.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace Nimbra {

class HttpRouteNode;

// A role's route tree: the root level of path segments.
using HttpRouteTree = std::map<HttpRouteSegment, std::unique_ptr<HttpRouteNode>>;

// Splits on "/", drops empty items and percent-decodes each item as UTF-8.
QStringList splitRequestPath(const QString &path);

class HttpRouteNode
{
public:
    using Handlers = std::map<int, std::unique_ptr<HttpRequestHandler>>;

    Handlers handlers;
    HttpRouteTree children;

    // Handlers of the matched node or null; parameters collects the path values.
    static const Handlers *match(int index, const HttpRouteTree &tree, int method, const QStringList &items,
                                 QStringList &parameters);
    // False when no handler exists for the path and the request's method.
    static bool dispatch(const HttpRouteTree &tree, const QString &path, HttpRequestParser &request,
                         HttpResponse &response);
    static void clear(HttpRouteTree &tree);
};

} // namespace Nimbra
