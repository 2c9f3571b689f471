#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <concepts>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

// The dynamically typed value of the system: one of eight kinds. There is a single number
// kind: integers and floats are stored as double and come back rounded. Strict getters refuse
// any other kind; converting getters (ConvertTo...) turn some kinds into others.
//
// A plain value without locks: copying copies the held alternative (a list deeply, a data
// block by sharing it). Null, Boolean, Number and TimeStamp never allocate.
class ZqValue {
 public:
  enum class ZqValueType : int {
    Null = 0,
    Boolean = 1,
    Number = 2,
    TimeStamp = 3,
    String = 4,
    DataObject = 5,
    KeyValueList = 6,
    ValueList = 7,
  };

  struct NullValue {
    bool operator==(const NullValue&) const = default;
  };

  // Writes one alternative to a stream (see operator<<).
  struct ValuePrinter {
    std::ostream& stream;
    void operator()(const NullValue& value) const;
    void operator()(const bool& value) const;
    void operator()(const double& value) const;
    void operator()(const ZqTimestamp& value) const;
    void operator()(const std::string& value) const;
    void operator()(const std::shared_ptr<const ZqDataBlock>& value) const;
    void operator()(const ZqKeyValueList& value) const;
    void operator()(const ZqValueList& value) const;
  };

  // Null.
  ZqValue();
  ZqValue(const bool& value);
  ZqValue(const int& value);
  // To the nearest double: magnitudes above 2^53 lose their low bits.
  ZqValue(const long long& value);
  // `long` is the 64-bit integer type here (int64_t); it behaves as long long.
  ZqValue(const long& value);
  ZqValue(const float& value);
  ZqValue(const double& value);
  ZqValue(const ZqTimestamp& value);
  ZqValue(const std::string& value);
  ZqValue(std::string&& value);
  // `value` must not be null.
  ZqValue(const char* value);
  // A DataObject sharing the block. An empty pointer is kept as it is (see operator==).
  ZqValue(const std::shared_ptr<const ZqDataBlock>& block);
  ZqValue(const std::shared_ptr<ZqDataBlock>& block);
  // Pointers to derived block types (ZqHeapDataBlock, ...).
  template <typename Block>
  requires(std::derived_from<std::remove_const_t<Block>, ZqDataBlock> &&
           !std::same_as<std::remove_const_t<Block>, ZqDataBlock>) ZqValue(const std::shared_ptr<Block>& block)
      : ZqValue(std::shared_ptr<const ZqDataBlock>(block)) {}
  ZqValue(const ZqKeyValueList& list);
  ZqValue(ZqKeyValueList&& list);
  ZqValue(const ZqValueList& list);
  ZqValue(ZqValueList&& list);

  ZqValue(const ZqValue& other);
  ZqValue(ZqValue&& other) noexcept;
  // Both assignments are safe when the source lives inside this value (a node replaced by
  // one of its children).
  ZqValue& operator=(const ZqValue& other);
  ZqValue& operator=(ZqValue&& other) noexcept;
  ~ZqValue();

  // Each takes the kind and conversion of the matching constructor; the held alternative is
  // assigned in place when the kind does not change.
  ZqValue& operator=(const bool& value);
  ZqValue& operator=(const int& value);
  ZqValue& operator=(const long long& value);
  ZqValue& operator=(const long& value);
  ZqValue& operator=(const float& value);
  ZqValue& operator=(const double& value);
  ZqValue& operator=(const ZqTimestamp& value);
  ZqValue& operator=(const std::string& value);
  ZqValue& operator=(std::string&& value);
  ZqValue& operator=(const char* value);
  ZqValue& operator=(const std::shared_ptr<const ZqDataBlock>& block);
  ZqValue& operator=(const ZqKeyValueList& list);
  ZqValue& operator=(ZqKeyValueList&& list);
  ZqValue& operator=(const ZqValueList& list);
  ZqValue& operator=(ZqValueList&& list);

  ZqValueType GetValueType() const;
  std::string GetValueTypeString() const;
  // "Null", "Boolean", "Number", "TimeStamp", "String", "DataObject", "KeyValueList",
  // "ValueList". Throws std::runtime_error "TypeToString: Unexpected type: <n>" otherwise.
  static std::string TypeToString(ZqValueType type);

  // Strict getters: each throws std::runtime_error
  // "ZqValue trying to get <held kind> as <asked kind>" for any other kind.
  bool GetBoolean() const;
  // The number rounded half away from zero. Beyond the signed 64-bit range, or NaN, throws
  // boost::numeric::positive_overflow or boost::numeric::negative_overflow.
  long long GetInt() const;
  double GetDouble() const;
  ZqTimestamp GetTimeStamp() const;
  const std::string& GetString() const&;
  // Moves the string out; the value stays a String, empty.
  std::string GetString() &&;
  // May be an empty pointer if the value was made from one.
  std::shared_ptr<const ZqDataBlock> GetData() const;
  ZqKeyValueList& GetKeyValueList() &;
  const ZqKeyValueList& GetKeyValueList() const&;
  // Moves the list out; the value stays a KeyValueList, empty.
  ZqKeyValueList GetKeyValueList() &&;
  ZqValueList& GetValueList() &;
  const ZqValueList& GetValueList() const&;
  ZqValueList GetValueList() &&;

  // Converting getters. A kind that cannot be converted throws std::runtime_error
  // "<signature> Cannot convert <kind> value to <target>."
  //   Null -> 0, Boolean -> 0 or 1, Number -> rounded as GetInt, String -> parsed
  //   ("+12", "-12"; no blanks, point or exponent).
  long long ConvertToInt() const;
  //   Number, or String parsed ("1e3", "-inf", "nan"; the whole string).
  double ConvertToDouble() const;
  //   Boolean; Number: true unless 0 (NaN gives true); String: "1"/"true" or "0"/"false",
  //   case-insensitive.
  bool ConvertToBoolean() const;
  //   Boolean "true"/"false", Number with 17 significant digits ("%.17g"), TimeStamp in its
  //   display form with 9 fraction digits, String as it is.
  std::string ConvertToString() const;
  //   Number only: "0x" and the rounded value in lower-case hexadecimal (two's complement
  //   for negative numbers).
  std::string ConvertToHexString() const;

  // Specialised for long long, long, int (low 32 bits of ConvertToInt), double, float, bool
  // (converting), and std::string, ZqTimestamp, std::shared_ptr<const ZqDataBlock>,
  // ZqKeyValueList, ZqValueList (strict).
  template <typename T>
  T Get() const;

  // Different kinds are unequal. Numbers are equal within 20 units in the last place; NaN
  // equals NaN and nothing else. Data objects compare by size and bytes; an empty pointer
  // equals only an empty pointer. Key-value lists compare regardless of order.
  bool operator==(const ZqValue& other) const;

  // The JSON text of the value, written by the JSON family's writer (zqf/json), which installs
  // itself whenever that family is linked. Without it, throws std::logic_error.
  std::string ToJson(bool pretty) const;

  // The function behind ToJson; the JSON writer installs it at load time. Any thread.
  using JsonWriter = std::string (*)(const ZqValue& value, bool pretty);
  static void SetJsonWriter(JsonWriter writer);

 private:
  using Storage = std::variant<NullValue, bool, double, ZqTimestamp, std::string, std::shared_ptr<const ZqDataBlock>,
                               ZqKeyValueList, ZqValueList>;

  friend std::ostream& operator<<(std::ostream& stream, const ZqValue& value);

  static double Int32ToDouble(const int& value);
  static double Int64ToDouble(const long long& value);
  static double FloatToDouble(const float& value);

  void AssertType(ZqValueType type) const;
  template <typename T>
  void Assign(T&& value);

  Storage value_;
};

template <>
long long ZqValue::Get<long long>() const;
template <>
long ZqValue::Get<long>() const;
template <>
int ZqValue::Get<int>() const;
template <>
double ZqValue::Get<double>() const;
template <>
float ZqValue::Get<float>() const;
template <>
bool ZqValue::Get<bool>() const;
template <>
std::string ZqValue::Get<std::string>() const;
template <>
ZqTimestamp ZqValue::Get<ZqTimestamp>() const;
template <>
std::shared_ptr<const ZqDataBlock> ZqValue::Get<std::shared_ptr<const ZqDataBlock>>() const;
template <>
ZqKeyValueList ZqValue::Get<ZqKeyValueList>() const;
template <>
ZqValueList ZqValue::Get<ZqValueList>() const;

// Null "null", Boolean "true"/"false", Number as the stream formats a double, TimeStamp in its
// display form with 9 fraction digits, String as it is, DataObject as the block's address (an
// empty pointer as the null address), lists as ZqKeyValueList and ZqValueList print them.
// Nothing is quoted or escaped.
std::ostream& operator<<(std::ostream& stream, const ZqValue& value);

#include <zqf/value/ZqKeyValuePair.h>
