#pragma once

#include <zqf/value/ZqValue.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <tuple>
#include <utility>

// One entry of a ZqKeyValueList: a key fixed at construction and a value. Can be taken apart
// with a structured binding: [key, value], both read-only.
class ZqKeyValuePair {
 public:
  ZqKeyValuePair(std::string key, const ZqValue& value);
  ZqKeyValuePair(std::string key, ZqValue&& value);
  ZqKeyValuePair(std::pair<std::string, ZqValue> pair);

  const std::string& Key() const& { return key_; }
  const ZqValue& Value() const& { return value_; }
  ZqValue& Value() & { return value_; }

  // Equal keys and equal values (ZqValue equality).
  bool operator==(const ZqKeyValuePair& other) const;

  operator std::tuple<std::string, ZqValue>() const;

  template <std::size_t I>
  const auto& get() const& {
    static_assert(I < 2);
    if constexpr (I == 0) {
      return key_;
    } else {
      return value_;
    }
  }
  template <std::size_t I>
  const auto&& get() const&& {
    return std::move(get<I>());
  }

 private:
  std::string key_;
  ZqValue value_;
};

// key, "=", then the value as ZqValue prints it.
std::ostream& operator<<(std::ostream& stream, const ZqKeyValuePair& pair);

template <>
struct std::tuple_size<ZqKeyValuePair> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, ZqKeyValuePair> {
  using type = const std::string;
};
template <>
struct std::tuple_element<1, ZqKeyValuePair> {
  using type = const ZqValue;
};
