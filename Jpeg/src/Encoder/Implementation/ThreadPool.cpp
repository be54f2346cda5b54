#include "Encoder/Implementation/ThreadPool.h"

#include "Multiprocessing/ThreadPoolManager.h"

#include <algorithm>
#include <atomic>

namespace Jpeg::Implementation {

int ThreadPool::threadCount() { return Tessal::Multiprocessing::ThreadPoolManager::threadCount(); }

void ThreadPool::run(const Job &job, const std::vector<Range> &ranges)
{
    // One task per worker, each taking the next range until none is left:
    // workers that wake early take more ranges than those woken late, and no
    // range waits for the caller to hand it out.
    const int tasks = int(std::min<std::size_t>(std::size_t(std::max(threadCount(), 1)), ranges.size()));
    std::atomic<std::size_t> next {0};
    const auto body = [&job, &ranges, &next](int) {
        for (std::size_t i = next.fetch_add(1); i < ranges.size(); i = next.fetch_add(1))
            job(int(i), ranges[i].first, ranges[i].second);
    };
    Tessal::Multiprocessing::ThreadPoolManager::runIndexed(body, tasks);
}

} // namespace Jpeg::Implementation
