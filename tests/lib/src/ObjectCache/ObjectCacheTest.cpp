/*
 * Tests ObjectCache directly. Its lifecycle is a single instance with limits that are logged once.
 * It also has per-pool reservations bounded by soft and hard limits, and LRU eviction of idle
 * entries. Loads work as follows: insert claims a key for one filler, later callers wait, and
 * endLoad either publishes the object or leaves the entry empty. Waiters give up only on fills
 * that report no progress within a stall limit. Several tests call SetUp again inside a loop to
 * get a fresh cache per case.
 */
#include "ObjectCache/ObjectCache.h"

#include "CacheFixture.h"
#include "RecordingLog.h"
#include "ObjectCache/CacheAccess.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Tessal;

namespace {

constexpr qint64 GiB = 1073741824LL;

// Waits until the entry has the given number of waiters; bounded so that a
// broken cache fails the test instead of hanging it.
bool waitForWaiters(ObjectCache *cache, ObjectCacheEntry *entry, int waiters)
{
    // waiterCount is read under the cache mutex. The lock is dropped between 1 ms sleeps so the
    // waiting thread can take it and register itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(cache->mutex());
            if (entry->waiterCount() == waiters)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

TEST(ObjectCacheLifecycle, InitializeLogsTheLimitsOnceAndKeepsThem)
{
    ObjectCache::destroy();
    TestSupport::LogRecorder log;
    // The second initialize neither replaces the instance nor its limits. Only the first call logs
    // its two debug lines.
    ObjectCache *first = ObjectCache::initialize(CacheMemoryLimits::fromTotalMemory(16 * GiB));
    ObjectCache *second = ObjectCache::initialize(CacheMemoryLimits(1000, 2000, CacheMemoryLimits::Units));
    EXPECT_EQ(first, second);
    EXPECT_EQ(ObjectCache::instance(), first);
    EXPECT_EQ(first->softLimit(0), 14 * GiB);
    EXPECT_EQ(first->hardLimit(0), 16 * GiB);
    EXPECT_EQ(log.messages(Tessal::Log::Debug), (QStringList{QStringLiteral("Initializing objects cache..."),
                                         QStringLiteral("Objects cache limits(soft/hard): 14/16 GiB")}));
    ObjectCache::destroy();
    EXPECT_EQ(ObjectCache::instance(), nullptr);

    // After destroy a new initialize logs again, so its limits line is the fourth debug message
    // (index 3). A -1 total gives 488 soft units, shown as 0.488 GiB, and 0 hard.
    ObjectCache::initialize(CacheMemoryLimits::fromTotalMemory(-1));
    EXPECT_EQ(log.messages(Tessal::Log::Debug).value(3), QStringLiteral("Objects cache limits(soft/hard): 0.488/0 GiB"));
    ObjectCache::destroy();
}

TEST_F(CacheFixture, PoolsOutOfRangeOrWithoutLimitsRefuseEverything)
{
    // Setting limits on pool 3 grows the pool count to 4. Pools 1 and 2 stay without limits (soft
    // -1) and refuse even a zero-byte reservation.
    cache->setPoolLimits(3, 10 * MB, 20 * MB);
    EXPECT_EQ(cache->poolCount(), 4);
    EXPECT_EQ(cache->softLimit(1), -1);
    EXPECT_FALSE(cache->reserve(1, 0));
    EXPECT_FALSE(cache->reserve(2, 1));
    EXPECT_TRUE(cache->reserve(3, 10 * MB));

    // Pool 4 is out of range, as is -1. insert returns null, setLimits fails, and the limit
    // getters report 0.
    EXPECT_EQ(cache->insert(ObjectCacheKey(QStringLiteral("x"), 4), this), nullptr);
    EXPECT_EQ(cache->insert(ObjectCacheKey(QStringLiteral("x"), -1), this), nullptr);
    EXPECT_FALSE(cache->setLimits(4, 1, 1));
    EXPECT_EQ(cache->softLimit(4), 0);
    EXPECT_EQ(cache->limits(4).hard(), 0);
}

TEST_F(CacheFixture, ReservationsUseTheHardLimitOnlyWhenNothingIsIdle)
{
    EXPECT_TRUE(cache->reserve(0, 0));
    // Nothing is idle, so requests above the 100 MB soft limit are measured against the 200 MB
    // hard limit. 150 + 50 reaches exactly 200 and passes, while one more byte fails.
    EXPECT_TRUE(cache->reserve(0, 150 * MB));
    EXPECT_TRUE(cache->reserve(0, 50 * MB));
    EXPECT_FALSE(cache->reserve(0, 1));
    EXPECT_EQ(cache->usedBytes(0), 200 * MB);
    // Releasing more than is in use clamps the count at 0 instead of going negative.
    cache->releaseBytes(0, 500 * MB);
    EXPECT_EQ(cache->usedBytes(0), 0);
}

TEST_F(CacheFixture, EvictsTheLeastRecentlyIdleEntriesUntilTheReservationFits)
{
    struct Case { qint64 reservation; QStringList evicted; bool stillCached; };
    const Case cases[] = {
        {10 * MB, {QStringLiteral("ten")}, true},
        {15 * MB, {QStringLiteral("ten"), QStringLiteral("twenty")}, false},
    };
    for (const Case &c : cases) {
        // SetUp destroys the previous cache, which appends its objects to the shared list, so the
        // list is cleared afterwards.
        SetUp();
        destroyed->clear();
        load(QStringLiteral("ten"), 10 * MB);
        load(QStringLiteral("twenty"), 20 * MB);
        // 10 + 20 + 70 = 100 MB. Reserving 10 more evicts "ten", the oldest idle entry, to land
        // back at 100. Reserving 15 leaves 105 after that, still above soft, so "twenty" goes as
        // well.
        ASSERT_TRUE(cache->reserve(0, 70 * MB)); // used now at the soft limit
        EXPECT_TRUE(cache->reserve(0, c.reservation));
        EXPECT_EQ(*destroyed, c.evicted);
        // isCached touches the entry it finds, which moves it to the newest end of the idle list.
        EXPECT_EQ(isCached(QStringLiteral("twenty")), c.stillCached);
        EXPECT_FALSE(isCached(QStringLiteral("ten")));
    }
}

TEST_F(CacheFixture, UsingAnEntryMovesItToTheNewEndOfTheIdleList)
{
    load(QStringLiteral("a"), 10 * MB);
    load(QStringLiteral("b"), 10 * MB);
    EXPECT_TRUE(isCached(QStringLiteral("a"))); // a becomes the newest idle entry
    // evict(0, 1) frees whole entries, oldest idle first, until at least 1 byte is freed. It
    // returns the bytes freed.
    EXPECT_EQ(cache->evict(0, 1), 10 * MB);
    EXPECT_EQ(*destroyed, QStringList{QStringLiteral("b")});
}

TEST_F(CacheFixture, EntriesInUseAreNeverEvicted)
{
    CacheableDataRef held = load(QStringLiteral("held"), 90 * MB);
    load(QStringLiteral("idle"), 10 * MB);
    // Used is 100 MB and 150 more would be 250 MB. Evicting the 10 MB idle entry still leaves 240,
    // above the 200 MB hard limit, so the reservation fails but the eviction is not undone.
    EXPECT_FALSE(cache->reserve(0, 150 * MB));
    EXPECT_EQ(*destroyed, QStringList{QStringLiteral("idle")}); // evictions before a failure stay
    EXPECT_EQ(cache->evict(0, 1000 * MB), 0);
    EXPECT_NE(held.object(), nullptr);
    EXPECT_TRUE(isCached(QStringLiteral("held")));
}

TEST_F(CacheFixture, LoweringTheSoftLimitEvictsTheExcess)
{
    load(QStringLiteral("a"), 30 * MB);
    load(QStringLiteral("b"), 30 * MB);
    // 60 MB is above the new 40 MB soft limit. Dropping the oldest idle entry "a" brings it to 30.
    EXPECT_TRUE(cache->setLimits(0, 40 * MB, 200 * MB));
    EXPECT_EQ(*destroyed, QStringList{QStringLiteral("a")});
    EXPECT_EQ(cache->usedBytes(0), 30 * MB);
}

TEST_F(CacheFixture, AllocateEvictsUntilTheAllocatorSucceedsAndGivesBackOnFailure)
{
    load(QStringLiteral("a"), 10 * MB);
    load(QStringLiteral("b"), 10 * MB);
    int calls = 0;
    char buffer[1];
    // The allocator returns null on its first two calls. Between calls the cache evicts idle
    // entries oldest first, and the third call succeeds once both are gone. Only the 5 MB
    // allocation remains in use.
    void *memory = cache->allocate(0, 5 * MB, [&](qint64) -> void * { return ++calls < 3 ? nullptr : buffer; });
    EXPECT_EQ(memory, buffer);
    EXPECT_EQ(*destroyed, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(cache->usedBytes(0), 5 * MB);

    // When the allocator never succeeds and nothing is left to evict, allocate returns null and
    // gives its reservation back.
    EXPECT_EQ(cache->allocate(0, 5 * MB, [](qint64) -> void * { return nullptr; }), nullptr);
    EXPECT_EQ(cache->usedBytes(0), 5 * MB);
}

TEST_F(CacheFixture, FindNeitherWaitsForNorReturnsAnEntryBeingLoaded)
{
    ObjectCacheEntry *entry = cache->insert(ObjectCacheKey(QStringLiteral("k"), 0), this);
    ASSERT_NE(entry, nullptr);
    std::atomic<bool> found{true};
    // If find waited for the load, this join would hang, because endLoad only runs after it.
    std::thread finder([&] { found = cache->find(ObjectCacheKey(QStringLiteral("k"), 0)) != nullptr; });
    finder.join();
    EXPECT_FALSE(found);
    cache->endLoad(entry);
    // adopt takes over the reference that insert handed out, so the release drops it.
    CacheableDataRef::adopt(entry).release();
}

TEST_F(CacheFixture, AFailedLoadLeavesNothingBehind)
{
    const ObjectCacheKey key(QStringLiteral("k"), 0);
    ObjectCacheEntry *entry = cache->insert(key, this);
    // Ending the load with no object, then dropping the last reference, removes the entry. The
    // next insert makes its caller the loader again.
    cache->endLoad(entry);
    CacheableDataRef::adopt(entry).release();
    EXPECT_EQ(cache->find(key), nullptr);
    ObjectCacheEntry *again = cache->insert(key, this);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->object(), nullptr); // the caller is the loader once more
    cache->endLoad(again);
    CacheableDataRef::adopt(again).release();
}

// A second filler waits for the first, then shares its object, or fills the
// entry itself when the first fill ended empty (an abandoned load).
TEST_F(CacheFixture, ASecondFillerWaitsAndSharesOrTakesOverAnEmptyFill)
{
    for (const bool loaderStores : {true, false}) {
        SetUp();
        const ObjectCacheKey key(QStringLiteral("shared"), 0);
        ObjectCacheEntry *entry = cache->insert(key, this);
        ASSERT_NE(entry, nullptr);
        CacheableDataRef loaderReference = CacheableDataRef::adopt(entry);

        CacheableDataRef waiterReference;
        // The waiter uses its own owner pointer, so the cache sees a second filler even though it
        // shares the key. waitForWaiters makes sure it is blocked before the load ends.
        std::thread waiter([&] { waiterReference = CacheableDataRef::adopt(cache->insert(key, &waiterReference)); });
        ASSERT_TRUE(waitForWaiters(cache, entry, 1));

        if (loaderStores)
            entry->setObject(std::make_unique<TrackedObject>(QStringLiteral("shared"), destroyed), 1);
        cache->endLoad(entry);
        loaderReference.release();
        waiter.join();

        ASSERT_EQ(waiterReference.entry(), entry);
        EXPECT_EQ(waiterReference.object() != nullptr, loaderStores);
        if (!loaderStores) {
            // The waiter is the filler now: a third caller waits for it.
            bool stalled = false;
            // The taken-over fill reports no progress, so a third caller with a 20 ms stall limit
            // gives up, returns null and sets stalled.
            EXPECT_EQ(cache->insert(key, this, std::chrono::milliseconds(20), &stalled), nullptr);
            EXPECT_TRUE(stalled);
            entry->setObject(std::make_unique<TrackedObject>(QStringLiteral("taken over"), destroyed), 1);
            cache->endLoad(entry);
        }
        waiterReference.release();
        EXPECT_TRUE(isCached(QStringLiteral("shared")));
    }
}

// Fill ownership belongs to the filler, not to a thread: two fillers on one
// thread do not pass for one, and a waiter gives up only on a fill that
// shows no progress for the stall limit.
TEST_F(CacheFixture, AWaiterGivesUpOnlyOnAStalledFill)
{
    const ObjectCacheKey key(QStringLiteral("volume#v"), 0);
    const char first = 0;
    const char second = 0;
    // first and second are distinct addresses used only as owner identities. Both fillers run on
    // this thread, so ownership cannot be tied to a thread.
    ObjectCacheEntry *entry = cache->insert(key, &first);
    ASSERT_NE(entry, nullptr);

    bool stalled = false;
    EXPECT_EQ(cache->insert(key, &second, std::chrono::milliseconds(50), &stalled), nullptr);
    EXPECT_TRUE(stalled);
    // The stall is already older than the limit: the next caller does not wait.
    const auto before = std::chrono::steady_clock::now();
    // The fill has already been silent longer than 50 ms, so this call returns promptly instead of
    // waiting a further limit. The 5 s bound only catches a hang. useCount 1 shows the refused
    // callers left no references.
    EXPECT_EQ(cache->insert(key, &second, std::chrono::milliseconds(50), &stalled), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(entry->useCount(), 1);

    // A filler that keeps progressing is waited for past the limit.
    std::atomic<bool> progressing{true};
    // About 15 × 40 ms = 600 ms of filling outlasts the 300 ms limit. Each gap between
    // fillProgressed calls is only 40 ms, though, so the waiter never sees a stall.
    std::thread filler([&] {
        for (int i = 0; i < 15; ++i) {
            cache->fillProgressed(entry);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        entry->setObject(std::make_unique<TrackedObject>(QStringLiteral("v"), destroyed), 1);
        progressing = false;
        cache->endLoad(entry);
    });
    // Progress is reported first because the earlier stall would otherwise already exceed the
    // limit.
    cache->fillProgressed(entry);
    CacheableDataRef shared = CacheableDataRef::adopt(cache->insert(key, &second, std::chrono::milliseconds(300), &stalled));
    filler.join();
    EXPECT_FALSE(stalled);
    EXPECT_FALSE(progressing);
    ASSERT_EQ(shared.entry(), entry);
    EXPECT_NE(shared.object(), nullptr);
    // Drops the reference that the first insert returned.
    CacheableDataRef::adopt(entry).release();
}

// Threads racing for the same keys: every key is built exactly once, all
// threads see the built object, and a throwing loader blocks nobody.
TEST_F(CacheFixture, ConcurrentLoadsBuildEachKeyOnce)
{
    constexpr int threadCount = 8;
    constexpr int keyCount = 20;
    // A vector of atomics is sized once here, because atomics cannot be copied or moved during a
    // resize.
    std::vector<std::atomic<int>> builds(keyCount);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int k = 0; k < keyCount; ++k) {
                    // Each thread starts at a different key, so the threads collide on varying
                    // keys in each round.
                    const int key = (k + t) % keyCount;
                    CacheableDataRef reference = CacheAccess::getOrCreateData(
                        ObjectCacheKey(QStringLiteral("key#%1").arg(key), 0), 4,
                        [&builds, key]() -> void * {
                            ++builds[static_cast<std::size_t>(key)];
                            std::this_thread::yield();
                            auto *value = static_cast<int *>(malloc(sizeof(int)));
                            *value = key;
                            return value;
                        },
                        free);
                    if (!reference.data() || *reinterpret_cast<int *>(reference.data()) != key)
                        ++mismatches;
                    // The "broken" key's factory always throws. Each caller must see the
                    // exception, and the failed load must not leave waiters blocked or an entry
                    // cached.
                    try {
                        CacheAccess::getOrCreateObject(ObjectCacheKey(QStringLiteral("broken"), 0), 1,
                                                       []() -> std::unique_ptr<CacheableObject> {
                                                           throw std::runtime_error("no");
                                                       });
                    } catch (const std::runtime_error &) {
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    for (int k = 0; k < keyCount; ++k)
        EXPECT_EQ(builds[static_cast<std::size_t>(k)], 1) << k;
    // 20 keys × 4 bytes each, so only one reservation per key survived.
    EXPECT_EQ(cache->usedBytes(0), keyCount * 4);
    EXPECT_FALSE(isCached(QStringLiteral("broken")));
}
