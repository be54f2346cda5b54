/*
 * Matches a request path against the route tree and calls the handler found. dispatch splits and
 * decodes the path, and match walks the tree depth first, collecting parameter values. dispatch
 * then picks the handler for the request's method.
 */
#include "Http/HttpRouteNode.h"

#include "Http/HttpRequestParser.h"

namespace Nimbra {

QStringList splitRequestPath(const QString &path)
{
    QStringList items;
    // Splitting happens before decoding, so an encoded "/" stays inside its item.
    for (const QString &item : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        items.append(QString::fromUtf8(QByteArray::fromPercentEncoding(item.toUtf8())));
    return items;
}

namespace {

bool hasMethod(const HttpRouteNode::Handlers *handlers, int method)
{
    return handlers && handlers->count(method) > 0;
}

} // namespace

// Each level tries the fixed segment first, then a one-item parameter, then a rest parameter. A
// branch counts only if its handlers include the method; otherwise the parameters added under it
// are removed and the next kind is tried. Example: "/files/a/b" against "/files/{p}..." gives the
// parameter "a/b".
const HttpRouteNode::Handlers *HttpRouteNode::match(int index, const HttpRouteTree &tree, int method,
                                                    const QStringList &items, QStringList &parameters)
{
    const bool last = index == items.size() - 1;
    // Request items are lower-cased only for the fixed lookup; parameter values keep their case.
    const auto fixed = tree.find(HttpRouteSegment::fixed(items[index].toLower()));
    if (fixed != tree.end()) {
        const HttpRouteNode &node = *fixed->second;
        const int kept = parameters.size();
        const Handlers *found = last ? &node.handlers : match(index + 1, node.children, method, items, parameters);
        if (hasMethod(found, method))
            return found;
        while (parameters.size() > kept)
            parameters.removeLast();
    }
    // Parameter names are not part of the key, so this finds the single parameter node at this
    // level whatever name it was declared with.
    const auto parameter = tree.find(HttpRouteSegment::parameter(false));
    if (parameter != tree.end()) {
        const HttpRouteNode &node = *parameter->second;
        const int kept = parameters.size();
        parameters.append(items[index]);
        const Handlers *found = last ? &node.handlers : match(index + 1, node.children, method, items, parameters);
        if (hasMethod(found, method))
            return found;
        while (parameters.size() > kept)
            parameters.removeLast();
    }
    const auto rest = tree.find(HttpRouteSegment::parameter(true));
    if (rest == tree.end())
        return nullptr;
    parameters.append(items.mid(index).join(QLatin1Char('/')));
    // The rest node is returned without checking the method; dispatch makes that check.
    return &rest->second->handlers;
}

bool HttpRouteNode::dispatch(const HttpRouteTree &tree, const QString &path, HttpRequestParser &request,
                             HttpResponse &response)
{
    const QStringList items = splitRequestPath(path);
    // "/" and an empty path leave no items and match nothing.
    if (items.isEmpty())
        return false;
    QStringList parameters;
    const Handlers *handlers = match(0, tree, request.method(), items, parameters);
    if (!handlers)
        return false;
    const auto handler = handlers->find(request.method());
    if (handler == handlers->end())
        return false;
    handler->second->handle(request, response, parameters);
    return true;
}

void HttpRouteNode::clear(HttpRouteTree &tree)
{
    tree.clear();
}

} // namespace Nimbra
