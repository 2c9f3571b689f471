#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Byte patterns searched for by ZqStreamPatternMatcher.
namespace pattern {

// One element of a pattern.
class Pattern {
 public:
  virtual ~Pattern() = default;
  // The number of bytes the element covers.
  virtual std::size_t Size() const = 0;
  // The number of bytes matched at `data` (which holds at least Size() bytes), 0 for no match.
  virtual std::size_t MatchAt(const uint8_t* data) const = 0;
};

// A value that must be present literally.
template <typename T>
class Match : public Pattern {
 public:
  explicit Match(T value) : mValue(value) {}
  std::size_t Size() const override { return sizeof(T); }
  std::size_t MatchAt(const uint8_t* data) const override {
    return std::memcmp(data, &mValue, sizeof(T)) == 0 ? sizeof(T) : 0;
  }

 private:
  T mValue;
};

// Elements that must match one after another. Copies share the elements.
class CompoundPattern : public Pattern {
 public:
  explicit CompoundPattern(std::shared_ptr<const Pattern> element);
  template <typename Element>
  requires std::derived_from<Element, Pattern> CompoundPattern(const Element& element)
      : CompoundPattern(std::shared_ptr<const Pattern>(std::make_shared<Element>(element))) {}

  void Append(std::shared_ptr<const Pattern> element);

  std::size_t Size() const override { return mSize; }
  std::size_t MatchAt(const uint8_t* data) const override;

 private:
  std::vector<std::shared_ptr<const Pattern>> mElements;
  std::size_t mSize = 0;
};

template <typename Element>
requires std::derived_from<Element, Pattern> CompoundPattern operator+(CompoundPattern compound,
                                                                       const Element& element) {
  compound.Append(std::make_shared<Element>(element));
  return compound;
}

template <typename First, typename Second>
requires std::derived_from<First, Pattern> && std::derived_from<Second, Pattern> &&
    (!std::same_as<First, CompoundPattern>)CompoundPattern
    operator+(const First& first, const Second& second) {
  return CompoundPattern(first) + second;
}

// The bytes given, each one a Match<uint8_t>.
CompoundPattern Bytes(std::initializer_list<uint8_t> bytes);

}  // namespace pattern
