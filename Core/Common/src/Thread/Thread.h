#pragma once

#include "Threading/MethodControllerThread.h"

namespace Nimbra {

// Base of the server's worker threads. Unless Qt's own dispatcher is switched
// on, each thread gets a dispatcher that serves nothing: these threads never
// run an event loop, so timers, queued calls and socket notifiers created in
// them are never processed.
class Thread : public Tessal::MethodControllerThread
{
    Q_OBJECT

public:
    explicit Thread(QObject *parent = nullptr);
    ~Thread() override;

    // Affects threads created afterwards.
    static void setEventDispatcherEnabled(bool enabled);
    static bool eventDispatcherEnabled();

protected:
    void run() override = 0;
};

} // namespace Nimbra
