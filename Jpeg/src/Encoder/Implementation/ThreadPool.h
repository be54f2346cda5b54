#pragma once

#include "Encoder/ThreadPool.h"

namespace Jpeg::Implementation {

// Runs the encoder's jobs on the calling thread's worker pool; nested in a
// pool task everything runs on that one thread.
class ThreadPool : public Jpeg::ThreadPool
{
public:
    int threadCount() override;
    void run(const Job &job, const std::vector<Range> &ranges) override;
};

} // namespace Jpeg::Implementation
