/*
 * Implements a value that holds one of eight kinds of content in a variant and converts between
 * them. Arithmetic input other than bool is stored as double, whatever its type. The named getters
 * demand the exact kind through AssertType, while the ConvertTo methods visit the content and
 * either convert it or throw; Get<T> converts for arithmetic types and is strict for the others.
 * Assignments secure the new content before the old is destroyed, since a value can be assigned
 * from something inside itself. JSON output goes through a function that has to be registered
 * first.
 */
#include <zqf/value/ZqValue.h>

#include <zqf/numeric/ZqMathUtils.h>

#include <boost/lexical_cast.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace {

using ValueType = ZqValue::ZqValueType;

// The kind of each alternative and the spelling of its type in conversion errors.
template <typename T>
struct Alternative;
// Each alternative needs a specialization here: RefuseConversion reads both members, so a refused
// type without one does not compile.
template <>
struct Alternative<ZqValue::NullValue> {
  static constexpr ValueType kind = ValueType::Null;
  static constexpr const char* name = "ZqValue::NullValue";
};
template <>
struct Alternative<bool> {
  static constexpr ValueType kind = ValueType::Boolean;
  static constexpr const char* name = "bool";
};
template <>
struct Alternative<double> {
  static constexpr ValueType kind = ValueType::Number;
  static constexpr const char* name = "double";
};
template <>
struct Alternative<ZqTimestamp> {
  static constexpr ValueType kind = ValueType::TimeStamp;
  static constexpr const char* name = "ZqTimestamp";
};
template <>
struct Alternative<std::string> {
  static constexpr ValueType kind = ValueType::String;
  static constexpr const char* name = "std::string";
};
template <>
struct Alternative<std::shared_ptr<const ZqDataBlock>> {
  static constexpr ValueType kind = ValueType::DataObject;
  static constexpr const char* name = "std::shared_ptr<const ZqDataBlock>";
};
template <>
struct Alternative<ZqKeyValueList> {
  static constexpr ValueType kind = ValueType::KeyValueList;
  static constexpr const char* name = "ZqKeyValueList";
};
template <>
struct Alternative<ZqValueList> {
  static constexpr ValueType kind = ValueType::ValueList;
  static constexpr const char* name = "ZqValueList";
};

// Being marked as not returning, it can end the visitor branches that would otherwise have to
// return a value. For Null in ConvertToDouble the text ends in "Cannot convert Null value to
// double."
template <typename T>
[[noreturn]] void RefuseConversion(const char* conversion, const char* ending) {
  throw std::runtime_error(std::string("auto ZqValue::") + conversion +
                           "()::(anonymous class)::operator()(const auto &) const [auto:1 = " + Alternative<T>::name +
                           "] Cannot convert " + ZqValue::TypeToString(Alternative<T>::kind) + ending);
}

// Half away from zero; the constant is the largest double below one half, so that it rounds
// to 0 itself. Outside the signed 64-bit range, or NaN, throws boost's overflow exceptions.
long long RoundToInt64(double number) {
  // NaN compares false with every bound, so a range check alone would not catch it.
  if (std::isnan(number)) {
    throw boost::numeric::negative_overflow();
  }
  // The offset takes the sign of the number: 2.5 gives 3, -2.5 gives -3 and 2.4 gives 2. With a
  // plain 0.5, the double just below one half would add up to exactly 1 and round the wrong way.
  const double rounded = std::trunc(number + std::copysign(0.49999999999999994, number));
  return boost::numeric_cast<long long>(rounded);
}

bool NumbersAreEqual(double a, double b) {
  // Settles equal infinities and zeros of either sign before the tolerant comparison.
  if (a == b) {
    return true;
  }
  // Two NaNs count as equal, unlike with the built-in operator, so a value holding NaN equals its
  // copy.
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b);
  }
  return ZqMathUtils::DoublesAreAlmostEqual(a, b, 20);
}

// Compares contents, so two separate blocks with the same bytes are equal. Two null pointers are
// equal too, but null differs from an empty block.
bool BlocksAreEqual(const std::shared_ptr<const ZqDataBlock>& a, const std::shared_ptr<const ZqDataBlock>& b) {
  if (!a || !b) {
    return !a && !b;
  }
  const uint64_t size = a->Size();
  if (size != b->Size()) {
    return false;
  }
  // For empty blocks memcmp is not called, as it must not be given a null pointer even for zero
  // bytes.
  return size == 0 || std::memcmp(a->Data(), b->Data(), size) == 0;
}

}  // namespace

ZqValue::ZqValue() = default;
ZqValue::ZqValue(const bool& value) : value_(std::in_place_type<bool>, value) {}
ZqValue::ZqValue(const int& value) : value_(std::in_place_type<double>, Int32ToDouble(value)) {}
// Whole numbers beyond 2^53 may be rounded: 9007199254740993 is stored as 9007199254740992.
ZqValue::ZqValue(const long long& value) : value_(std::in_place_type<double>, Int64ToDouble(value)) {}
ZqValue::ZqValue(const long& value) : ZqValue(static_cast<long long>(value)) {}
ZqValue::ZqValue(const float& value) : value_(std::in_place_type<double>, FloatToDouble(value)) {}
ZqValue::ZqValue(const double& value) : value_(std::in_place_type<double>, value) {}
ZqValue::ZqValue(const ZqTimestamp& value) : value_(value) {}
ZqValue::ZqValue(const std::string& value) : value_(std::in_place_type<std::string>, value) {}
ZqValue::ZqValue(std::string&& value) : value_(std::in_place_type<std::string>, std::move(value)) {}
// Without this overload a string literal would turn into a Boolean, because the built-in pointer
// conversion is preferred to building a std::string. The pointer must not be null.
ZqValue::ZqValue(const char* value) : value_(std::in_place_type<std::string>, value) {}
ZqValue::ZqValue(const std::shared_ptr<const ZqDataBlock>& block) : value_(block) {}
// The block is shared, not copied: changes made through the caller's non-const pointer show in
// this value.
ZqValue::ZqValue(const std::shared_ptr<ZqDataBlock>& block)
    : value_(std::in_place_type<std::shared_ptr<const ZqDataBlock>>, block) {}
ZqValue::ZqValue(const ZqKeyValueList& list) : value_(std::in_place_type<ZqKeyValueList>, list) {}
ZqValue::ZqValue(ZqKeyValueList&& list) : value_(std::in_place_type<ZqKeyValueList>, std::move(list)) {}
ZqValue::ZqValue(const ZqValueList& list) : value_(std::in_place_type<ZqValueList>, list) {}
ZqValue::ZqValue(ZqValueList&& list) : value_(std::in_place_type<ZqValueList>, std::move(list)) {}

ZqValue::ZqValue(const ZqValue& other) = default;
ZqValue::ZqValue(ZqValue&& other) noexcept = default;
ZqValue::~ZqValue() = default;

// The source may live inside this value: take it out completely before the held alternative
// is destroyed.
ZqValue& ZqValue::operator=(const ZqValue& other) {
  if (this != &other) {
    Storage copy(other.value_);
    // Reached only after the copy has succeeded, so a copy that throws leaves this value as it
    // was.
    value_ = std::move(copy);
  }
  return *this;
}

// The source keeps its kind with moved-from content; it does not become Null.
ZqValue& ZqValue::operator=(ZqValue&& other) noexcept {
  if (this != &other) {
    Storage moved(std::move(other.value_));
    value_ = std::move(moved);
  }
  return *this;
}

// The decayed argument type selects the alternative, so callers must pass exactly a stored type.
// That is why integers and floats are turned into double first, and character pointers into
// std::string. If the kind stays the same, the held object is assigned to and can reuse its
// memory.
template <typename T>
void ZqValue::Assign(T&& value) {
  using A = std::decay_t<T>;
  if (A* held = std::get_if<A>(&value_)) {
    *held = std::forward<T>(value);
  } else {
    A fresh(std::forward<T>(value));  // before the old alternative (which may own the source) dies
    value_.template emplace<A>(std::move(fresh));
  }
}

ZqValue& ZqValue::operator=(const bool& value) {
  Assign(value);
  return *this;
}
ZqValue& ZqValue::operator=(const int& value) {
  Assign(Int32ToDouble(value));
  return *this;
}
ZqValue& ZqValue::operator=(const long long& value) {
  Assign(Int64ToDouble(value));
  return *this;
}
// Takes the long long path, so both integer types are stored alike.
ZqValue& ZqValue::operator=(const long& value) { return *this = static_cast<long long>(value); }
ZqValue& ZqValue::operator=(const float& value) {
  Assign(FloatToDouble(value));
  return *this;
}
ZqValue& ZqValue::operator=(const double& value) {
  Assign(value);
  return *this;
}
ZqValue& ZqValue::operator=(const ZqTimestamp& value) {
  Assign(value);
  return *this;
}
ZqValue& ZqValue::operator=(const std::string& value) {
  Assign(value);
  return *this;
}
ZqValue& ZqValue::operator=(std::string&& value) {
  Assign(std::move(value));
  return *this;
}
ZqValue& ZqValue::operator=(const char* value) {
  Assign(std::string(value));
  return *this;
}
ZqValue& ZqValue::operator=(const std::shared_ptr<const ZqDataBlock>& block) {
  Assign(block);
  return *this;
}
ZqValue& ZqValue::operator=(const ZqKeyValueList& list) {
  Assign(list);
  return *this;
}
ZqValue& ZqValue::operator=(ZqKeyValueList&& list) {
  Assign(std::move(list));
  return *this;
}
ZqValue& ZqValue::operator=(const ZqValueList& list) {
  Assign(list);
  return *this;
}
ZqValue& ZqValue::operator=(ZqValueList&& list) {
  Assign(std::move(list));
  return *this;
}

double ZqValue::Int32ToDouble(const int& value) { return static_cast<double>(value); }
double ZqValue::Int64ToDouble(const long long& value) { return static_cast<double>(value); }
double ZqValue::FloatToDouble(const float& value) { return static_cast<double>(value); }

// The variant's index is used directly as the kind, so the enumerators must stay in the order of
// the alternatives.
ZqValue::ZqValueType ZqValue::GetValueType() const { return static_cast<ZqValueType>(value_.index()); }

std::string ZqValue::GetValueTypeString() const { return TypeToString(GetValueType()); }

std::string ZqValue::TypeToString(ZqValueType type) {
  switch (type) {
    case ZqValueType::Null:
      return "Null";
    case ZqValueType::Boolean:
      return "Boolean";
    case ZqValueType::Number:
      return "Number";
    case ZqValueType::TimeStamp:
      return "TimeStamp";
    case ZqValueType::String:
      return "String";
    case ZqValueType::DataObject:
      return "DataObject";
    case ZqValueType::KeyValueList:
      return "KeyValueList";
    case ZqValueType::ValueList:
      return "ValueList";
  }
  // Reached only by a number cast to the enumeration without matching an enumerator.
  throw std::runtime_error(std::string("TypeToString") +
                           ": Unexpected type: " + std::to_string(static_cast<int>(type)));
}

// Names both kinds on failure, for example "ZqValue trying to get String as Number".
void ZqValue::AssertType(ZqValueType type) const {
  const ZqValueType held = GetValueType();
  if (held != type) {
    throw std::runtime_error("ZqValue trying to get " + TypeToString(held) + " as " + TypeToString(type));
  }
}

// No conversion is made: a Number 1 is refused here, while ConvertToBoolean gives true for it.
bool ZqValue::GetBoolean() const {
  AssertType(ZqValueType::Boolean);
  return std::get<bool>(value_);
}

// Rounds, so 2.5 gives 3. A wrong kind throws a runtime_error, but a number outside the 64-bit
// range throws boost's overflow exception, which is a bad_cast.
long long ZqValue::GetInt() const {
  AssertType(ZqValueType::Number);
  return RoundToInt64(std::get<double>(value_));
}

double ZqValue::GetDouble() const {
  AssertType(ZqValueType::Number);
  return std::get<double>(value_);
}

ZqTimestamp ZqValue::GetTimeStamp() const {
  AssertType(ZqValueType::TimeStamp);
  return std::get<ZqTimestamp>(value_);
}

const std::string& ZqValue::GetString() const& {
  AssertType(ZqValueType::String);
  return std::get<std::string>(value_);
}

std::string ZqValue::GetString() && {
  AssertType(ZqValueType::String);
  std::string& held = std::get<std::string>(value_);
  std::string out = std::move(held);
  // A moved-from string may hold anything; clearing it leaves this value a String with empty text.
  held.clear();
  return out;
}

// The result shares ownership of the block and can be null, as the constructors accept a null
// pointer.
std::shared_ptr<const ZqDataBlock> ZqValue::GetData() const {
  AssertType(ZqValueType::DataObject);
  return std::get<std::shared_ptr<const ZqDataBlock>>(value_);
}

ZqKeyValueList& ZqValue::GetKeyValueList() & {
  AssertType(ZqValueType::KeyValueList);
  return std::get<ZqKeyValueList>(value_);
}

// The reference points into this value and ends when another kind is assigned. On a temporary the
// overload below moves the list out instead.
const ZqKeyValueList& ZqValue::GetKeyValueList() const& {
  AssertType(ZqValueType::KeyValueList);
  return std::get<ZqKeyValueList>(value_);
}

ZqKeyValueList ZqValue::GetKeyValueList() && {
  AssertType(ZqValueType::KeyValueList);
  return std::move(std::get<ZqKeyValueList>(value_));  // the move leaves the held list empty
}

ZqValueList& ZqValue::GetValueList() & {
  AssertType(ZqValueType::ValueList);
  return std::get<ZqValueList>(value_);
}

const ZqValueList& ZqValue::GetValueList() const& {
  AssertType(ZqValueType::ValueList);
  return std::get<ZqValueList>(value_);
}

ZqValueList ZqValue::GetValueList() && {
  AssertType(ZqValueType::ValueList);
  return std::move(std::get<ZqValueList>(value_));
}

long long ZqValue::ConvertToInt() const {
  return std::visit(
      [](const auto& held) -> long long {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          return 0;
        } else if constexpr (std::is_same_v<T, bool>) {
          return held ? 1 : 0;
        } else if constexpr (std::is_same_v<T, double>) {
          return RoundToInt64(held);
        } else if constexpr (std::is_same_v<T, std::string>) {
          try {
            // The whole text must be an integer: "42" works, while "2.5", " 42" and an empty
            // string throw, although a Number 2.5 converts to 3.
            return boost::lexical_cast<long long>(held);
          } catch (const boost::bad_lexical_cast& e) {
            throw std::runtime_error(
                "auto ZqValue::ConvertToInt()::(anonymous class)::operator()(const std::string &) const"
                "Failed to parse string " +
                held + " as integer: " + e.what());
          }
        } else {
          RefuseConversion<T>("ConvertToInt", " value to integer.");
        }
      },
      value_);
}

// Null and Boolean are refused here but accepted by ConvertToInt, so for true Get<int> gives 1 and
// Get<double> throws.
double ZqValue::ConvertToDouble() const {
  return std::visit(
      [](const auto& held) -> double {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, double>) {
          return held;
        } else if constexpr (std::is_same_v<T, std::string>) {
          try {
            return boost::lexical_cast<double>(held);
          } catch (const boost::bad_lexical_cast& e) {
            throw std::runtime_error(
                "auto ZqValue::ConvertToDouble()::(anonymous class)::operator()(const std::string &) const"
                "Failed to parse string " +
                held + " as double: " + e.what());
          }
        } else {
          RefuseConversion<T>("ConvertToDouble", " value to double.");
        }
      },
      value_);
}

bool ZqValue::ConvertToBoolean() const {
  return std::visit(
      [](const auto& held) -> bool {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, bool>) {
          return held;
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN is unequal to zero and therefore counts as true.
          return held != 0.0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          std::string lower = held;
          for (char& c : lower) {
            // The cast to unsigned char is needed because tolower is undefined for negative
            // characters other than EOF.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          }
          // "TRUE" and "1" pass after lowering, but nothing is trimmed or guessed: "yes", " true"
          // and an empty string throw.
          if (lower == "1" || lower == "true") {
            return true;
          }
          if (lower == "0" || lower == "false") {
            return false;
          }
          throw std::runtime_error(
              "auto ZqValue::ConvertToBoolean()::(anonymous class)::operator()(const std::string &) const"
              " Cannot interpret string value  '" +
              held + "' value as bool.");
        } else {
          RefuseConversion<T>("ConvertToBoolean", " value to bool.");
        }
      },
      value_);
}

std::string ZqValue::ConvertToString() const {
  return std::visit(
      [](const auto& held) -> std::string {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, bool>) {
          return held ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // The longest result, such as -1.7976931348623157e+308, takes 24 characters and the
          // terminator, so 32 are enough.
          char text[32];
          // 17 significant digits let the exact double be read back, at the price of longer text:
          // 0.1 gives 0.10000000000000001, while 5 stays 5.
          std::snprintf(text, sizeof text, "%.*g", 17, held);
          return text;
        } else if constexpr (std::is_same_v<T, ZqTimestamp>) {
          return held.GetFormattedString(9, false, false);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return held;
        } else {
          // Null ends here as well: it has no text form, though printing to a stream writes
          // "null".
          RefuseConversion<T>("ConvertToString", " value to string.");
        }
      },
      value_);
}

std::string ZqValue::ConvertToHexString() const {
  return std::visit(
      [](const auto& held) -> std::string {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, double>) {
          // Negative numbers as their 64-bit two's complement, as a stream in hex mode does.
          const auto bits = static_cast<unsigned long long>(RoundToInt64(held));
          // 64 bits need at most 16 hex digits, so to_chars cannot run out of room and its error
          // code is not read. It writes no terminator, hence the string built from the two ends.
          // 255 gives 0xff, and -1 gives 0x followed by sixteen f.
          char digits[16];
          const auto end = std::to_chars(digits, digits + sizeof digits, bits, 16).ptr;
          return "0x" + std::string(digits, end);
        } else {
          RefuseConversion<T>("ConvertToHexString", " value to hex string.");
        }
      },
      value_);
}

template <>
long long ZqValue::Get<long long>() const {
  return ConvertToInt();
}
template <>
long ZqValue::Get<long>() const {
  return ConvertToInt();
}
// Accepts whatever ConvertToInt does, including Null, Boolean and numeric text. A large result is
// cut without an error: 4294967297 gives 1.
template <>
int ZqValue::Get<int>() const {
  return static_cast<int>(ConvertToInt());  // low 32 bits
}
template <>
double ZqValue::Get<double>() const {
  return ConvertToDouble();
}
template <>
float ZqValue::Get<float>() const {
  return static_cast<float>(ConvertToDouble());
}
template <>
bool ZqValue::Get<bool>() const {
  return ConvertToBoolean();
}
// Strict, unlike the arithmetic versions: a Number throws here and needs ConvertToString.
template <>
std::string ZqValue::Get<std::string>() const {
  return GetString();
}
template <>
ZqTimestamp ZqValue::Get<ZqTimestamp>() const {
  return GetTimeStamp();
}
template <>
std::shared_ptr<const ZqDataBlock> ZqValue::Get<std::shared_ptr<const ZqDataBlock>>() const {
  return GetData();
}
// Returns a copy of the list, so changes to the result do not reach this value.
template <>
ZqKeyValueList ZqValue::Get<ZqKeyValueList>() const {
  return GetKeyValueList();
}
template <>
ZqValueList ZqValue::Get<ZqValueList>() const {
  return GetValueList();
}

bool ZqValue::operator==(const ZqValue& other) const {
  // Values of different kinds are never equal, so Number 1 differs from Boolean true and String
  // "1". The test must come first, because std::get below throws for another alternative.
  if (value_.index() != other.value_.index()) {
    return false;
  }
  return std::visit(
      [&other](const auto& held) -> bool {
        using T = std::decay_t<decltype(held)>;
        const T& theirs = std::get<T>(other.value_);
        if constexpr (std::is_same_v<T, double>) {
          return NumbersAreEqual(held, theirs);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const ZqDataBlock>>) {
          return BlocksAreEqual(held, theirs);
        } else {
          // Lists compare their elements with this same operator, so the tolerance for numbers
          // applies at every depth.
          return held == theirs;
        }
      },
      value_);
}

void ZqValue::ValuePrinter::operator()(const NullValue&) const { stream << "null"; }
void ZqValue::ValuePrinter::operator()(const bool& value) const { stream << (value ? "true" : "false"); }
// Follows the stream's own precision, by default six digits: 1234567 is printed as 1.23457e+06,
// where ConvertToString gives all digits.
void ZqValue::ValuePrinter::operator()(const double& value) const { stream << value; }
void ZqValue::ValuePrinter::operator()(const ZqTimestamp& value) const {
  stream << value.GetFormattedString(9, false, false);
}
void ZqValue::ValuePrinter::operator()(const std::string& value) const { stream << value; }
// Prints the address of the block, not its bytes, so equal values can print differently.
void ZqValue::ValuePrinter::operator()(const std::shared_ptr<const ZqDataBlock>& value) const {
  stream << static_cast<const void*>(value.get());
}
// Calls the list's stream operator, which prints each value through this visitor again, so nested
// lists come out whole.
void ZqValue::ValuePrinter::operator()(const ZqKeyValueList& value) const { stream << value; }
void ZqValue::ValuePrinter::operator()(const ZqValueList& value) const { stream << value; }

std::ostream& operator<<(std::ostream& stream, const ZqValue& value) {
  std::visit(ZqValue::ValuePrinter{stream}, value.value_);
  return stream;
}

namespace {
// Stays null until SetJsonWriter is called, and ToJson throws until then. It is atomic because it
// is shared by all values, whichever thread they are used on.
std::atomic<ZqValue::JsonWriter> jsonWriter{nullptr};
}  // namespace

void ZqValue::SetJsonWriter(JsonWriter writer) { jsonWriter.store(writer); }

std::string ZqValue::ToJson(bool pretty) const {
  // Loaded once, so that the null test and the call use the same pointer even if another thread
  // sets a new writer in between.
  const JsonWriter writer = jsonWriter.load();
  if (writer == nullptr) {
    throw std::logic_error("ZqValue::ToJson: the JSON writer (zqf/json) is not linked");
  }
  return writer(*this, pretty);
}
