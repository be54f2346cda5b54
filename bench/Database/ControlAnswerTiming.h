#pragma once

// The control role answering one request in process, timed without sockets:
// what the control API benches set beside the database's own client.

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/RequestProcessor.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <chrono>

// Best of `repeats` answers in milliseconds. items: the size of the JSON array
// answered with okStatus, else minus the status.
inline double timeControlAnswer(Nimbra::Http::Method method, const QString &target, const QByteArray &body,
                                const QByteArray &headers, int okStatus, int repeats, int &items)
{
    using Clock = std::chrono::steady_clock;
    double fastest = 1e300;
    for (int i = 0; i < repeats; ++i) {
        Nimbra::HttpRequestParser parser(nullptr, method,
                                         Nimbra::HttpRequestParser::urlFromTarget(target.toUtf8()), body, headers);
        Nimbra::HttpResponse response(0, &parser);
        const Clock::time_point start = Clock::now();
        Nimbra::Control::RequestProcessor::answer(parser, response);
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        items = response.status() == okStatus ? QJsonDocument::fromJson(response.body()).array().size()
                                              : -response.status();
    }
    return fastest;
}
