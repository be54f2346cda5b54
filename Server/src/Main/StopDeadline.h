#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Nimbra {

// Bounds the orderly stop: unless it is destroyed within the limit, the
// action runs on a thread of its own. Whatever a request or job still holds
// then, the process ends: the receipt and placement journals leave an
// interrupted store to the next start.
class StopDeadline
{
public:
    using Action = std::function<void()>;

    StopDeadline(std::chrono::milliseconds limit, Action action);
    ~StopDeadline();

    StopDeadline(const StopDeadline &) = delete;
    StopDeadline &operator=(const StopDeadline &) = delete;

    // Logs a failure and ends the process at once with exit code 1.
    static void endProcess(std::chrono::milliseconds limit);

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace Nimbra
