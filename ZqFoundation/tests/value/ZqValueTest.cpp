/*
 * Exercises a value that holds one of eight kinds, from null to nested lists, through
 * construction, strict getters, looser conversions, equality, printing and assignment. Many tests
 * walk a table of cases, and the failure tables compare the entire exception text, so its wording
 * is part of what is checked. Numbers are held as doubles, which explains the rounding, overflow
 * and precision cases. The later tests deal with ownership: values replaced by their own
 * descendants, contents moved out through getters, and data blocks shared between copies.
 */
#include "support/ZqErrorText.h"

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace zq_value_test {

namespace {

using Type = ZqValue::ZqValueType;

std::shared_ptr<ZqHeapDataBlock> Block(const std::string& bytes) { return ZqHeapDataBlock::CreateFromString(bytes); }

std::string Printed(const ZqValue& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Moves up one representable double at a time, so steps is an exact distance in ulps; one step
// from 1.0 gives 1.0000000000000002.
double UlpsAbove(double x, int steps) {
  for (int i = 0; i < steps; ++i) {
    x = std::nextafter(x, std::numeric_limits<double>::infinity());
  }
  return x;
}

const ZqTimestamp kOneAndAHalfSeconds(1'500'000'000LL);

}  // namespace

TEST(ZqValueTest, EachConstructorGivesItsKind) {
  const std::shared_ptr<ZqDataBlock> mutableBlock = Block("ab");
  const std::shared_ptr<const ZqDataBlock> constBlock = Block("ab");
  struct Case {
    ZqValue value;
    Type type;
    const char* name;
  };
  // The string literal row guards an overload trap: a pointer turns into bool by a built-in
  // conversion that ranks above the one to std::string, so without a constructor for character
  // pointers it would come out as Boolean.
  const Case cases[] = {
      {ZqValue(), Type::Null, "Null"},
      {ZqValue(true), Type::Boolean, "Boolean"},
      {ZqValue(5), Type::Number, "Number"},
      {ZqValue(5LL), Type::Number, "Number"},
      {ZqValue(int64_t{5}), Type::Number, "Number"},
      {ZqValue(0.5f), Type::Number, "Number"},
      {ZqValue(0.5), Type::Number, "Number"},
      {ZqValue(kOneAndAHalfSeconds), Type::TimeStamp, "TimeStamp"},
      {ZqValue("text"), Type::String, "String"},
      {ZqValue(std::string("text")), Type::String, "String"},
      {ZqValue(mutableBlock), Type::DataObject, "DataObject"},
      {ZqValue(constBlock), Type::DataObject, "DataObject"},
      {ZqValue(Block("x")), Type::DataObject, "DataObject"},
      {ZqValue(ZqKeyValueList()), Type::KeyValueList, "KeyValueList"},
      {ZqValue(ZqValueList()), Type::ValueList, "ValueList"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.GetValueType(), c.type) << c.name;
    EXPECT_EQ(c.value.GetValueTypeString(), c.name);
  }
  // Pins the numeric value of each kind, Null at 0 to ValueList at 7, so reordering the
  // enumeration fails here.
  const Type order[] = {Type::Null,   Type::Boolean,    Type::Number,       Type::TimeStamp,
                        Type::String, Type::DataObject, Type::KeyValueList, Type::ValueList};
  for (int kind = 0; kind < 8; ++kind) {
    EXPECT_EQ(static_cast<int>(order[kind]), kind);
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqValue::TypeToString(static_cast<Type>(8)); }),
            "TypeToString: Unexpected type: 8");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqValue::TypeToString(static_cast<Type>(-1)); }),
            "TypeToString: Unexpected type: -1");
}

TEST(ZqValueTest, StrictGettersRefuseOtherKinds) {
  const ZqValue five(5);
  EXPECT_EQ(five.GetInt(), 5);
  EXPECT_EQ(five.Get<int>(), 5);
  EXPECT_EQ(five.GetDouble(), 5.0);
  struct Case {
    std::function<void()> get;
    const char* expected;
  };
  // The message gives the held kind first and the requested one second. Both GetInt() and
  // GetDouble() report Number, as the kind does not tell integers from fractions.
  const Case cases[] = {
      {[&] { five.GetBoolean(); }, "ZqValue trying to get Number as Boolean"},
      {[] { ZqValue("5").GetInt(); }, "ZqValue trying to get String as Number"},
      {[] { ZqValue(true).GetDouble(); }, "ZqValue trying to get Boolean as Number"},
      {[&] { five.GetString(); }, "ZqValue trying to get Number as String"},
      {[&] { five.Get<std::string>(); }, "ZqValue trying to get Number as String"},
      {[] { ZqValue().GetTimeStamp(); }, "ZqValue trying to get Null as TimeStamp"},
      {[] { ZqValue(ZqValueList()).GetData(); }, "ZqValue trying to get ValueList as DataObject"},
      {[] { ZqValue(ZqValueList()).GetKeyValueList(); }, "ZqValue trying to get ValueList as KeyValueList"},
      {[] { ZqValue(ZqKeyValueList()).Get<ZqValueList>(); }, "ZqValue trying to get KeyValueList as ValueList"},
      {[] { ZqValue("x").Get<ZqTimestamp>(); }, "ZqValue trying to get String as TimeStamp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>(c.get), c.expected);
  }
}

TEST(ZqValueTest, RoundsNumbersHalfAwayFromZero) {
  struct Case {
    double number;
    long long expected;
  };
  // 0.49999999999999994 is the largest double below 0.5. Adding 0.5 to it rounds to exactly 1.0,
  // so rounding by adding a half and cutting off would give 1 where 0 is expected.
  const Case cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {0.5, 1},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {1.4999999999999998, 1},
      {-7.6, -8},
      {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
      {-9223372036854774784.0, -9223372036854774784LL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqValue(c.number).GetInt(), c.expected) << c.number;
    EXPECT_EQ(ZqValue(c.number).ConvertToInt(), c.expected) << c.number;
  }
  // 2^53 + 1 has no double of its own, and storing it as one rounds it to the even neighbour 2^53.
  EXPECT_EQ(ZqValue(9007199254740993LL).GetInt(), 9007199254740992LL);
}

TEST(ZqValueTest, NumbersBeyondTheInt64RangeThrowBoostsOverflow) {
  const double positive[] = {9.3e18, 9223372036854775808.0, std::numeric_limits<double>::infinity()};
  for (double number : positive) {
    EXPECT_EQ(ZqErrorText<boost::numeric::positive_overflow>([&] { ZqValue(number).GetInt(); }),
              "bad numeric conversion: positive overflow")
        << number;
  }
  // -2^63 would fit a 64-bit integer but is refused, so the lower limit itself is excluded; the
  // next double towards zero passes in the rounding test above. NaN is reported as negative
  // overflow.
  const double negative[] = {-9223372036854775808.0, -1e300, -std::numeric_limits<double>::infinity(), std::nan("")};
  for (double number : negative) {
    EXPECT_EQ(ZqErrorText<boost::numeric::negative_overflow>([&] { ZqValue(number).ConvertToInt(); }),
              "bad numeric conversion: negative overflow")
        << number;
    EXPECT_EQ(ZqErrorText<boost::numeric::negative_overflow>([&] { ZqValue(number).ConvertToHexString(); }),
              "bad numeric conversion: negative overflow")
        << number;
  }
}

TEST(ZqValueTest, TemplateGettersNarrowAsTheirTypeDoes) {
  // 4294967297 is 2^32 + 1, and only its low 32 bits survive the narrowing to int, giving 1.
  EXPECT_EQ(ZqValue(4294967297.0).Get<int>(), 1);
  EXPECT_EQ(ZqValue(-1).Get<int>(), -1);
  // 2^31 wraps to the lowest int. That is written as -2147483647 - 1 because the literal
  // 2147483648 does not fit an int.
  EXPECT_EQ(ZqValue(2147483648.0).Get<int>(), -2147483647 - 1);
  EXPECT_EQ(ZqValue(1e12).Get<long long>(), 1'000'000'000'000LL);
  EXPECT_EQ(ZqValue(1e12).Get<int64_t>(), int64_t{1'000'000'000'000});
  EXPECT_EQ(ZqValue(0.1).Get<float>(), 0.1f);
  // The template getter parses text for these target types, whereas GetInt() throws for a String
  // value. The other way round there is no such leniency: asking a number for a std::string
  // throws.
  EXPECT_EQ(ZqValue("2.5").Get<double>(), 2.5);
  EXPECT_EQ(ZqValue("7").Get<long long>(), 7);
  EXPECT_TRUE(ZqValue("true").Get<bool>());
  EXPECT_EQ(ZqValue("s").Get<std::string>(), "s");
  EXPECT_EQ(ZqValue(kOneAndAHalfSeconds).Get<ZqTimestamp>(), kOneAndAHalfSeconds);
  const ZqKeyValueList list{{"a", 1}};
  EXPECT_EQ(ZqValue(list).Get<ZqKeyValueList>(), list);
  const auto block = Block("xyz");
  EXPECT_EQ(ZqValue(block).Get<std::shared_ptr<const ZqDataBlock>>().get(), block.get());
}

TEST(ZqValueTest, ConvertsStringsToIntegersStrictly) {
  struct Good {
    const char* text;
    long long expected;
  };
  // Both 64-bit limits must come out exact, so the text cannot pass through a double, which would
  // turn 9223372036854775807 into 2^63.
  const Good good[] = {
      {"12", 12},
      {"+12", 12},
      {"-12", -12},
      {"007", 7},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
  };
  for (const Good& c : good) {
    EXPECT_EQ(ZqValue(c.text).ConvertToInt(), c.expected) << c.text;
  }
  // The texts cover blanks, a decimal point, no digits, one beyond either limit, an exponent, a
  // hex prefix and stray signs.
  const char* bad[] = {" 12", "12 ",  "12.0", "",   "9223372036854775808", "-9223372036854775809",
                       "1e3", "0x10", "+",    "--1"};
  for (const char* text : bad) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqValue(text).ConvertToInt(); }),
              std::string("auto ZqValue::ConvertToInt()::(anonymous class)::operator()(const std::string &) "
                          "constFailed to parse string ") +
                  text + " as integer: bad lexical cast: source type value could not be interpreted as target");
  }
  // Null gives 0 and a Boolean 0 or 1 here, while ConvertToDouble() refuses both kinds.
  EXPECT_EQ(ZqValue().ConvertToInt(), 0);
  EXPECT_EQ(ZqValue(true).ConvertToInt(), 1);
  EXPECT_EQ(ZqValue(false).ConvertToInt(), 0);
}

TEST(ZqValueTest, ConvertsStringsToDoubles) {
  struct Good {
    const char* text;
    double expected;
  };
  // Digits may be missing on one side of the point, and infinity is accepted in each of these
  // spellings and cases.
  const Good good[] = {
      {"1e3", 1000.0},     {"-2.5", -2.5},         {".5", 0.5},       {"5.", 5.0}, {"+1E-2", 0.01},
      {"-INF", -INFINITY}, {"Infinity", INFINITY}, {"inf", INFINITY},
  };
  for (const Good& c : good) {
    EXPECT_EQ(ZqValue(c.text).ConvertToDouble(), c.expected) << c.text;
  }
  // isnan() is needed since NaN compares unequal to itself; a sign and a payload in brackets are
  // accepted.
  for (const char* text : {"nan", "NaN", "-nan", "nan(1)"}) {
    EXPECT_TRUE(std::isnan(ZqValue(text).ConvertToDouble())) << text;
  }
  for (const char* text : {"1e", "1e+", "1-", " 1", "1.5 ", "", "abc", "0x10", "1,5"}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqValue(text).ConvertToDouble(); }),
              std::string("auto ZqValue::ConvertToDouble()::(anonymous class)::operator()(const std::string &) "
                          "constFailed to parse string ") +
                  text + " as double: bad lexical cast: source type value could not be interpreted as target");
  }
}

TEST(ZqValueTest, ConvertsToBoolean) {
  struct Case {
    ZqValue value;
    bool expected;
  };
  // Text is matched without regard to case. A number is false when it equals zero, which includes
  // -0.0; NaN equals nothing and so is true.
  const Case cases[] = {
      {ZqValue("TRUE"), true}, {ZqValue("1"), true},  {ZqValue("False"), false},
      {ZqValue("0"), false},   {ZqValue(true), true}, {ZqValue(0.0), false},
      {ZqValue(-0.0), false},  {ZqValue(0.25), true}, {ZqValue(std::nan("")), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.ConvertToBoolean(), c.expected) << c.value;
  }
  for (const char* text : {"yes", "", " true", "2"}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqValue(text).ConvertToBoolean(); }),
              std::string("auto ZqValue::ConvertToBoolean()::(anonymous class)::operator()(const std::string &) "
                          "const Cannot interpret string value  '") +
                  text + "' value as bool.");
  }
}

TEST(ZqValueTest, ConvertsToStringsAndHexStrings) {
  struct Case {
    ZqValue value;
    std::string expected;
  };
  // Seventeen significant digits are enough to restore any double exactly, which is why 0.1 shows
  // its stored error while 3.0 still prints as 3.
  const Case strings[] = {
      {ZqValue(0.1), "0.10000000000000001"},
      {ZqValue(3.0), "3"},
      {ZqValue(1e20), "1e+20"},
      {ZqValue(-0.0), "-0"},
      {ZqValue(true), "true"},
      {ZqValue(false), "false"},
      {ZqValue("as is"), "as is"},
      {ZqValue(kOneAndAHalfSeconds), "1970/01/01 00:00:01.500000000"},
  };
  for (const Case& c : strings) {
    EXPECT_EQ(c.value.ConvertToString(), c.expected);
  }
  // The number is rounded first, then printed as an unsigned 64-bit pattern: 255.4 becomes 255 and
  // 0xff, 4095.5 becomes 4096 and 0x1000, and -1 has all 64 bits set.
  const Case hex[] = {
      {ZqValue(255.4), "0xff"},
      {ZqValue(-1), "0xffffffffffffffff"},
      {ZqValue(0), "0x0"},
      {ZqValue(4095.5), "0x1000"},
  };
  for (const Case& c : hex) {
    EXPECT_EQ(c.value.ConvertToHexString(), c.expected);
  }
}

TEST(ZqValueTest, RefusedConversionsNameTheKindAndTarget) {
  const std::string prefix = "auto ZqValue::";
  // Each expected text is put together as prefix, conversion, middle, typeName, ending. typeName
  // is the C++ type held for the kind, so changing how a kind is stored changes these messages.
  const std::string middle = "()::(anonymous class)::operator()(const auto &) const [auto:1 = ";
  struct Case {
    std::function<void()> convert;
    const char* conversion;
    const char* typeName;
    const char* ending;
  };
  const Case cases[] = {
      {[] { ZqValue(kOneAndAHalfSeconds).ConvertToInt(); }, "ConvertToInt", "ZqTimestamp",
       "] Cannot convert TimeStamp value to integer."},
      {[] { ZqValue(Block("b")).ConvertToInt(); }, "ConvertToInt", "std::shared_ptr<const ZqDataBlock>",
       "] Cannot convert DataObject value to integer."},
      {[] { ZqValue().ConvertToDouble(); }, "ConvertToDouble", "ZqValue::NullValue",
       "] Cannot convert Null value to double."},
      {[] { ZqValue(true).ConvertToDouble(); }, "ConvertToDouble", "bool", "] Cannot convert Boolean value to double."},
      {[] { ZqValue().ConvertToBoolean(); }, "ConvertToBoolean", "ZqValue::NullValue",
       "] Cannot convert Null value to bool."},
      {[] { ZqValue(ZqKeyValueList()).ConvertToBoolean(); }, "ConvertToBoolean", "ZqKeyValueList",
       "] Cannot convert KeyValueList value to bool."},
      {[] { ZqValue().ConvertToString(); }, "ConvertToString", "ZqValue::NullValue",
       "] Cannot convert Null value to string."},
      {[] { ZqValue(ZqValueList()).ConvertToString(); }, "ConvertToString", "ZqValueList",
       "] Cannot convert ValueList value to string."},
      {[] { ZqValue("ff").ConvertToHexString(); }, "ConvertToHexString", "std::string",
       "] Cannot convert String value to hex string."},
      {[] { ZqValue(true).ConvertToHexString(); }, "ConvertToHexString", "bool",
       "] Cannot convert Boolean value to hex string."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>(c.convert), prefix + c.conversion + middle + c.typeName + c.ending);
  }
}

TEST(ZqValueTest, EqualityByKindWithUlpToleranceForNumbers) {
  const auto block = Block("abc");
  // An empty pointer still makes a DataObject value. It equals another empty one but not a block
  // of zero bytes.
  const std::shared_ptr<const ZqDataBlock> none;
  struct Case {
    ZqValue a;
    ZqValue b;
    bool equal;
  };
  // Numbers 20 ulps apart are equal and 21 are not, so equality does not carry along a chain of
  // close values. NaN equals NaN here, unlike plain doubles. 1e-310 and -1e-310 differ despite
  // being tiny, though 0.0 equals -0.0. The three-character string keeps its embedded null, so the
  // length counts in the comparison.
  const Case cases[] = {
      {ZqValue(), ZqValue(), true},
      {ZqValue(), ZqValue(false), false},
      {ZqValue(), ZqValue(0), false},
      {ZqValue(1), ZqValue(true), false},
      {ZqValue(1), ZqValue("1"), false},
      {ZqValue(0.1 + 0.2), ZqValue(0.3), true},
      {ZqValue(1.0), ZqValue(UlpsAbove(1.0, 20)), true},
      {ZqValue(1.0), ZqValue(UlpsAbove(1.0, 21)), false},
      {ZqValue(0.0), ZqValue(-0.0), true},
      {ZqValue(1e-310), ZqValue(-1e-310), false},
      {ZqValue(std::nan("")), ZqValue(std::nan("")), true},
      {ZqValue(std::nan("")), ZqValue(-std::nan("")), true},
      {ZqValue(std::nan("")), ZqValue(1.0), false},
      {ZqValue(std::nan("")), ZqValue(INFINITY), false},
      {ZqValue(INFINITY), ZqValue(INFINITY), true},
      {ZqValue(kOneAndAHalfSeconds), ZqValue(ZqTimestamp(1'500'000'000LL)), true},
      {ZqValue(kOneAndAHalfSeconds), ZqValue(ZqTimestamp(1'500'000'001LL)), false},
      {ZqValue("ab"), ZqValue("ab"), true},
      {ZqValue("ab"), ZqValue(std::string("ab\0", 3)), false},
      {ZqValue(block), ZqValue(Block("abc")), true},
      {ZqValue(block), ZqValue(Block("abd")), false},
      {ZqValue(block), ZqValue(Block("ab")), false},
      {ZqValue(Block("")), ZqValue(Block("")), true},
      {ZqValue(none), ZqValue(none), true},
      {ZqValue(none), ZqValue(Block("")), false},
      {ZqValue(ZqKeyValueList{{"a", 1}, {"b", 2}}), ZqValue(ZqKeyValueList{{"b", 2}, {"a", 1}}), true},
      {ZqValue(ZqValueList{1, 2}), ZqValue(ZqValueList{2, 1}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
  }
}

TEST(ZqValueTest, PrintsEachKind) {
  const auto block = Block("abc");
  std::ostringstream address;
  // The address is known only at run time, and how a null pointer prints depends on the library,
  // so both expected strings are made by a stream as well.
  address << static_cast<const void*>(block.get());
  std::ostringstream nullAddress;
  nullAddress << static_cast<const void*>(nullptr);
  struct Case {
    ZqValue value;
    std::string expected;
  };
  // Strings print without quotes or escapes, inside lists too, so the printed form does not tell
  // kinds apart: the string 1 looks like the number 1.
  const Case cases[] = {
      {ZqValue(), "null"},
      {ZqValue(true), "true"},
      {ZqValue(2.5), "2.5"},
      {ZqValue(0.1), "0.1"},
      {ZqValue(1e20), "1e+20"},
      {ZqValue(kOneAndAHalfSeconds), "1970/01/01 00:00:01.500000000"},
      {ZqValue("x \"y\""), "x \"y\""},
      {ZqValue(block), address.str()},
      {ZqValue(std::shared_ptr<const ZqDataBlock>()), nullAddress.str()},
      {ZqValue(ZqKeyValueList{{"a", 1}, {"b", "x"}}), "{a=1, b=x}"},
      {ZqValue(ZqValueList{1, ZqValueList{2, 3}, ZqKeyValueList{{"k", "v"}}}), "[1, [2, 3], {k=v}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printed(c.value), c.expected);
  }
  // Numbers follow the stream's own precision and flags.
  std::ostringstream precise;
  precise.precision(17);
  precise << ZqValue(0.1);
  EXPECT_EQ(precise.str(), "0.10000000000000001");
}

TEST(ZqValueTest, AssignmentSwitchesKindOrAssignsInPlace) {
  ZqValue value;
  value = 3;
  EXPECT_EQ(value.GetDouble(), 3.0);
  value = 2.5f;
  EXPECT_EQ(value.GetDouble(), 2.5);
  value = int64_t{1} << 53;
  EXPECT_EQ(value.GetInt(), int64_t{1} << 53);
  value = "text";
  EXPECT_EQ(value.GetString(), "text");
  // Taken before the next assignment, to show that a string assigned over a string reuses the held
  // object and keeps references to it valid.
  const std::string* held = &value.GetString();
  value = std::string("other");
  EXPECT_EQ(&value.GetString(), held);  // same kind: assigned in place
  EXPECT_EQ(value.GetString(), "other");
  value = kOneAndAHalfSeconds;
  EXPECT_EQ(value.GetTimeStamp(), kOneAndAHalfSeconds);
  value = std::shared_ptr<const ZqDataBlock>(Block("b"));
  EXPECT_EQ(value.GetValueType(), Type::DataObject);
  value = ZqKeyValueList{{"a", 1}};
  EXPECT_EQ(value.GetKeyValueList().Get("a"), ZqValue(1));
  value = ZqValueList{true};
  EXPECT_EQ(value.GetValueList()[0], ZqValue(true));
  value = false;
  EXPECT_FALSE(value.GetBoolean());
}

// A node replaced by one of its own descendants must not read freed memory.
TEST(ZqValueTest, AssigningADescendantToItsAncestorIsSafe) {
  // A hundred characters exceed the small-string buffer of the common libraries, so the text lives
  // in heap memory that is released with its owner. Each block below starts from its own copy of
  // tree.
  const ZqKeyValueList tree{{"list", ZqValueList{1, 2}},
                            {"map", ZqKeyValueList{{"inner", "deep"}}},
                            {"text", std::string(100, 'x')},
                            {"block", Block("abc")}};
  {
    ZqValue value(tree);
    // The right side refers into the map that value holds, and switching to a list destroys that
    // map, so the new content has to be taken out before the old is let go.
    value = value.GetKeyValueList().Get("list").GetValueList();
    EXPECT_EQ(value, ZqValue(ZqValueList{1, 2}));
  }
  {
    ZqValue value(tree);
    // Here the kind stays KeyValueList, so this is a map assigned from one of its own nested maps.
    value = value.GetKeyValueList().Get("map").GetKeyValueList();
    EXPECT_EQ(Printed(value), "{inner=deep}");
  }
  {
    ZqValue value(tree);
    value = value.GetKeyValueList().Get("text").GetString();
    EXPECT_EQ(value.GetString(), std::string(100, 'x'));
  }
  {
    ZqValue value(tree);
    // Assigns the whole nested value and not its content, so the source object itself dies with
    // the old tree.
    value = value.GetKeyValueList().Get("block");
    EXPECT_EQ(value, ZqValue(Block("abc")));
  }
  {
    ZqValue value(tree);
    // Moving has the same hazard as copying: the moved-from node belongs to the tree that the
    // assignment tears down.
    value = std::move(value.GetKeyValueList().Get("map"));
    EXPECT_EQ(Printed(value), "{inner=deep}");
  }
  {
    ZqValue value(tree);
    value = std::move(value.GetKeyValueList().Get("map").GetKeyValueList());
    EXPECT_EQ(Printed(value), "{inner=deep}");
  }
}

TEST(ZqValueTest, MovingGettersLeaveAnEmptyValueOfTheSameKind) {
  ZqValue text(std::string(64, 's'));
  // On an rvalue the getter hands its content over by value; returning a mere reference would
  // leave text full, since the comparison takes nothing from it.
  EXPECT_EQ(std::move(text).GetString(), std::string(64, 's'));
  // The kind survives the move and only the content leaves, so the getter for that kind still
  // works afterwards.
  EXPECT_EQ(text.GetValueType(), Type::String);
  EXPECT_EQ(text.GetString(), "");

  ZqValue map(ZqKeyValueList{{"a", 1}});
  const ZqKeyValueList taken = std::move(map).GetKeyValueList();
  EXPECT_EQ(taken.Size(), 1u);
  EXPECT_TRUE(map.GetKeyValueList().IsEmpty());
  EXPECT_FALSE(map.GetKeyValueList().HasKey("a"));

  ZqValue list(ZqValueList{1, 2});
  EXPECT_EQ(std::move(list).GetValueList().Size(), 2u);
  EXPECT_EQ(list.GetValueList().Size(), 0u);
}

TEST(ZqValueTest, DataObjectsShareTheirBlock) {
  const auto block = Block("abc");
  const ZqValue value(block);
  const ZqValue copy = value;
  EXPECT_EQ(copy.GetData().get(), block.get());
  // The owners are block, value and copy; copying a value adds a reference and no second block.
  EXPECT_EQ(block.use_count(), 3);
}

TEST(ZqValueTest, ListsAreChangedInPlaceThroughTheirGetters) {
  ZqValue value(ZqKeyValueList{});
  value.GetKeyValueList().Add({"a", ZqValueList{}});
  // Each getter returns a reference into value, so the push reaches the stored list and not a
  // copy.
  value.GetKeyValueList().Get("a").GetValueList().push_back(ZqValue(1));
  EXPECT_EQ(Printed(value), "{a=[1]}");
}

}  // namespace zq_value_test
