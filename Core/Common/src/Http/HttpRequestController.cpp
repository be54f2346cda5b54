/*
 * Ties a request's cancellation to a method controller. The processor constructor also routes the
 * socket's disconnect to stopMethod, and both constructors call bind so that the controller's
 * stopped signal becomes a single canceled emission. With no method controller, isCanceled stays
 * false and stop does nothing.
 */
#include "Http/HttpRequestController.h"

#include "Http/HttpRequestProcessor.h"
#include "Threading/MethodController.h"

#include <QTcpSocket>

namespace Nimbra {

HttpRequestController::HttpRequestController(HttpRequestProcessor *processor)
    : m_processor(processor),
      m_methodController(processor ? processor->methodController() : nullptr)
{
    if (m_processor && m_processor->socket() && m_methodController) {
        // With a direct connection, stopMethod runs on the thread that emits disconnected, without
        // waiting for an event loop.
        connect(m_processor->socket(), &QAbstractSocket::disconnected, m_methodController,
                &Tessal::MethodController::stopMethod, Qt::DirectConnection);
    }
    bind();
}

HttpRequestController::HttpRequestController(QObject *methodController)
    : m_methodController(qobject_cast<Tessal::MethodController *>(methodController))
{
    bind();
}

HttpRequestController::~HttpRequestController() = default;

void HttpRequestController::bind()
{
    if (m_methodController) {
        // A disconnect and a server stop may both stop the controller.
        connect(m_methodController, &Tessal::MethodController::stopped, this, [this] {
            // exchange returns the previous value, so only the first stop emits canceled, even
            // when the stops come from different threads.
            if (!m_canceledEmitted.exchange(true))
                emit canceled();
        }, Qt::DirectConnection);
    }
}

bool HttpRequestController::isCanceled() const
{
    return m_methodController && m_methodController->stopFlag();
}

bool HttpRequestController::isCanceled(const HttpRequestController *controller)
{
    return controller && controller->isCanceled();
}

void HttpRequestController::stop()
{
    if (m_methodController)
        m_methodController->stopMethod();
}

Tessal::MethodController *HttpRequestController::methodController() const
{
    return m_methodController;
}

} // namespace Nimbra
