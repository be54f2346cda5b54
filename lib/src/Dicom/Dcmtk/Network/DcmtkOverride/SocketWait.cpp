#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketWait.h"

#include "Threading/MethodController.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>

namespace DcmtkOverride {

SocketWaitResult waitForReadable(int socket, int timeoutMs, const Tessal::MethodController *controller)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        if (Tessal::MethodController::isStopped(controller))
            return SocketWaitResult::Stopped;
        int wait = controller ? stopCheckMs : timeoutMs;
        if (timeoutMs >= 0) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            const int left = std::max<int>(0, timeoutMs - static_cast<int>(elapsed));
            wait = wait < 0 ? left : std::min(wait, left);
        }
        pollfd descriptor{socket, POLLIN, 0};
        const int result = poll(&descriptor, 1, wait);
        if (result < 0 && errno == EINTR)
            continue;
        if (Tessal::MethodController::isStopped(controller))
            return SocketWaitResult::Stopped;
        // Errors and hang-ups count as readable: the read then reports them.
        if (result != 0)
            return SocketWaitResult::Readable;
        if (timeoutMs >= 0 && Clock::now() - start >= std::chrono::milliseconds(timeoutMs))
            return SocketWaitResult::TimedOut;
    }
}

bool waitForWritable(int socket, const Tessal::MethodController *controller)
{
    for (;;) {
        if (Tessal::MethodController::isStopped(controller))
            return false;
        pollfd descriptor{socket, POLLOUT, 0};
        const int result = poll(&descriptor, 1, controller ? stopCheckMs : -1);
        if (result < 0 && errno == EINTR)
            continue;
        if (Tessal::MethodController::isStopped(controller))
            return false;
        // Errors and hang-ups count as writable: the send then reports them.
        if (result != 0)
            return true;
    }
}

} // namespace DcmtkOverride
