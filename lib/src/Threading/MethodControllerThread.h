#pragma once

#include "Threading/MethodController.h"

#include <QThread>

namespace Tessal {

// A thread with a method controller of its own. The controller lives with
// the thread object in the creating thread, so progress and failures reported
// from run() reach listeners of the thread object in that thread.
class MethodControllerThread : public QThread
{
    Q_OBJECT

public:
    explicit MethodControllerThread(QObject *parent = nullptr);
    ~MethodControllerThread() override;

    bool isStopped() const;
    QString lastMessage() const;
    MethodController *methodController();
    const MethodController *methodController() const;

signals:
    void reportTotalCount(int totalCount, const QString &msg);
    void reportCurrentStep(int currentStep);
    void reportProgressMessage(const QString &msg);
    void failed(const QString &msg);

public slots:
    // Only raises the stop flag; run() notices it at its next poll.
    virtual void stop();

private:
    MethodController m_controller;
};

} // namespace Tessal
