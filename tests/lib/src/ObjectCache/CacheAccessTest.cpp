/*
 * Tests CacheAccess, the layer that finds or builds a cached value for a key, on top of a fresh
 * ObjectCache from CacheFixture. In that cache pool 0 has a 100 MB soft limit and a 200 MB hard
 * limit. The tests check several rules. A hit calls no factory and reserves nothing. A refused
 * reservation or a failing factory leaves no bytes and no entry behind. References count uses, and
 * the last one makes an entry idle or removes an empty one. References that outlive the cache only
 * drop their pointer.
 */
#include "ObjectCache/CacheAccess.h"

#include "CacheFixture.h"

#include <functional>

using namespace Tessal;

namespace {

// The 16 bytes match the size the tests reserve, and free is passed as the matching deleter.
void *makeBuffer()
{
    return malloc(16);
}

} // namespace

TEST_F(CacheFixture, GetOrCreateDataReturnsCachedDataWithoutBuildingOrReserving)
{
    const ObjectCacheKey key(QStringLiteral("image#1"), 0);
    CacheableDataRef first = CacheAccess::getOrCreateData(key, 16, makeBuffer, free);
    ASSERT_NE(first.data(), nullptr);
    EXPECT_EQ(cache->usedBytes(0), 16);

    int calls = 0;
    // On a hit the factory must not run, so a call counter catches any rebuild, and the byte count
    // must stay at 16, with no second reservation.
    CacheableDataRef second = CacheAccess::getOrCreateData(
        key, 16, [&]() -> void * { ++calls; return makeBuffer(); }, free);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(second.data(), first.data());
    EXPECT_EQ(cache->usedBytes(0), 16);
}

TEST_F(CacheFixture, GetOrCreateGivesUpWithoutBuildingWhenThePoolIsFull)
{
    CacheableDataRef held = load(QStringLiteral("held"), 150 * MB);
    int calls = 0;
    // With 150 MB held in use, 60 MB more would reach 210 MB, above the 200 MB hard limit, and
    // nothing is idle to evict. The request fails before the factory is called.
    CacheableDataRef result = CacheAccess::getOrCreateData(
        ObjectCacheKey(QStringLiteral("big"), 0), 60 * MB, [&]() -> void * { ++calls; return makeBuffer(); }, free);
    EXPECT_TRUE(result.isNull());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cache->usedBytes(0), 150 * MB);
    // The empty entry is gone: the next caller becomes its loader.
    CacheableDataRef next = CacheAccess::acquire(ObjectCacheKey(QStringLiteral("big"), 0), this);
    EXPECT_NE(next.entry(), nullptr);
    EXPECT_EQ(next.object(), nullptr);
    CacheAccess::finish(next);
}

TEST_F(CacheFixture, AFactoryThatFailsGivesTheReservationBack)
{
    const ObjectCacheKey key(QStringLiteral("volume#1"), 0);
    // A factory that returns null gives its 50 MB back. An empty std::function throws
    // bad_function_call, which also releases the reservation and removes the entry.
    EXPECT_TRUE(CacheAccess::getOrCreateData(key, 50 * MB, []() -> void * { return nullptr; }, free).isNull());
    EXPECT_EQ(cache->usedBytes(0), 0);
    EXPECT_THROW(CacheAccess::getOrCreateData(key, 50 * MB, CacheAccess::DataFactory(), free), std::bad_function_call);
    EXPECT_EQ(cache->usedBytes(0), 0);
    EXPECT_EQ(cache->find(key), nullptr);
}

TEST_F(CacheFixture, ObjectsOfZeroBytesNeedNoReservation)
{
    // Pool 1 has no byte limits, so any nonzero request fails. A size of 0 skips the reservation
    // and succeeds, while the 1-byte request for wave#2 comes back null.
    cache->setPoolLimits(1, -1, -1); // refuses every reservation
    CacheableDataRef reference = CacheAccess::getOrCreateObject(
        ObjectCacheKey(QStringLiteral("wave#1"), 1), 0,
        [this] { return std::make_unique<TrackedObject>(QStringLiteral("wave"), destroyed); });
    ASSERT_NE(reference.object(), nullptr);
    EXPECT_EQ(reference.entry()->size(), 0);
    // data() is null because TrackedObject is a plain CacheableObject and not raw cached data.
    EXPECT_EQ(reference.data(), nullptr); // not a CacheableData
    EXPECT_TRUE(CacheAccess::getOrCreateObject(ObjectCacheKey(QStringLiteral("wave#2"), 1), 1,
                                               [this] { return std::make_unique<TrackedObject>(QStringLiteral("w2"), destroyed); })
                    .isNull());
}

TEST_F(CacheFixture, TheLastReferenceMakesAnEntryIdle)
{
    CacheableDataRef first = load(QStringLiteral("a"), 10 * MB);
    CacheableDataRef second = first;
    // Copying a null reference must stay null and touch no entry.
    CacheableDataRef null;
    CacheableDataRef nullCopy = null;
    EXPECT_TRUE(nullCopy.isNull());

    // The two copies share one use count. evict frees nothing while one of them remains, and after
    // the last release the 10 MB entry is evicted and its object destroyed.
    first.release();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(second.entry()->useCount(), 1);
    EXPECT_EQ(cache->evict(0, 1), 0); // still in use
    second.release();
    EXPECT_EQ(cache->evict(0, 1), 10 * MB);
    EXPECT_EQ(*destroyed, QStringList{QStringLiteral("a")});
}

TEST_F(CacheFixture, AnEntryWithoutObjectLeavesWithItsLastReference)
{
    const ObjectCacheKey key(QStringLiteral("dropped"), 0);
    CacheableDataRef loader = CacheAccess::acquire(key, this);
    CacheableDataRef copy = loader;
    // Ending a load without storing an object makes the entry invisible to find at once, even
    // while a copy still holds it. After the copy goes, the key is free for a new loader.
    CacheAccess::finish(loader);
    loader.release();
    EXPECT_EQ(cache->find(key), nullptr);
    copy.release();
    CacheableDataRef fresh = CacheAccess::acquire(key, this);
    ASSERT_NE(fresh.entry(), nullptr); // a new claim
    EXPECT_EQ(fresh.object(), nullptr);
    CacheAccess::finish(fresh);
}

TEST_F(CacheFixture, ReferencesOutlivingTheCacheOnlyDropTheirPointer)
{
    CacheableDataRef reference = load(QStringLiteral("a"), 10 * MB);
    // Destroying the cache destroys the held object too. The surviving reference then only nulls
    // itself, and acquire and reserveBytes fail because no cache instance exists.
    ObjectCache::destroy();
    EXPECT_EQ(*destroyed, QStringList{QStringLiteral("a")});
    reference.release();
    EXPECT_TRUE(reference.isNull());
    EXPECT_TRUE(CacheAccess::acquire(ObjectCacheKey(QStringLiteral("a"), 0), this).isNull());
    EXPECT_FALSE(CacheAccess::reserveBytes(0, 1));
}
