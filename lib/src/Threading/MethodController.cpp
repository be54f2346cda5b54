/*
 * Implements MethodController: an atomic stop flag that operations poll and that stopMethod and
 * resumeMethod flip. Progress is forwarded as Qt signals, with each step shifted by an atomic step
 * offset. A mutex-guarded list of failure messages can be read from any thread. The static
 * overloads turn a null controller into "go on" and a stopped one into "stop" without emitting.
 */
#include "Threading/MethodController.h"

namespace Tessal {

MethodController::MethodController(QObject *parent)
    : QObject(parent)
{
}

MethodController::~MethodController() = default;

bool MethodController::stopFlag() const
{
    return m_stopFlag.load();
}

bool MethodController::isStopped(const MethodController *controller)
{
    return controller && controller->stopFlag();
}

bool MethodController::notifyTotalCount(MethodController *controller, int totalCount, const QString &msg)
{
    if (!controller)
        return true;
    // A stopped operation gets false here before anything is emitted, so callers can leave their
    // loop on the return value alone.
    if (controller->stopFlag())
        return false;
    controller->notifyTotalCount(totalCount, msg);
    return true;
}

bool MethodController::notifyCurrentStep(MethodController *controller, int currentStep)
{
    if (!controller)
        return true;
    if (controller->stopFlag())
        return false;
    controller->notifyCurrentStep(currentStep);
    return true;
}

bool MethodController::notifyProgressMessage(MethodController *controller, const QString &msg)
{
    if (!controller)
        return true;
    if (controller->stopFlag())
        return false;
    controller->notifyProgressMessage(msg);
    return true;
}

void MethodController::notifyTotalCount(int totalCount, const QString &msg)
{
    emit reportTotalCount(totalCount, msg);
}

void MethodController::notifyCurrentStep(int currentStep)
{
    // The offset lets several operations report on one scale: with an offset of 100, step 5 is
    // reported as 105.
    emit reportCurrentStep(currentStep + m_stepOffset.load());
}

void MethodController::notifyProgressMessage(const QString &msg)
{
    emit reportProgressMessage(msg);
}

void MethodController::setStepOffset(int offset)
{
    m_stepOffset.store(offset);
}

void MethodController::fail(const QString &msg)
{
    {
        // The message is stored under the lock but the signal is emitted after the lock is
        // released, so a directly connected slot can call messages() or lastMessage() without
        // deadlocking on the non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_messagesMutex);
        m_messages.append(msg);
    }
    emit failed(msg);
}

void MethodController::fail(MethodController *controller, const QString &msg)
{
    if (controller)
        controller->fail(msg);
}

QStringList MethodController::messages() const
{
    std::lock_guard<std::mutex> lock(m_messagesMutex);
    // Returns a copy made under the lock, so the caller's list is not touched by later failures.
    return m_messages;
}

QString MethodController::lastMessage() const
{
    std::lock_guard<std::mutex> lock(m_messagesMutex);
    return m_messages.isEmpty() ? QString() : m_messages.last();
}

QString MethodController::lastMessage(const MethodController *controller)
{
    return controller ? controller->lastMessage() : QString();
}

void MethodController::clearMessages()
{
    std::lock_guard<std::mutex> lock(m_messagesMutex);
    m_messages.clear();
}

void MethodController::stopMethod()
{
    // The signal is emitted even when the flag was already set, so stopping twice notifies
    // listeners twice.
    m_stopFlag.exchange(true);
    emit stopped();
}

void MethodController::resumeMethod()
{
    m_stopFlag.exchange(false);
    emit resumed();
}

} // namespace Tessal
