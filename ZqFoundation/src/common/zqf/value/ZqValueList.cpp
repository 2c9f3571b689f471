/*
 * Holds a list of values in one vector, values_, to which the list operations pass their work.
 * Around it the code adds an index check and makes sure that a list or vector moved from is left
 * empty. Assignment builds the new contents in a local vector and swaps, so the old elements die
 * last, as that local goes out of scope.
 */
#include <zqf/value/ZqValueList.h>

#include <ostream>
#include <stdexcept>
#include <utility>

ZqValueList::ZqValueList() = default;
ZqValueList::ZqValueList(const ZqValue& value) : values_{value} {}
ZqValueList::ZqValueList(std::initializer_list<ZqValue> values) : values_(values) {}
ZqValueList::ZqValueList(std::vector<ZqValue>&& values) noexcept : values_(std::move(values)) { values.clear(); }
ZqValueList::ZqValueList(const ZqValueList& other) = default;
ZqValueList::ZqValueList(ZqValueList&& other) noexcept : values_(std::move(other.values_)) { other.values_.clear(); }
ZqValueList::~ZqValueList() = default;

std::size_t ZqValueList::Size() const { return values_.size(); }

// Copy (or move) out first: the source may be owned by one of our elements.
ZqValueList& ZqValueList::operator=(const ZqValueList& other) {
  if (this != &other) {
    std::vector<ZqValue> copy(other.values_);
    values_.swap(copy);
  }
  return *this;
}

ZqValueList& ZqValueList::operator=(ZqValueList&& other) noexcept {
  if (this != &other) {
    std::vector<ZqValue> moved(std::move(other.values_));
    other.values_.clear();
    // The old elements are now in `moved` and are destroyed on return, when `other`, perhaps
    // inside one of them, is no longer needed.
    values_.swap(moved);
  }
  return *this;
}

ZqValueList::iterator ZqValueList::insert(const_iterator position, const ZqValue& value) {
  return values_.insert(position, value);
}

ZqValueList::iterator ZqValueList::insert(const_iterator position, ZqValue&& value) {
  return values_.insert(position, std::move(value));
}

void ZqValueList::push_back(const ZqValue& value) { values_.push_back(value); }
void ZqValueList::push_back(ZqValue&& value) { values_.push_back(std::move(value)); }

ZqValueList& ZqValueList::Add(ZqValue value) & {
  values_.push_back(std::move(value));
  return *this;
}

ZqValueList ZqValueList::Add(ZqValue value) && {
  values_.push_back(std::move(value));
  // Returns by value, so that ZqValueList().Add(a).Add(b) yields a list that outlives the
  // temporary it began with.
  return std::move(*this);
}

ZqValue& ZqValueList::operator[](unsigned long index) { return const_cast<ZqValue&>(std::as_const(*this)[index]); }

const ZqValue& ZqValueList::operator[](unsigned long index) const {
  // An index equal to the size is refused too, so an empty list throws for any index.
  if (index >= values_.size()) {
    throw std::out_of_range("vector");
  }
  return values_[index];
}

// Leaves `position` at the element after the removed one, or at end(): a loop must not advance it
// again after a removal.
void ZqValueList::Remove(iterator& position) { position = values_.erase(position); }

void ZqValueList::Reserve(unsigned long count) { values_.reserve(count); }

bool ZqValueList::operator==(const ZqValueList& other) const { return values_ == other.values_; }

std::ostream& operator<<(std::ostream& stream, const ZqValueList& list) {
  stream << "[";
  const char* separator = "";
  for (const ZqValue& value : list) {
    stream << separator << value;
    separator = ", ";
  }
  return stream << "]";
}
