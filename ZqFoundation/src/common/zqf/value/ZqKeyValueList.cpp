#include <zqf/value/ZqKeyValueList.h>

#include <ostream>
#include <stdexcept>
#include <utility>

ZqKeyValueList::ZqKeyValueList() = default;
ZqKeyValueList::ZqKeyValueList(const ZqKeyValueList& other) = default;
ZqKeyValueList::ZqKeyValueList(ZqKeyValueList&& other) noexcept
    : pairs_(std::move(other.pairs_)), index_(std::move(other.index_)) {
  other.pairs_.clear();
  other.index_.clear();
}
ZqKeyValueList::~ZqKeyValueList() = default;

std::size_t ZqKeyValueList::Size() const { return pairs_.size(); }

bool ZqKeyValueList::IsEmpty() const { return pairs_.empty(); }

// Copy (or move) out first: the source may be owned by one of our values.
ZqKeyValueList& ZqKeyValueList::operator=(const ZqKeyValueList& other) {
  if (this != &other) {
    ZqKeyValueList copy(other);
    Swap(copy);
  }
  return *this;
}

ZqKeyValueList& ZqKeyValueList::operator=(ZqKeyValueList&& other) noexcept {
  if (this != &other) {
    ZqKeyValueList moved(std::move(other));
    Swap(moved);
  }
  return *this;
}

void ZqKeyValueList::Swap(ZqKeyValueList& other) noexcept {
  pairs_.swap(other.pairs_);
  index_.swap(other.index_);
}

ZqKeyValueList::ZqKeyValueList(const ZqKeyValuePair& pair) { AddImpl(pair); }
ZqKeyValueList::ZqKeyValueList(ZqKeyValuePair&& pair) { AddImpl(std::move(pair)); }
ZqKeyValueList::ZqKeyValueList(std::string key, ZqValue value) {
  AddImpl(ZqKeyValuePair(std::move(key), std::move(value)));
}

ZqKeyValueList::ZqKeyValueList(std::initializer_list<ZqKeyValuePair> pairs) : pairs_(pairs) {
  index_.reserve(pairs_.size());
  for (uint64_t position = 0; position < pairs_.size(); ++position) {
    const std::string& key = pairs_[position].Key();
    if (!index_.try_emplace(key, position).second) {
      throw std::invalid_argument(
          "ZqKeyValueList::ZqKeyValueList(std::initializer_list< ZqKeyValuePair >) Key already occupied: " + key);
    }
  }
}

void ZqKeyValueList::AddImpl(ZqKeyValuePair pair) {
  const auto [entry, inserted] = index_.try_emplace(pair.Key(), pairs_.size());
  if (!inserted) {
    throw std::invalid_argument("ZqKeyValueList::Add() Key already occupied: " + pair.Key());
  }
  try {
    pairs_.push_back(std::move(pair));
  } catch (...) {
    index_.erase(entry);
    throw;
  }
}

void ZqKeyValueList::AddOrOverwriteImpl(ZqKeyValuePair pair) {
  const auto found = index_.find(std::string_view(pair.Key()));
  if (found == index_.end()) {
    AddImpl(std::move(pair));
  } else {
    pairs_[found->second].Value() = std::move(pair.Value());
  }
}

ZqKeyValueList& ZqKeyValueList::Add(ZqKeyValuePair pair) & {
  AddImpl(std::move(pair));
  return *this;
}

ZqKeyValueList ZqKeyValueList::Add(ZqKeyValuePair pair) && {
  AddImpl(std::move(pair));
  return std::move(*this);
}

ZqKeyValueList& ZqKeyValueList::AddOrOverwrite(ZqKeyValuePair pair) & {
  AddOrOverwriteImpl(std::move(pair));
  return *this;
}

ZqKeyValueList ZqKeyValueList::AddOrOverwrite(ZqKeyValuePair pair) && {
  AddOrOverwriteImpl(std::move(pair));
  return std::move(*this);
}

ZqKeyValueList& ZqKeyValueList::AddNull(std::string key) & {
  AddImpl(ZqKeyValuePair(std::move(key), ZqValue()));
  return *this;
}

ZqKeyValueList ZqKeyValueList::AddNull(std::string key) && {
  AddImpl(ZqKeyValuePair(std::move(key), ZqValue()));
  return std::move(*this);
}

ZqKeyValueList ZqKeyValueList::Extend(ZqKeyValueList base, const ZqKeyValueList& extension, bool mergeKeyValueLists,
                                      bool appendValueLists) {
  using Type = ZqValue::ZqValueType;
  for (const ZqKeyValuePair& pair : extension) {
    const auto found = base.index_.find(std::string_view(pair.Key()));
    if (found == base.index_.end()) {
      base.AddImpl(pair);
      continue;
    }
    ZqValue& stored = base.pairs_[found->second].Value();
    const ZqValue& value = pair.Value();
    if (mergeKeyValueLists && stored.GetValueType() == Type::KeyValueList &&
        value.GetValueType() == Type::KeyValueList) {
      // One level deep: further down, lists are replaced.
      stored = Extend(std::move(stored).GetKeyValueList(), value.GetKeyValueList(), false, false);
    } else if (appendValueLists && stored.GetValueType() == Type::ValueList &&
               value.GetValueType() == Type::ValueList) {
      ZqValueList& target = stored.GetValueList();
      const ZqValueList& source = value.GetValueList();
      target.Reserve(target.Size() + source.Size());
      for (const ZqValue& element : source) {
        target.push_back(element);
      }
    } else {
      stored = value;
    }
  }
  return base;
}

bool ZqKeyValueList::HasKey(std::string_view key) const { return index_.find(key) != index_.end(); }

ZqValue& ZqKeyValueList::Get(std::string_view key) & { return const_cast<ZqValue&>(std::as_const(*this).Get(key)); }

const ZqValue& ZqKeyValueList::Get(std::string_view key) const& {
  const auto found = index_.find(key);
  if (found == index_.end()) {
    throw std::invalid_argument("ZqKeyValueList::Get() Invalid key: " + std::string(key));
  }
  return pairs_[found->second].Value();
}

const ZqValue& ZqKeyValueList::GetDefault(std::string_view key, const ZqValue& defaultValue) const& {
  const auto found = index_.find(key);
  return found == index_.end() ? defaultValue : pairs_[found->second].Value();
}

ZqValue ZqKeyValueList::GetDefault(std::string_view key, ZqValue&& defaultValue) const {
  const auto found = index_.find(key);
  if (found == index_.end()) {
    return std::move(defaultValue);
  }
  return pairs_[found->second].Value();
}

void ZqKeyValueList::Remove(std::string_view key) {
  const auto found = index_.find(key);
  if (found == index_.end()) {
    throw std::invalid_argument("ZqKeyValueList::Remove() Invalid key: " + std::string(key));
  }
  const uint64_t removed = found->second;
  pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(removed));
  index_.erase(found);
  // The pairs behind the removed one moved up by one.
  for (auto& [name, position] : index_) {
    if (position > removed) {
      --position;
    }
  }
}

bool ZqKeyValueList::operator==(const ZqKeyValueList& other) const {
  if (pairs_.size() != other.pairs_.size()) {
    return false;
  }
  // Keys are unique on both sides, so a pair can only match the other list's pair of the
  // same key: one lookup per pair.
  for (const ZqKeyValuePair& pair : pairs_) {
    const auto found = other.index_.find(std::string_view(pair.Key()));
    if (found == other.index_.end() || !(other.pairs_[found->second].Value() == pair.Value())) {
      return false;
    }
  }
  return true;
}

std::ostream& operator<<(std::ostream& stream, const ZqKeyValueList& list) {
  stream << "{";
  const char* separator = "";
  for (const ZqKeyValuePair& pair : list) {
    stream << separator << pair;
    separator = ", ";
  }
  return stream << "}";
}
