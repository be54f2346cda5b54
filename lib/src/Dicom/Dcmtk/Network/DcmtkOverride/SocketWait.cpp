/*
 * Builds socket waits that a MethodController's stop can cut short. pollInSlices polls in short
 * slices while a controller is given, checking the stop flag and the overall deadline between
 * slices. The read and write waits build on it and check the flag before and after polling.
 */
#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketWait.h"

#include "Threading/MethodController.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>

namespace DcmtkOverride {

int pollInSlices(int socket, short events, int timeoutMs, int sliceMs, const Tessal::MethodController *controller)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        // Without a controller there is no flag to check, so one poll covers the whole timeout.
        // With a controller and a 250 ms timeout, the polls last 100, 100, then 50 ms, the time
        // left.
        int wait = controller ? sliceMs : timeoutMs;
        // With a negative timeout no deadline applies, so without a controller wait stays negative
        // and poll blocks until an event.
        if (timeoutMs >= 0) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            const int left = std::max<int>(0, timeoutMs - static_cast<int>(elapsed));
            wait = wait < 0 ? left : std::min(wait, left);
        }
        pollfd descriptor{socket, events, 0};
        const int result = poll(&descriptor, 1, wait);
        // A poll that a signal interrupts is redone, and the deadline still counts from start.
        if (result < 0 && errno == EINTR)
            continue;
        if (result != 0)
            return result;
        if (Tessal::MethodController::isStopped(controller))
            return 0;
        if (timeoutMs >= 0 && Clock::now() - start >= std::chrono::milliseconds(timeoutMs))
            return 0;
    }
}

SocketWaitResult waitForReadable(int socket, int timeoutMs, const Tessal::MethodController *controller)
{
    if (Tessal::MethodController::isStopped(controller))
        return SocketWaitResult::Stopped;
    const int result = pollInSlices(socket, POLLIN, timeoutMs, stopCheckMs, controller);
    if (Tessal::MethodController::isStopped(controller))
        return SocketWaitResult::Stopped;
    // Errors and hang-ups count as readable: the read then reports them.
    return result != 0 ? SocketWaitResult::Readable : SocketWaitResult::TimedOut;
}

bool waitForWritable(int socket, const Tessal::MethodController *controller)
{
    if (Tessal::MethodController::isStopped(controller))
        return false;
    // Passing -1 as the timeout means only an event or a stop ends this wait.
    const int result = pollInSlices(socket, POLLOUT, -1, stopCheckMs, controller);
    // Errors and hang-ups count as writable: the send then reports them.
    return result != 0 && !Tessal::MethodController::isStopped(controller);
}

} // namespace DcmtkOverride
