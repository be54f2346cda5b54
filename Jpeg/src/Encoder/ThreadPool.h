#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Jpeg {

// The workers the scan's jobs run on; implemented by the caller.
class ThreadPool
{
public:
    using Job = std::function<void(int jobIndex, std::int64_t firstItem, std::int64_t lastItem)>;
    using Range = std::pair<std::int64_t, std::int64_t>;

    virtual ~ThreadPool() = default;
    // Jobs that may run at once; 0 or less counts as 1.
    virtual int threadCount() = 0;
    // Calls job(i, ranges[i].first, ranges[i].second) for every range, on any
    // threads, and returns after every call returned. There may be more
    // ranges than threads.
    virtual void run(const Job &job, const std::vector<Range> &ranges) = 0;
};

} // namespace Jpeg
