#pragma once

#include <QtGlobal>

#include <memory>

namespace Tessal::Imaging {

// Caller-owned aligned memory that repeated transforms reuse for their
// intermediate planes. Not locked: one operation at a time.
struct ScratchBuffer
{
    quint64 capacity = 0;
    void *block = nullptr;
    std::shared_ptr<void> owner;

    // At least size bytes at the alignment (a power of two), contents
    // undefined; the kept block when it is large enough, else a new one that
    // replaces it. Null when memory is exhausted or without a record (callers
    // that keep none use a local one).
    static void *acquire(ScratchBuffer *scratch, quint64 size, int alignment);
};

} // namespace Tessal::Imaging
