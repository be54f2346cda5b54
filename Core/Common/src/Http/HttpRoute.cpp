/*
 * Parses a path pattern into lower-cased segments and declared query items, then registers
 * handlers for it in a shared route tree. parsePattern fills the segments, query items and
 * parameter count. add, addNamed and addHandler all go through nodeFor, which checks the handler's
 * parameter count and creates tree nodes along the path. A pattern that fails to parse leaves no
 * segments, and every registration on it is ignored.
 */
#include "Http/HttpRoute.h"

#include "Log/Log.h"

namespace Nimbra {

HttpRoute::HttpRoute(HttpRouteTree *tree, const QString &pattern) : m_tree(tree)
{
    parsePattern(pattern);
}

bool HttpRoute::parsePattern(const QString &pattern)
{
    // Members are cleared first and filled only at the end, so a rejected pattern leaves the route
    // empty.
    m_segments.clear();
    m_queryItems.clear();
    m_parameterCount = 0;

    const QStringList parts = pattern.split(QLatin1Char('?'), Qt::SkipEmptyParts);
    if (parts.size() > 2) {
        Tessal::Log::error(QStringLiteral("invalid request pattern format (more tan one query): %1").arg(pattern));
        return false;
    }
    if (parts.isEmpty()) {
        Tessal::Log::error(QStringLiteral("empty request pattern: %1").arg(pattern));
        return false;
    }
    const QStringList items = parts[0].split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (items.isEmpty()) {
        Tessal::Log::error(QStringLiteral("empty on invalid request path pattern: %1").arg(pattern));
        return false;
    }
    QVector<HttpRouteSegment> segments;
    int parameterCount = 0;
    for (int i = 0; i < items.size(); ++i) {
        // Segments are lower-cased to match the lower-cased lookup of fixed request items.
        const QString item = items[i].toLower();
        if (item.startsWith(QLatin1Char('{'))) {
            // "{name}..." marks a rest parameter that takes every remaining request item.
            const bool rest = item.endsWith(QLatin1String("}..."));
            if (!rest && !item.endsWith(QLatin1Char('}'))) {
                Tessal::Log::error(QStringLiteral("pattern: %1, invalid request item %2 param format %3")
                                       .arg(pattern).arg(i).arg(item));
                return false;
            }
            segments.append(HttpRouteSegment{item, true, rest});
            ++parameterCount;
        } else {
            segments.append(HttpRouteSegment::fixed(item));
        }
    }
    QVector<HttpRouteQueryItem> queryItems;
    if (parts.size() == 2) {
        for (const QString &item : parts[1].split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            // Example: "uid" gives one piece and a required item. "data=" gives two pieces and an
            // optional item with an empty default. "a=b=c" gives three pieces and is treated as
            // required with no default.
            const QStringList pieces = item.split(QLatin1Char('='));
            if (pieces[0].isEmpty()) {
                Tessal::Log::warning(QStringLiteral("empty item #%1 in query: %2").arg(item, parts[1]));
                continue;
            }
            HttpRouteQueryItem query;
            query.name = pieces[0];
            query.required = pieces.size() != 2;
            if (pieces.size() == 2)
                query.defaultValue = pieces[1];
            queryItems.append(query);
            // Query items count as handler parameters along with path parameters, so "/x/{id}?uid"
            // needs a two-parameter function.
            ++parameterCount;
        }
    }
    m_segments = segments;
    m_queryItems = queryItems;
    m_parameterCount = parameterCount;
    return true;
}

QString HttpRoute::path() const
{
    QString text;
    for (const HttpRouteSegment &segment : m_segments)
        text += QLatin1Char('/') + segment.text;
    return text;
}

HttpRoute &HttpRoute::addHandler(int method, std::unique_ptr<HttpRequestHandler> handler, int parameterCount)
{
    if (m_segments.isEmpty())
        return *this;
    if (HttpRouteNode *node = nodeFor(method, parameterCount))
        node->handlers[method] = std::move(handler);
    return *this;
}

// Example: "/render/{type}/render/{id}" needs a function with two parameters. The walk creates or
// reuses "render", a parameter node, "render" and another parameter node, and the handler goes on
// the last of these.
HttpRouteNode *HttpRoute::nodeFor(int method, int functionParameterCount)
{
    // This is checked before the walk, so a mismatch adds no nodes to the tree.
    if (functionParameterCount != m_parameterCount) {
        Tessal::Log::error(QStringLiteral("%1 %2: invalid handler function param count: %3 instead of %4")
                               .arg(QString::fromLatin1(Http::methodName(method)), path())
                               .arg(functionParameterCount)
                               .arg(m_parameterCount));
        return nullptr;
    }
    HttpRouteTree *level = m_tree;
    HttpRouteNode *node = nullptr;
    for (const HttpRouteSegment &segment : qAsConst(m_segments)) {
        std::unique_ptr<HttpRouteNode> &slot = (*level)[segment];
        if (!slot)
            slot = std::make_unique<HttpRouteNode>();
        node = slot.get();
        level = &node->children;
    }
    // The nodes are already created at this point; a duplicate only refuses the second handler.
    if (node->handlers.count(method) > 0) {
        Tessal::Log::error(QStringLiteral("duplicate handler for %1 %2")
                               .arg(QString::fromLatin1(Http::methodName(method)), path()));
        return nullptr;
    }
    return node;
}

} // namespace Nimbra
