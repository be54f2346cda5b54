#pragma once

#include "Http/HttpRequestHandler.h"
#include "Http/HttpRouteSegment.h"
#include "Query/QueryItems.h"

#include <QUrlQuery>
#include <QVector>

namespace Nimbra {

// Checks the body limit and collects the declared query items before the
// bound function is invoked.
class VariadicHttpRequestHandler : public HttpRequestHandler
{
public:
    VariadicHttpRequestHandler(const QVector<HttpRouteQueryItem> &queryItems, qint64 maxBodySize,
                               bool readsWholeBody, const QString &extraValue = QString());

    void handle(HttpRequestParser &request, HttpResponse &response, const QStringList &parameters) override;

protected:
    virtual void invoke(HttpRequestParser &request, HttpResponse &response, const QStringList &parameters) = 0;

    // Given at registration: the name of the API request the route serves.
    const QString &extraValue() const { return m_extraValue; }

private:
    QVector<HttpRouteQueryItem> m_queryItems;
    QString m_extraValue;
    qint64 m_maxBodySize = -1;
    bool m_readsWholeBody = false;
};

} // namespace Nimbra
