#pragma once

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

// Which items (scene sources, audio tracks) are present at each instant: at every key the set
// of items present from that instant to the next key (items ordered by identity, so two items
// with equal contents are two members). Nothing is present before the first key, and the last
// key's set is empty. Each item is present over [start, end). Not locked.
template <typename Item>
class ZqPresenceTimeline {
 public:
  using ItemSet = std::set<std::shared_ptr<Item>>;
  using Map = std::map<ZqTimestamp, ItemSet>;

  // Makes the item present over [start, end) besides the others; an empty interval changes
  // nothing. Throws std::invalid_argument for an end before the start.
  void Add(const std::shared_ptr<Item>& item, ZqTimestamp start, ZqTimestamp end) {
    if (end < start) {
      throw std::invalid_argument("ZqPresenceTimeline::Add: the end lies before the start");
    }
    if (std::find(mOrder.begin(), mOrder.end(), item) == mOrder.end()) {
      mOrder.push_back(item);
    }
    const bool startKnown = mMap.count(start) != 0;
    const bool endKnown = mMap.count(end) != 0;
    for (auto key = mMap.lower_bound(start); key != mMap.end() && key->first < end; ++key) {
      key->second.insert(item);
    }
    if (!startKnown) {
      ItemSet present = Before(start);
      present.insert(item);
      mMap[start] = std::move(present);
    }
    if (!endKnown) {
      ItemSet present = Before(end);
      present.erase(item);
      mMap[end] = std::move(present);
    }
  }

  // The earliest key whose set holds the item.
  std::optional<ZqTimestamp> StartOf(const std::shared_ptr<Item>& item) const {
    for (const auto& [instant, present] : mMap) {
      if (present.count(item) != 0) return instant;
    }
    return std::nullopt;
  }

  // The first key after the item's start whose set lacks it; DistantFuture() when none does.
  ZqTimestamp EndOf(const std::shared_ptr<Item>& item) const {
    bool started = false;
    for (const auto& [instant, present] : mMap) {
      const bool holds = present.count(item) != 0;
      if (started && !holds) return instant;
      started = started || holds;
    }
    return ZqTimestamp::DistantFuture();
  }

  // Takes the item out of every set and drops the keys that no longer mark a change.
  void Remove(const std::shared_ptr<Item>& item) {
    for (auto& entry : mMap) {
      entry.second.erase(item);
    }
    mOrder.erase(std::remove(mOrder.begin(), mOrder.end(), item), mOrder.end());
    Compact();
  }

  // The items present at t.
  ItemSet At(const ZqTimestamp& t) const {
    auto after = mMap.upper_bound(t);
    return after == mMap.begin() ? ItemSet() : std::prev(after)->second;
  }
  // Present at t and not at `since`.
  ItemSet AddedSince(const ZqTimestamp& t, const ZqTimestamp& since) const { return Difference(At(t), At(since)); }
  // Present at `since` and not at t.
  ItemSet RemovedSince(const ZqTimestamp& t, const ZqTimestamp& since) const { return Difference(At(since), At(t)); }

  bool Empty() const { return mMap.empty(); }
  // The first and the last key; DistantPast() without keys.
  ZqTimestamp FirstKey() const { return mMap.empty() ? ZqTimestamp::DistantPast() : mMap.begin()->first; }
  ZqTimestamp LastKey() const { return mMap.empty() ? ZqTimestamp::DistantPast() : std::prev(mMap.end())->first; }

  // Every item, in the order they were added (the same operations give the same order, so
  // stored files do not depend on where items lie in memory).
  const std::vector<std::shared_ptr<Item>>& Items() const { return mOrder; }

  // The stored form of the timeline: one list per item, in the order they were added, with
  // "start", "end" (DistantFuture() for an item without end) and "data", the item's list.
  template <typename ItemList>
  ZqValueList AsEntries(ItemList itemList) const {
    ZqValueList entries;
    for (const std::shared_ptr<Item>& item : mOrder) {
      const std::optional<ZqTimestamp> start = StartOf(item);
      if (!start) {
        continue;  // present over no time at all
      }
      entries.Add(ZqValue(ZqKeyValueList{
          {"start", ZqValue(*start)}, {"end", ZqValue(EndOf(item))}, {"data", ZqValue(itemList(*item))}}));
    }
    return entries;
  }
  // Adds the items of the stored form, each made from its "data" by `makeItem`. The key-value
  // list's errors and those of `makeItem` pass through.
  template <typename MakeItem>
  void AddEntries(const ZqValueList& entries, MakeItem makeItem) {
    for (const ZqValue& element : entries) {
      const ZqKeyValueList& entry = element.GetKeyValueList();
      std::shared_ptr<Item> item = makeItem(entry.Get("data").GetKeyValueList());
      Add(item, entry.Get("start").GetTimeStamp(), entry.Get("end").GetTimeStamp());
    }
  }

  typename Map::iterator begin() { return mMap.begin(); }
  typename Map::iterator end() { return mMap.end(); }
  typename Map::const_iterator begin() const { return mMap.begin(); }
  typename Map::const_iterator end() const { return mMap.end(); }

 private:
  ItemSet Before(const ZqTimestamp& t) const {
    auto at = mMap.lower_bound(t);
    return at == mMap.begin() ? ItemSet() : std::prev(at)->second;
  }

  static ItemSet Difference(const ItemSet& from, const ItemSet& without) {
    ItemSet result;
    for (const auto& item : from) {
      if (without.count(item) == 0) result.insert(item);
    }
    return result;
  }

  // Drops empty leading keys and keys whose set equals the one before; the value at every
  // instant stays as it was.
  void Compact() {
    while (!mMap.empty() && mMap.begin()->second.empty()) {
      mMap.erase(mMap.begin());
    }
    for (auto key = mMap.begin(); key != mMap.end();) {
      auto next = std::next(key);
      if (next != mMap.end() && next->second == key->second) {
        mMap.erase(next);
      } else {
        key = next;
      }
    }
  }

  Map mMap;
  std::vector<std::shared_ptr<Item>> mOrder;
};
