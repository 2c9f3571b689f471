/*
 * Fills ZqLRUCache objects of small capacity until one more Get has to push out the entry that
 * went unused the longest, then checks which keys are left. GetIfPresent serves as the probe, but
 * it counts as a hit or a miss itself, so the expected totals include the probes. Other tests
 * cover a cache without a creation function, a creation function that throws and a capacity of
 * zero.
 */
#include <zqf/io/ZqLRUCache.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zq_lrucache_test {

namespace {

struct Counted {
  explicit Counted(int key) : key(key) {}
  int key;
};

TEST(ZqLRUCacheTest, EvictsTheLeastRecentlyUsed) {
  int created = 0;
  ZqLRUCache<int, std::shared_ptr<Counted>> cache(
      [&](const int& key) {
        ++created;
        return std::make_shared<Counted>(key);
      },
      2);
  // A weak_ptr does not keep the value alive, so its expiry shows that the cache has let go of the
  // evicted entry.
  std::weak_ptr<Counted> first = cache.Get(1);
  cache.Get(2);
  cache.Get(3);
  EXPECT_EQ(created, 3);
  EXPECT_TRUE(first.expired());
  EXPECT_FALSE(cache.GetIfPresent(1));
  EXPECT_EQ(cache.Get(2)->key, 2);  // a hit: 3 becomes the least recently used
  cache.Get(4);
  EXPECT_TRUE(cache.GetIfPresent(2));
  EXPECT_FALSE(cache.GetIfPresent(3));
  // The hits are the second Get(2) and GetIfPresent(2). The misses are the first Get of 1, 2, 3
  // and 4, plus GetIfPresent of 1 and 3.
  EXPECT_EQ(cache.GetHitCount(), 2u);
  EXPECT_EQ(cache.GetMissCount(), 6u);
}

TEST(ZqLRUCacheTest, PeekLeavesTheOrderAlone) {
  ZqLRUCache<std::string, int> cache([](const std::string& key) { return static_cast<int>(key.size()); }, 2);
  cache.Get("k1");
  cache.Get("k22");
  EXPECT_EQ(cache.PeekValue("k1"), 2);
  // The peek did not refresh k1, so k1 is still the oldest entry and makes room for this one.
  cache.Get("k333");
  EXPECT_FALSE(cache.GetIfPresent("k1"));
  try {
    cache.PeekValue("k1");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Value for given key not in cacheV ZqLRUCache<K, V>::PeekValue(const K &)");
  }
}

TEST(ZqLRUCacheTest, ForEachVisitsThePairsInKeyOrderAndLeavesTheOrderAlone) {
  ZqLRUCache<int, std::string> cache([](const int& key) { return std::to_string(key * 10); }, 3);
  // The insertion order 3, 1, 2 differs from the key order, so the visit below cannot match by
  // accident.
  cache.Get(3);
  cache.Get(1);
  cache.Get(2);
  std::vector<std::pair<int, std::string>> visited;
  cache.ForEach([&](const int& key, const std::string& value) { visited.emplace_back(key, value); });
  EXPECT_EQ(visited, (std::vector<std::pair<int, std::string>>{{1, "10"}, {2, "20"}, {3, "30"}}));
  EXPECT_EQ(cache.GetHitCount(), 0u);
  cache.Get(4);  // 3 is still the least recently used
  EXPECT_FALSE(cache.GetIfPresent(3));
  EXPECT_TRUE(cache.GetIfPresent(1));
}

TEST(ZqLRUCacheTest, WithoutCreationFunction) {
  ZqLRUCache<int, int> cache(3);
  cache.Put(1, 10);
  // Without a creation function Get throws even for a key that is stored, as 1 is here.
  try {
    cache.Get(1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ZqLRUCache::Get() No value creation function, use GetIfPresent instead");
  }
  EXPECT_EQ(cache.GetIfPresent(1), 10);
  EXPECT_FALSE(cache.GetIfPresent(2));
  // The one miss is GetIfPresent(2); the Get that threw is not counted.
  EXPECT_EQ(cache.GetMissCount(), 1u);
  cache.Put(1, 99);  // present: the stored value stays
  EXPECT_EQ(cache.PeekValue(1), 10);
  cache.Clear();
  EXPECT_EQ(cache.Size(), 0u);
  // Clear drops the entries but keeps the counters. The one hit is GetIfPresent(1), as PeekValue
  // does not count.
  EXPECT_EQ(cache.GetHitCount(), 1u);
}

TEST(ZqLRUCacheTest, FailedCreationStoresNothing) {
  ZqLRUCache<int, int> cache([](const int&) -> int { throw std::runtime_error("cannot"); }, 2);
  EXPECT_THROW(cache.Get(1), std::runtime_error);
  EXPECT_EQ(cache.Size(), 0u);
  // The lookup counts as a miss even though the creation function threw.
  EXPECT_EQ(cache.GetMissCount(), 1u);
}

TEST(ZqLRUCacheTest, RefusesCapacityZero) {
  try {
    ZqLRUCache<int, int> cache(0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ZqLRUCache::ZqLRUCache() Invalid cache size (<=0)");
  }
}

}  // namespace

}  // namespace zq_lrucache_test
