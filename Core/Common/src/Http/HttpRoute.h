#pragma once

#include "Http/DefaultHttpRequestHandler.h"
#include "Http/HttpRouteNode.h"
#include "Http/HttpRouteSegment.h"
#include "Http/HttpTypes.h"

#include <QString>
#include <QVector>

namespace Nimbra {

// Registers handler functions for one path pattern, such as
// "/render/{type}/render/{id}" or "/dataContext/upload/pixdata?uid&data=".
class HttpRoute
{
public:
    HttpRoute(HttpRouteTree *tree, const QString &pattern);

    bool parsePattern(const QString &pattern);

    template <typename Fn>
    HttpRoute &add(int method, Fn fn, bool overrideMaxBody = false, qint64 maxBody = -1)
    {
        if (m_segments.isEmpty())
            return *this;
        const int expected = HttpHandlerFactory<Fn>::parameterCount();
        HttpRouteNode *node = nodeFor(method, expected);
        if (node)
            node->handlers[method] =
                HttpHandlerFactory<Fn>::create(fn, m_queryItems, overrideMaxBody ? maxBody : m_maxBodySize);
        return *this;
    }

    // Registers a function whose handler keeps the name of the API request
    // the route serves, for the arguments that check permissions by it.
    template <typename Fn>
    HttpRoute &addNamed(int method, Fn fn, const QString &requestName)
    {
        if (m_segments.isEmpty())
            return *this;
        HttpRouteNode *node = nodeFor(method, HttpHandlerFactory<Fn>::parameterCount());
        if (node)
            node->handlers[method] = HttpHandlerFactory<Fn>::create(fn, m_queryItems, m_maxBodySize, requestName);
        return *this;
    }

    // Registers a handler object made elsewhere that takes the given number
    // of route parameters.
    HttpRoute &addHandler(int method, std::unique_ptr<HttpRequestHandler> handler, int parameterCount);

    // "/" and each segment in lower case; the query part is left out.
    QString path() const;

    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    qint64 maxBodySize() const { return m_maxBodySize; }
    const QVector<HttpRouteSegment> &segments() const { return m_segments; }
    const QVector<HttpRouteQueryItem> &queryItems() const { return m_queryItems; }
    int parameterCount() const { return m_parameterCount; }

private:
    // The node that takes the handler, or null (logged) when the function's
    // parameter count differs or the method already has a handler there.
    HttpRouteNode *nodeFor(int method, int functionParameterCount);

    HttpRouteTree *m_tree = nullptr;
    QVector<HttpRouteSegment> m_segments;
    QVector<HttpRouteQueryItem> m_queryItems;
    int m_parameterCount = 0;
    qint64 m_maxBodySize = -1;
};

} // namespace Nimbra
