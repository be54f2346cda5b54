#include "Encoder/RecycledMemory.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace Jpeg {

namespace {

// Set once the store is gone: memory freed while the process ends goes
// straight back. Constant-initialised, so it outlives every other object.
std::atomic<bool> storeClosed {false};

class RecycledBlocks
{
public:
    ~RecycledBlocks()
    {
        storeClosed.store(true);
        for (const Block &b : m_blocks)
            std::free(b.data);
    }

    void *take(std::int64_t bytes, int alignment)
    {
        if (bytes < smallestBytes)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t best = m_blocks.size();
        for (std::size_t i = 0; i < m_blocks.size(); ++i) {
            const Block &b = m_blocks[i];
            if (b.alignment == alignment && b.bytes >= bytes && b.bytes / 4 * 3 <= bytes
                && (best == m_blocks.size() || b.bytes < m_blocks[best].bytes))
                best = i;
        }
        if (best == m_blocks.size())
            return nullptr;
        const Block block = m_blocks[best];
        m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(best));
        m_keptBytes -= block.bytes;
        return block.data;
    }

    // Makes room by freeing the blocks kept longest: the sizes the last
    // frames asked for are the likeliest next.
    bool give(void *p, std::int64_t bytes, int alignment)
    {
        if (bytes < smallestBytes || bytes > keptBytesLimit)
            return false;
        std::vector<void *> evicted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            try {
                std::size_t drop = 0;
                std::int64_t kept = m_keptBytes;
                while (drop < m_blocks.size()
                       && (kept + bytes > keptBytesLimit || m_blocks.size() - drop >= blockLimit)) {
                    kept -= m_blocks[drop].bytes;
                    evicted.push_back(m_blocks[drop++].data);
                }
                m_blocks.push_back({p, bytes, alignment});
                m_blocks.erase(m_blocks.begin(), m_blocks.begin() + std::ptrdiff_t(drop));
                m_keptBytes = kept + bytes;
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        for (void *old : evicted)
            std::free(old);
        return true;
    }

private:
    struct Block
    {
        void *data;
        std::int64_t bytes;
        int alignment;
    };

    // Smaller blocks come from the allocator's own warm memory.
    static constexpr std::int64_t smallestBytes = 16 << 10;
    // A full HD colour frame at high quality takes about 10 MiB.
    static constexpr std::int64_t keptBytesLimit = std::int64_t(32) << 20;
    static constexpr std::size_t blockLimit = 256;

    std::mutex m_mutex;
    std::vector<Block> m_blocks;
    std::int64_t m_keptBytes = 0;
};

RecycledBlocks &recycledBlocks()
{
    static RecycledBlocks blocks;
    return blocks;
}

} // namespace

void *takeRecycledMemory(std::int64_t bytes, int alignment)
{
    return storeClosed.load() ? nullptr : recycledBlocks().take(bytes, alignment);
}

bool recycleMemory(void *p, std::int64_t bytes, int alignment)
{
    return !storeClosed.load() && recycledBlocks().give(p, bytes, alignment);
}

} // namespace Jpeg
