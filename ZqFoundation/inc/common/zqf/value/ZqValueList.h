#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <vector>

class ZqValue;

// An ordered sequence of values (the JSON array of the system). Owns its values; copying
// copies every value (data blocks stay shared), moving leaves the source empty.
// Not guarded: one writer at a time, no readers while it writes.
class ZqValueList {
 public:
  using iterator = std::vector<ZqValue>::iterator;
  using const_iterator = std::vector<ZqValue>::const_iterator;

  ZqValueList();
  // A list of exactly one element, a copy of the value.
  explicit ZqValueList(const ZqValue& value);
  // The values in the order given. As for any class, ZqValueList{otherList} copies otherList;
  // write ZqValueList{ZqValue(otherList)} to nest it.
  ZqValueList(std::initializer_list<ZqValue> values);
  // The values of the vector, taken over with its block.
  explicit ZqValueList(std::vector<ZqValue>&& values) noexcept;
  ZqValueList(const ZqValueList& other);
  ZqValueList(ZqValueList&& other) noexcept;
  // Both assignments are safe when the source lives inside this list.
  ZqValueList& operator=(const ZqValueList& other);
  ZqValueList& operator=(ZqValueList&& other) noexcept;
  ~ZqValueList();

  // Inserts before the position (End() appends) and returns an iterator to the new element.
  // The value may be an element of this list.
  iterator insert(const_iterator position, const ZqValue& value);
  iterator insert(const_iterator position, ZqValue&& value);
  void push_back(const ZqValue& value);
  void push_back(ZqValue&& value);

  // Appends and returns the list; the && form lets a list be built in one expression.
  ZqValueList& Add(ZqValue value) &;
  ZqValueList Add(ZqValue value) &&;

  iterator Begin() { return values_.begin(); }
  iterator End() { return values_.end(); }
  const_iterator Begin() const { return values_.begin(); }
  const_iterator End() const { return values_.end(); }
  // For range-based for.
  iterator begin() { return values_.begin(); }
  iterator end() { return values_.end(); }
  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }

  // Out of line: the value type is incomplete here (see ZqKeyValueList::Size).
  std::size_t Size() const;

  // Throws std::out_of_range "vector" for an index at or beyond Size().
  ZqValue& operator[](unsigned long index);
  const ZqValue& operator[](unsigned long index) const;

  // Erases the element at `position`; afterwards `position` designates the element that
  // followed it (or End()).
  void Remove(iterator& position);
  void Reserve(unsigned long count);

  // Equal sizes and equal values position by position (ZqValue equality); order matters.
  bool operator==(const ZqValueList& other) const;

 private:
  std::vector<ZqValue> values_;
};

// "[", the values separated by ", ", "]".
std::ostream& operator<<(std::ostream& stream, const ZqValueList& list);

// ZqValue and ZqValueList refer to each other: make both complete for every includer.
#include <zqf/value/ZqValue.h>
