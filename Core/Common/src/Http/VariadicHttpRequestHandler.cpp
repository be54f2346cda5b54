/*
 * Rejects oversized bodies with a closing 413, then adds one value per declared query item to the
 * path parameters and hands them to the subclass's invoke.
 */
#include "Http/VariadicHttpRequestHandler.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Http/Result.h"

namespace Nimbra {

VariadicHttpRequestHandler::VariadicHttpRequestHandler(const QVector<HttpRouteQueryItem> &queryItems,
                                                       qint64 maxBodySize, bool readsWholeBody,
                                                       const QString &extraValue)
    : m_queryItems(queryItems), m_extraValue(extraValue), m_maxBodySize(maxBodySize), m_readsWholeBody(readsWholeBody)
{
}

void VariadicHttpRequestHandler::handle(HttpRequestParser &request, HttpResponse &response,
                                        const QStringList &parameters)
{
    // A body over the route limit (say 2000 bytes against a limit of 1000) is refused before
    // anything reads it, and so is a whole-body read over the parser's read cap; a negative
    // m_maxBodySize means the route has no limit.
    const qint64 length = request.contentLength();
    // Bodies read whole are capped even on routes without a limit of their own.
    const bool overRouteLimit = m_maxBodySize >= 0 && length > m_maxBodySize;
    const bool overHardCap = m_readsWholeBody && length > HttpRequestParser::maxBodyReadSize();
    if (overRouteLimit || overHardCap) {
        // The unread body would be taken for the next request: the connection ends here.
        response.setReply(HttpReply{413, QByteArray(), Http::plainTextContentTypeLine + "Connection: close\r\n"});
        return;
    }
    // Without declared query items, the path parameters go through unchanged.
    if (m_queryItems.isEmpty()) {
        invoke(request, response, parameters);
        return;
    }
    // Path parameters come first, then query values in declaration order: parameters ["abc"],
    // items a (required) and b (optional, default "1"), and query ?a=x give ["abc","x","1"].
    QStringList values = parameters;
    const QUrlQuery query = request.query();
    for (const HttpRouteQueryItem &item : m_queryItems) {
        bool found = false;
        const QString value = queryItemValue(query, item.name, &found);
        if (found) {
            values.append(value);
        } else if (!item.required) {
            values.append(item.defaultValue);
        } else {
            // The first missing required item ends the request with a bad request result, before
            // invoke runs.
            response.setResult(Result::badRequest(QStringLiteral("query item expected: %1").arg(item.name)));
            return;
        }
    }
    invoke(request, response, values);
}

} // namespace Nimbra
