#pragma once

#include <zqf/error/ZqException.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// The operation text that PeekValue's "not in cache" error ends with. A cache instance whose
// users expect a particular text specialises this for its key and value types.
template <typename K, typename V>
struct ZqLRUCachePeekValueSignature {
  static constexpr const char* kText = "V ZqLRUCache<K, V>::PeekValue(const K &)";
};

// A fixed-capacity cache that drops the least recently used pair when a new one must be added,
// and can create missing values through a creation function. Keys are compared with operator<
// only. Values are held by value and handed out as copies. Lookups are logarithmic; a change of
// recency moves no pair. Not thread-safe: an owner that shares it guards it.
template <typename K, typename V>
class ZqLRUCache {
 public:
  // Throws std::runtime_error for a capacity of 0.
  ZqLRUCache(std::function<V(const K&)> creationFunction, uint64_t capacity)
      : mCapacity(capacity), mCreationFunction(std::move(creationFunction)) {
    if (capacity == 0) {
      throw ZqException(ZqErrorKind::InvalidInput, "ZqLRUCache::ZqLRUCache() Invalid cache size (<=0)");
    }
  }
  explicit ZqLRUCache(uint64_t capacity) : ZqLRUCache(std::function<V(const K&)>(), capacity) {}

  // The value for the key, created on a miss (an error of the creation function passes through
  // and nothing is stored). Throws std::runtime_error when there is no creation function.
  V Get(const K& key) {
    if (!mCreationFunction) {
      throw std::runtime_error("ZqLRUCache::Get() No value creation function, use GetIfPresent instead");
    }
    if (std::optional<V> value = GetIfPresent(key)) {
      return std::move(*value);
    }
    V value = mCreationFunction(key);
    Put(key, value);
    return value;
  }

  // The value, or nothing on a miss; counts the hit or miss.
  std::optional<V> GetIfPresent(const K& key) {
    auto found = mIndex.find(key);
    if (found == mIndex.end()) {
      ++mMissCount;
      return std::nullopt;
    }
    ++mHitCount;
    // Make it the most recently used.
    mRecency.splice(mRecency.end(), mRecency, found->second);
    return found->second->second;
  }

  // The value without touching recency or counters; std::invalid_argument when missing.
  V PeekValue(const K& key) const {
    auto found = mIndex.find(key);
    if (found == mIndex.end()) {
      throw std::invalid_argument(std::string("Value for given key not in cache") +
                                  ZqLRUCachePeekValueSignature<K, V>::kText);
    }
    return found->second->second;
  }

  // Inserts a pair for an absent key, evicting the least recently used pair when full. For a key
  // that is present the stored pair stays and the new value is dropped.
  void Put(const K& key, V value) {
    if (mRecency.size() > mCapacity) {
      throw std::runtime_error("ZqLRUCache Cache size assertion failed. There is a bug somewhere.");
    }
    if (mRecency.size() == mCapacity) {
      mIndex.erase(mRecency.front().first);
      mRecency.pop_front();
    }
    if (mIndex.find(key) != mIndex.end()) {
      return;
    }
    mRecency.emplace_back(key, std::move(value));
    mIndex.emplace(key, std::prev(mRecency.end()));
  }

  // Calls function(key, value) for every pair in key order, without touching recency or counters.
  // The function must not change the cache.
  template <typename Function>
  void ForEach(Function function) {
    for (auto& [key, position] : mIndex) {
      function(key, position->second);
    }
  }

  // Removes every pair; the counters stay.
  void Clear() {
    mIndex.clear();
    mRecency.clear();
  }

  uint64_t Size() const { return mRecency.size(); }
  uint64_t Capacity() const { return mCapacity; }
  uint64_t GetHitCount() const { return mHitCount; }
  uint64_t GetMissCount() const { return mMissCount; }

 private:
  using Recency = std::list<std::pair<K, V>>;  // least recently used first

  uint64_t mCapacity;
  Recency mRecency;
  std::map<K, typename Recency::iterator> mIndex;
  std::function<V(const K&)> mCreationFunction;
  uint64_t mHitCount = 0;
  uint64_t mMissCount = 0;
};
