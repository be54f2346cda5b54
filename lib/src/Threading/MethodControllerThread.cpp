/*
 * Pairs a QThread with an owned MethodController. The constructor connects the controller's
 * progress and failure signals straight to the thread's signals of the same names, and the
 * accessors pass through to the controller. The controller's stopped and resumed signals are not
 * forwarded; listeners take them from methodController().
 */
#include "Threading/MethodControllerThread.h"

namespace Tessal {

MethodControllerThread::MethodControllerThread(QObject *parent)
    : QThread(parent)
{
    connect(&m_controller, &MethodController::reportTotalCount, this, &MethodControllerThread::reportTotalCount);
    connect(&m_controller, &MethodController::reportCurrentStep, this, &MethodControllerThread::reportCurrentStep);
    connect(&m_controller, &MethodController::reportProgressMessage, this,
            &MethodControllerThread::reportProgressMessage);
    connect(&m_controller, &MethodController::failed, this, &MethodControllerThread::failed);
}

MethodControllerThread::~MethodControllerThread() = default;

bool MethodControllerThread::isStopped() const
{
    return m_controller.stopFlag();
}

QString MethodControllerThread::lastMessage() const
{
    return m_controller.lastMessage();
}

MethodController *MethodControllerThread::methodController()
{
    return &m_controller;
}

const MethodController *MethodControllerThread::methodController() const
{
    return &m_controller;
}

void MethodControllerThread::stop()
{
    // stopMethod also emits the controller's stopped signal, which reaches only listeners
    // connected to methodController().
    m_controller.stopMethod();
}

} // namespace Tessal
