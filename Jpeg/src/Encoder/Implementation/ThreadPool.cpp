#include "Encoder/Implementation/ThreadPool.h"

#include "Multiprocessing/ThreadPoolManager.h"

namespace Jpeg::Implementation {

int ThreadPool::threadCount() { return Tessal::Multiprocessing::ThreadPoolManager::threadCount(); }

void ThreadPool::run(const Job &job, const std::vector<Range> &ranges)
{
    const auto body = [&job, &ranges](int index) {
        job(index, ranges[std::size_t(index)].first, ranges[std::size_t(index)].second);
    };
    Tessal::Multiprocessing::ThreadPoolManager::runIndexed(body, int(ranges.size()));
}

} // namespace Jpeg::Implementation
