#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ZqValue;
class ZqKeyValuePair;

// An ordered map from text keys to values: pairs keep the order in which they were added,
// every key occurs at most once, and beyond a few pairs a hash index finds a key without
// scanning (lookups take a std::string_view, so literals need no std::string). A short list
// holds its pairs alone: the many small objects of a large document cost one block each.
//
// References and iterators stay valid until a pair is added or removed; AddOrOverwrite of a
// present key keeps them valid. Not guarded: one writer at a time, no readers while it writes.
class ZqKeyValueList {
 public:
  using iterator = std::vector<ZqKeyValuePair>::iterator;
  using const_iterator = std::vector<ZqKeyValuePair>::const_iterator;

  ZqKeyValueList();
  ZqKeyValueList(const ZqKeyValueList& other);
  // Leaves `other` empty.
  ZqKeyValueList(ZqKeyValueList&& other) noexcept;
  // Both assignments are safe when the source lives inside this list.
  ZqKeyValueList& operator=(const ZqKeyValueList& other);
  ZqKeyValueList& operator=(ZqKeyValueList&& other) noexcept;
  ~ZqKeyValueList();

  ZqKeyValueList(const ZqKeyValuePair& pair);
  ZqKeyValueList(ZqKeyValuePair&& pair);
  ZqKeyValueList(std::string key, ZqValue value);
  // Throws std::invalid_argument
  // "ZqKeyValueList::ZqKeyValueList(std::initializer_list< ZqKeyValuePair >) Key already occupied: <key>"
  // at the first repeated key.
  ZqKeyValueList(std::initializer_list<ZqKeyValuePair> pairs);

  // Makes room for `count` pairs in all, so that adding them moves none.
  void Reserve(std::size_t count);

  // Appends the pair and returns the list. Throws std::invalid_argument
  // "ZqKeyValueList::Add() Key already occupied: <key>" (list unchanged) if the key is present.
  ZqKeyValueList& Add(ZqKeyValuePair pair) &;
  ZqKeyValueList Add(ZqKeyValuePair pair) &&;
  // Appends the pair, or replaces the value of the present key in place.
  ZqKeyValueList& AddOrOverwrite(ZqKeyValuePair pair) &;
  ZqKeyValueList AddOrOverwrite(ZqKeyValuePair pair) &&;
  // Add of the key with a Null value.
  ZqKeyValueList& AddNull(std::string key) &;
  ZqKeyValueList AddNull(std::string key) &&;

  // Lays `extension` over `base` and returns the result. Keys new to `base` are appended in
  // the extension's order; a present key takes the extension's value in its place, except:
  // with mergeKeyValueLists, two key-value lists under one key are merged one level deep
  // (Extend(stored, value, false, false)); with appendValueLists, two value lists under one
  // key are concatenated.
  static ZqKeyValueList Extend(ZqKeyValueList base, const ZqKeyValueList& extension, bool mergeKeyValueLists,
                               bool appendValueLists);

  bool HasKey(std::string_view key) const;
  // Throws std::invalid_argument "ZqKeyValueList::Get() Invalid key: <key>" if absent.
  ZqValue& Get(std::string_view key) &;
  const ZqValue& Get(std::string_view key) const&;
  // The value under the key, or else `defaultValue` itself.
  const ZqValue& GetDefault(std::string_view key, const ZqValue& defaultValue) const&;
  // A copy of the value under the key, or else the default moved into the result.
  ZqValue GetDefault(std::string_view key, ZqValue&& defaultValue) const;

  // Removes the pair; the others keep their order. Costs time proportional to the list.
  // Throws std::invalid_argument "ZqKeyValueList::Remove() Invalid key: <key>" if absent.
  void Remove(std::string_view key);

  // Out of line: the pair type is incomplete here, and clang instantiates the constexpr
  // std::vector members at once.
  std::size_t Size() const;
  bool IsEmpty() const;

  iterator Begin() { return pairs_.begin(); }
  iterator End() { return pairs_.end(); }
  const_iterator Begin() const { return pairs_.begin(); }
  const_iterator End() const { return pairs_.end(); }
  // For range-based for.
  iterator begin() { return pairs_.begin(); }
  iterator end() { return pairs_.end(); }
  const_iterator begin() const { return pairs_.begin(); }
  const_iterator end() const { return pairs_.end(); }

  // The same keys with equal values (ZqValue equality), in any order.
  bool operator==(const ZqKeyValueList& other) const;

 private:
  // Deliberately not noexcept: that makes the standard library keep each key's hash code in
  // its node, so rehashing and bucket walks do not read the key strings again.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Index = std::unordered_map<std::string, uint64_t, KeyHash, std::equal_to<>>;

  // Lists of up to this many pairs compare the keys in turn; a longer one builds its index.
  static constexpr std::size_t kMaxUnindexed = 8;
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

  // The position of the key in pairs_, or kAbsent.
  std::size_t Find(std::string_view key) const;
  void AddImpl(ZqKeyValuePair&& pair);
  // Appends a pair whose key is absent.
  void Append(ZqKeyValuePair&& pair);
  void AddOrOverwriteImpl(ZqKeyValuePair&& pair);
  void Swap(ZqKeyValueList& other) noexcept;

  std::vector<ZqKeyValuePair> pairs_;
  std::unique_ptr<Index> index_;  // key -> position in pairs_; once the list outgrew kMaxUnindexed
};

// "{", each pair as key=value, pairs separated by ", ", "}". Nothing is quoted or escaped.
std::ostream& operator<<(std::ostream& stream, const ZqKeyValueList& list);

// ZqValue, ZqKeyValuePair and ZqKeyValueList refer to each other: make all three complete
// for every includer.
#include <zqf/value/ZqValue.h>
