#pragma once

#include "ObjectCache/CacheableDataRef.h"
#include "ObjectCache/ObjectCache.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// An object that records its own destruction, to see what the cache evicts.
class TrackedObject : public Tessal::CacheableObject
{
public:
    TrackedObject(QString name, std::shared_ptr<QStringList> destroyed)
        : m_name(std::move(name)), m_destroyed(std::move(destroyed))
    {
    }
    ~TrackedObject() override { m_destroyed->append(m_name); }

private:
    QString m_name;
    std::shared_ptr<QStringList> m_destroyed;
};

// A fresh cache whose pool 0 has byte limits chosen by each test.
class CacheFixture : public ::testing::Test
{
protected:
    static constexpr qint64 MB = 1000000;

    void SetUp() override
    {
        Tessal::ObjectCache::destroy();
        cache = Tessal::ObjectCache::initialize(Tessal::CacheMemoryLimits(0, 0, Tessal::CacheMemoryLimits::Units));
        cache->setLimits(0, 100 * MB, 200 * MB);
    }
    void TearDown() override { Tessal::ObjectCache::destroy(); }

    // Loads an entry the way callers do: claim, reserve, store, end the load.
    Tessal::CacheableDataRef load(const QString &name, qint64 bytes, int pool = 0)
    {
        Tessal::ObjectCacheEntry *entry = cache->insert(Tessal::ObjectCacheKey(name, pool), this);
        if (!entry)
            return {};
        auto reference = Tessal::CacheableDataRef::adopt(entry);
        if (!cache->reserve(pool, bytes)) {
            cache->endLoad(entry);
            return {};
        }
        entry->setObject(std::make_unique<TrackedObject>(name, destroyed), bytes);
        cache->endLoad(entry);
        return reference;
    }

    bool isCached(const QString &name, int pool = 0)
    {
        return Tessal::CacheableDataRef::adopt(cache->find(Tessal::ObjectCacheKey(name, pool))).object() != nullptr;
    }

    Tessal::ObjectCache *cache = nullptr;
    std::shared_ptr<QStringList> destroyed = std::make_shared<QStringList>();
};
