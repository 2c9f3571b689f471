/*
 * Joins one key to its value: the constructors move the key in and copy or move the value,
 * equality needs both to match, with values compared by ZqValue's own rules, and printing gives
 * key=value.
 */
#include <zqf/value/ZqKeyValuePair.h>

#include <ostream>

ZqKeyValuePair::ZqKeyValuePair(std::string key, const ZqValue& value) : key_(std::move(key)), value_(value) {}
ZqKeyValuePair::ZqKeyValuePair(std::string key, ZqValue&& value) : key_(std::move(key)), value_(std::move(value)) {}
ZqKeyValuePair::ZqKeyValuePair(std::pair<std::string, ZqValue> pair)
    : key_(std::move(pair.first)), value_(std::move(pair.second)) {}

bool ZqKeyValuePair::operator==(const ZqKeyValuePair& other) const {
  return key_ == other.key_ && value_ == other.value_;
}

ZqKeyValuePair::operator std::tuple<std::string, ZqValue>() const { return {key_, value_}; }

std::ostream& operator<<(std::ostream& stream, const ZqKeyValuePair& pair) {
  return stream << pair.Key() << "=" << pair.Value();
}
