#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace Tessal {

// Carries the stop request, progress reports and failure reasons of one long
// operation. The operation polls the stop flag at safe points; any thread may
// stop or resume it and listen to its signals. The static helpers accept a
// null controller so operations can run without one.
class MethodController : public QObject
{
    Q_OBJECT

public:
    explicit MethodController(QObject *parent = nullptr);
    ~MethodController() override;

    bool stopFlag() const;

    static bool isStopped(const MethodController *controller);

    // These return whether the operation should go on: true for a null
    // controller, false (and nothing emitted) when it was stopped.
    static bool notifyTotalCount(MethodController *controller, int totalCount, const QString &msg);
    static bool notifyCurrentStep(MethodController *controller, int currentStep);
    static bool notifyProgressMessage(MethodController *controller, const QString &msg);

    void notifyTotalCount(int totalCount, const QString &msg);
    void notifyCurrentStep(int currentStep);
    void notifyProgressMessage(const QString &msg);

    void setStepOffset(int offset);

    void fail(const QString &msg);
    static void fail(MethodController *controller, const QString &msg);

    QStringList messages() const;
    QString lastMessage() const;
    static QString lastMessage(const MethodController *controller);
    void clearMessages();

signals:
    void reportTotalCount(int totalCount, const QString &msg);
    void reportCurrentStep(int currentStep);
    void reportProgressMessage(const QString &msg);
    void stopped();
    void resumed();
    void failed(const QString &msg);

public slots:
    void stopMethod();
    void resumeMethod();

private:
    std::atomic<bool> m_stopFlag{false};
    std::atomic<int> m_stepOffset{0};
    // Failures are normally reported by the operation's thread, but owners
    // read them from theirs.
    mutable std::mutex m_messagesMutex;
    QStringList m_messages;
};

} // namespace Tessal
