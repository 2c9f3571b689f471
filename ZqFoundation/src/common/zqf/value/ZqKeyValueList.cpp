/*
 * Keeps key and value pairs in insertion order with unique keys. A lookup scans the pairs while
 * the list is small and uses an index from key to position once it has grown past kMaxUnindexed.
 * The adding methods look the key up and then call Append, the one place where pairs are added and
 * the index is built. Whatever changes the order or number of pairs has to keep the index in step.
 */
#include <zqf/value/ZqKeyValueList.h>

#include <ostream>
#include <stdexcept>
#include <utility>

ZqKeyValueList::ZqKeyValueList() = default;
// The index can be copied as it is, because it stores positions and the copied pairs keep their
// order.
ZqKeyValueList::ZqKeyValueList(const ZqKeyValueList& other)
    : pairs_(other.pairs_), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}
ZqKeyValueList::ZqKeyValueList(ZqKeyValueList&& other) noexcept
    : pairs_(std::move(other.pairs_)), index_(std::move(other.index_)) {
  // A moved-from vector may hold anything, while the moved-from index is null. Clearing makes the
  // source a proper empty list.
  other.pairs_.clear();
}
ZqKeyValueList::~ZqKeyValueList() = default;

std::size_t ZqKeyValueList::Size() const { return pairs_.size(); }

bool ZqKeyValueList::IsEmpty() const { return pairs_.empty(); }

// Copy (or move) out first: the source may be owned by one of our values.
ZqKeyValueList& ZqKeyValueList::operator=(const ZqKeyValueList& other) {
  if (this != &other) {
    ZqKeyValueList copy(other);
    // The old contents go into the local and are destroyed after the new ones are in place. If the
    // copy above throws, this list is unchanged.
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

ZqKeyValueList::ZqKeyValueList(const ZqKeyValuePair& pair) { AddImpl(ZqKeyValuePair(pair)); }
ZqKeyValueList::ZqKeyValueList(ZqKeyValuePair&& pair) { AddImpl(std::move(pair)); }
ZqKeyValueList::ZqKeyValueList(std::string key, ZqValue value) {
  AddImpl(ZqKeyValuePair(std::move(key), std::move(value)));
}

ZqKeyValueList::ZqKeyValueList(std::initializer_list<ZqKeyValuePair> pairs) {
  Reserve(pairs.size());
  for (const ZqKeyValuePair& pair : pairs) {
    // A repeated key is an error here, not an overwrite: a second "a" throws and no list is
    // constructed.
    if (Find(pair.Key()) != kAbsent) {
      throw std::invalid_argument(
          "ZqKeyValueList::ZqKeyValueList(std::initializer_list< ZqKeyValuePair >) Key already occupied: " +
          pair.Key());
    }
    Append(ZqKeyValuePair(pair));
  }
}

// The capacity set here also sizes an index built later, since Append reserves for the capacity of
// the pairs.
void ZqKeyValueList::Reserve(std::size_t count) {
  pairs_.reserve(count);
  if (index_) index_->reserve(count);
}

// Reports a missing key as kAbsent without throwing, so each caller chooses between an error, a
// default and an insertion.
std::size_t ZqKeyValueList::Find(std::string_view key) const {
  if (index_) {
    const auto found = index_->find(key);
    return found == index_->end() ? kAbsent : static_cast<std::size_t>(found->second);
  }
  for (std::size_t position = 0; position < pairs_.size(); ++position) {
    if (pairs_[position].Key() == key) return position;
  }
  return kAbsent;
}

void ZqKeyValueList::AddImpl(ZqKeyValuePair&& pair) {
  if (Find(pair.Key()) != kAbsent) {
    throw std::invalid_argument("ZqKeyValueList::Add() Key already occupied: " + pair.Key());
  }
  Append(std::move(pair));
}

// The caller must have made sure that the key is absent. With an existing key, try_emplace would
// keep the old position and the list would hold the key twice.
void ZqKeyValueList::Append(ZqKeyValuePair&& pair) {
  pairs_.push_back(std::move(pair));
  try {
    if (index_) {
      index_->try_emplace(pairs_.back().Key(), pairs_.size() - 1);
    } else if (pairs_.size() > kMaxUnindexed) {
      // Runs when the list first outgrows the limit and indexes all pairs, the new one included.
      // The index is built in a local, so a failure leaves the list on plain scanning.
      auto index = std::make_unique<Index>();
      index->reserve(pairs_.capacity());
      for (uint64_t position = 0; position < pairs_.size(); ++position) {
        index->try_emplace(pairs_[position].Key(), position);
      }
      index_ = std::move(index);
    }
  } catch (...) {
    // Takes the new pair back when indexing fails, so that the pairs and the index still agree.
    pairs_.pop_back();
    throw;
  }
}

void ZqKeyValueList::AddOrOverwriteImpl(ZqKeyValuePair&& pair) {
  const std::size_t found = Find(pair.Key());
  if (found == kAbsent) {
    Append(std::move(pair));
  } else {
    // Only the value is replaced: the pair keeps its position, and the index needs no change.
    pairs_[found].Value() = std::move(pair.Value());
  }
}

ZqKeyValueList& ZqKeyValueList::Add(ZqKeyValuePair pair) & {
  AddImpl(std::move(pair));
  return *this;
}

// Called on a temporary, this returns a list by value, so a chain of calls does not end in a
// reference to a destroyed object.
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

// Values of the extension win and new keys go to the end: {a=1, b=2} extended by {b=3, c=4} gives
// {a=1, b=3, c=4}. The base is taken by value, so the caller's list changes only if it was moved
// in.
ZqKeyValueList ZqKeyValueList::Extend(ZqKeyValueList base, const ZqKeyValueList& extension, bool mergeKeyValueLists,
                                      bool appendValueLists) {
  using Type = ZqValue::ZqValueType;
  for (const ZqKeyValuePair& pair : extension) {
    const std::size_t found = base.Find(pair.Key());
    if (found == kAbsent) {
      base.Append(ZqKeyValuePair(pair));
      continue;
    }
    ZqValue& stored = base.pairs_[found].Value();
    const ZqValue& value = pair.Value();
    // With merging, {a={x=1}} extended by {a={y=2}} gives {a={x=1, y=2}}; without it, {a={y=2}}.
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
      // Also taken when the kinds differ, whatever the flags say.
      stored = value;
    }
  }
  return base;
}

bool ZqKeyValueList::HasKey(std::string_view key) const { return Find(key) != kAbsent; }

// Casting const away is valid because this overload runs on a non-const list.
ZqValue& ZqKeyValueList::Get(std::string_view key) & { return const_cast<ZqValue&>(std::as_const(*this).Get(key)); }

// The reference points into the vector of pairs, so adding or removing pairs can invalidate it.
const ZqValue& ZqKeyValueList::Get(std::string_view key) const& {
  const std::size_t found = Find(key);
  if (found == kAbsent) {
    throw std::invalid_argument("ZqKeyValueList::Get() Invalid key: " + std::string(key));
  }
  return pairs_[found].Value();
}

// May return the caller's own default by reference, which must then outlive the result. The
// overload for temporaries returns by value for that reason.
const ZqValue& ZqKeyValueList::GetDefault(std::string_view key, const ZqValue& defaultValue) const& {
  const std::size_t found = Find(key);
  return found == kAbsent ? defaultValue : pairs_[found].Value();
}

ZqValue ZqKeyValueList::GetDefault(std::string_view key, ZqValue&& defaultValue) const {
  const std::size_t found = Find(key);
  if (found == kAbsent) {
    return std::move(defaultValue);
  }
  return pairs_[found].Value();
}

void ZqKeyValueList::Remove(std::string_view key) {
  const std::size_t removed = Find(key);
  if (removed == kAbsent) {
    throw std::invalid_argument("ZqKeyValueList::Remove() Invalid key: " + std::string(key));
  }
  // The index entry goes first, while the key can still be read: the view may point into the very
  // pair that is erased next.
  if (index_) index_->erase(index_->find(key));
  pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(removed));
  // An existing index is kept even when the list shrinks below the limit.
  if (!index_) return;
  // The pairs behind the removed one moved up by one.
  for (auto& [name, position] : *index_) {
    // Removing position 1 of a, b, c, d turns c from 2 into 1 and d from 3 into 2; a stays at 0.
    if (position > removed) {
      --position;
    }
  }
}

// Order does not matter: {a=1, b=2} equals {b=2, a=1}.
bool ZqKeyValueList::operator==(const ZqKeyValueList& other) const {
  if (pairs_.size() != other.pairs_.size()) {
    return false;
  }
  // Keys are unique on both sides, so a pair can only match the other list's pair of the
  // same key: one lookup per pair.
  for (const ZqKeyValuePair& pair : pairs_) {
    const std::size_t found = other.Find(pair.Key());
    if (found == kAbsent || !(other.pairs_[found].Value() == pair.Value())) {
      return false;
    }
  }
  return true;
}

// Text is written without quotes or escapes, so the output is for reading and cannot be parsed
// back reliably. An empty list gives {}.
std::ostream& operator<<(std::ostream& stream, const ZqKeyValueList& list) {
  stream << "{";
  const char* separator = "";
  for (const ZqKeyValuePair& pair : list) {
    stream << separator << pair;
    separator = ", ";
  }
  return stream << "}";
}
