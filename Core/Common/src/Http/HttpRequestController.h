#pragma once

#include <QObject>

#include <atomic>

namespace Tessal {
class MethodController;
}

namespace Nimbra {

class HttpRequestProcessor;

// Cancellation handle of the work done for one connection's requests. It is
// canceled once the client disconnects or the connection thread is stopped.
// A null controller pointer means "never canceled".
class HttpRequestController : public QObject
{
    Q_OBJECT

public:
    explicit HttpRequestController(HttpRequestProcessor *processor);
    explicit HttpRequestController(QObject *methodController);
    ~HttpRequestController() override;

    bool isCanceled() const;
    void stop();
    Tessal::MethodController *methodController() const;

    static bool isCanceled(const HttpRequestController *controller);

signals:
    void canceled();

private:
    void bind();

    HttpRequestProcessor *m_processor = nullptr;
    Tessal::MethodController *m_methodController = nullptr;
    std::atomic<bool> m_canceledEmitted{false};
};

} // namespace Nimbra
