#pragma once

#include <QAbstractEventDispatcher>

namespace Nimbra {

// The dispatcher of worker threads that never run an event loop: timers,
// socket notifiers and posted events are accepted and never served, so such
// threads carry no dispatcher machinery of Qt's.
class ThreadEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit ThreadEventDispatcher(QObject *parent = nullptr);
    ~ThreadEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;
    void flush() override;
};

} // namespace Nimbra
