#pragma once

#include "Http/HttpRequestProcessor.h"

namespace Nimbra {
namespace Control {

// The control role's connection thread.
class RequestProcessor : public HttpRequestProcessor
{
    Q_OBJECT

public:
    RequestProcessor(qint64 connectionNumber, qintptr socketDescriptor, QObject *parent = nullptr);

    // Answers one request; public so that tests and in-process callers can use it directly.
    static void answer(HttpRequestParser &request, HttpResponse &response);

protected:
    void processRequest(HttpRequestParser &request, HttpResponse &response) override;
    bool acceptWebSocket(HttpRequestParser &request) override;
    void onWebSocketConnected(HttpRequestParser &request) override;
};

} // namespace Control
} // namespace Nimbra
