/*
 * Pins down how engine values and Qt variants convert into each other, in both directions and
 * through nested containers. The directions differ on what has no counterpart: going to Qt, nulls
 * and timestamps are silently left out, while coming back, an unlisted variant type raises an
 * error naming that type. Text that is not valid UTF-8 is refused on the way to Qt. The round trip
 * is therefore not an identity.
 */
#include <shell/keyvalue/ZQLKeyValueVariants.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqErrorText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zqlkey_value_variants_test {

namespace {

// Wraps raw bytes as a data value. A std::string carries its own length, so zero bytes inside it
// survive.
ZqValue Data(const std::string& bytes) {
  return ZqValue(std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateFromString(bytes)));
}

TEST(ZQLKeyValueVariants, NestedListsCrossToQtAndBackWithTheirShape) {
  // 1099511627776, too wide for 32 bits but exact in a double, so a narrowing step on the way
  // would show up in the comparison.
  const double twoToThe40 = std::ldexp(1.0, 40);
  const ZqKeyValueList list{
      {"name", "array"},
      {"count", twoToThe40},
      {"on", true},
      {"off", false},
      {"fraction", -0.125},
      {"bytes", Data(std::string("\0\x01\xff", 3))},
      {"grid", ZqValueList{ZqValueList{ZqKeyValueList{{"x", 1}}, ZqKeyValueList{{"y", "two"}}}, ZqValueList{},
                           ZqValueList{ZqValueList{3.5}}}},
      {"empty", ZqKeyValueList{}},
  };
  const QVariantMap map = ZQLKeyValueVariants::variantMapFromKeyValueList(list);
  EXPECT_EQ(map.value("name"), QVariant(QString("array")));
  // The type is checked by itself because QVariant can compare different numeric types as equal.
  EXPECT_EQ(map.value("count").typeId(), QMetaType::Double);
  EXPECT_EQ(map.value("on").typeId(), QMetaType::Bool);
  // The length is given explicitly: the first byte is zero, and without it the array would end
  // there and be empty.
  EXPECT_EQ(map.value("bytes").toByteArray(), QByteArray("\0\x01\xff", 3));
  // Follows the nesting down: first row of the grid, second map in that row, key "y".
  EXPECT_EQ(map.value("grid").toList().at(0).toList().at(1).toMap().value("y"), QVariant(QString("two")));

  // Maps come back in key order; booleans as the numbers 1 and 0.
  const ZqKeyValueList back = ZQLKeyValueVariants::keyValueListFromVariantMap(map);
  const ZqKeyValueList expected{
      {"bytes", Data(std::string("\0\x01\xff", 3))},
      {"count", twoToThe40},
      {"empty", ZqKeyValueList{}},
      {"fraction", -0.125},
      {"grid", ZqValueList{ZqValueList{ZqKeyValueList{{"x", 1}}, ZqKeyValueList{{"y", "two"}}}, ZqValueList{},
                           ZqValueList{ZqValueList{3.5}}}},
      {"name", "array"},
      {"off", 0},
      {"on", 1},
  };
  EXPECT_EQ(back, expected);
  // Checks the type directly, so the result does not rest on how ZqValue compares a boolean with
  // 1.
  EXPECT_EQ(back.Get("on").GetValueType(), ZqValue::ZqValueType::Number);
}

// Values are dropped inside lists too, which shifts positions: the four elements null, 1,
// timestamp, "y" become two, with "y" moving from index 3 to index 1.
TEST(ZQLKeyValueVariants, NullAndTimestampValuesAreLeftOut) {
  const ZqKeyValueList list{
      {"t", ZqTimestamp(5)}, {"s", "x"}, {"n", ZqValue()}, {"l", ZqValueList{ZqValue(), 1, ZqTimestamp(7), "y"}}};
  const QVariantMap map = ZQLKeyValueVariants::variantMapFromKeyValueList(list);
  EXPECT_EQ(map.keys(), (QStringList{"l", "s"}));
  EXPECT_EQ(map.value("l").toList(), (QVariantList{1.0, QString("y")}));
  EXPECT_TRUE(ZQLKeyValueVariants::variantMapFromKeyValueList({}).isEmpty());
  EXPECT_EQ(ZQLKeyValueVariants::keyValueListFromVariantMap({}), ZqKeyValueList());
  // A lone null has no container to be left out of, so it gives an invalid variant.
  // valueForVariant refuses such a variant, so a null cannot make the round trip.
  EXPECT_FALSE(ZQLKeyValueVariants::variantForValue(ZqValue()).isValid());
}

TEST(ZQLKeyValueVariants, QtNumbersBecomeNumbersKeepingWideValues) {
  struct Case {
    const char* name;
    QVariant variant;
    // Every expected number in the table is exact in a double, so the test can compare for
    // equality without a tolerance.
    double number;
  };
  // The type decides, not just the value. A char counts as a truth value, so 'a' gives 1 instead
  // of its code, while an unsigned char of 200 stays 200. A float is cut toward zero, 2.75f to 2
  // and -2.75f to -2, but a double keeps its fraction. 4000000000 is above the signed 32-bit limit
  // of 2147483647 and must not turn negative.
  const std::vector<Case> cases = {
      {"true", QVariant(true), 1},
      {"false", QVariant(false), 0},
      {"char", QVariant::fromValue(char('a')), 1},
      {"zero char", QVariant::fromValue(char(0)), 0},
      {"double", QVariant(2.75), 2.75},
      {"float, cut to its integer", QVariant(2.75f), 2},
      {"negative float", QVariant(-2.75f), -2},
      {"int", QVariant(-123456), -123456},
      {"short", QVariant::fromValue(short(-7)), -7},
      {"unsigned char", QVariant::fromValue(static_cast<unsigned char>(200)), 200},
      {"unsigned int", QVariant(4000000000u), 4000000000.0},
      {"64-bit integer", QVariant(qlonglong(5000000000)), 5000000000.0},
      {"negative 64-bit integer", QVariant(qlonglong(-5000000000)), -5000000000.0},
      {"unsigned 64-bit integer", QVariant(qulonglong(1) << 40), std::ldexp(1.0, 40)},
  };
  for (const Case& c : cases) {
    const ZqValue value = ZQLKeyValueVariants::valueForVariant(c.variant);
    // Stops the test on a wrong type, before the number is read from a value that holds none.
    ASSERT_EQ(value.GetValueType(), ZqValue::ZqValueType::Number) << c.name;
    EXPECT_EQ(value.GetDouble(), c.number) << c.name;
  }
}

TEST(ZQLKeyValueVariants, QtContainersStringsAndBytesCross) {
  QVariantHash hash;
  // Two container types at once: a hash becomes a key-value list as a map does, and a string list
  // becomes a value list.
  hash.insert("k", QStringList{"a", "b"});
  const ZqValue value = ZQLKeyValueVariants::valueForVariant(hash);
  EXPECT_EQ(value, ZqValue(ZqKeyValueList{{"k", ZqValueList{"a", "b"}}}));
  EXPECT_EQ(ZQLKeyValueVariants::valueForVariant(QString::fromUtf8("Grüße")), ZqValue("Grüße"));
  // An empty byte array stays a data object of size 0 and does not turn into null, which is why
  // the type is asserted before GetData is dereferenced.
  const ZqValue bytes = ZQLKeyValueVariants::valueForVariant(QByteArray());
  ASSERT_EQ(bytes.GetValueType(), ZqValue::ZqValueType::DataObject);
  EXPECT_EQ(bytes.GetData()->Size(), 0u);
}

TEST(ZQLKeyValueVariants, RefusesUnlistedVariantsAndTextThatIsNotUtf8) {
  EXPECT_EQ(ZqErrorText([] { ZQLKeyValueVariants::valueForVariant(QDateTime::fromSecsSinceEpoch(0)); }),
            "unknown obj: QDateTime");
  EXPECT_EQ(ZqErrorText([] { ZQLKeyValueVariants::valueForVariant(QVariant()); }), "unknown obj: invalid variant");
  QVariantMap nested;
  // The date sits behind a valid number, inside a list, inside a map: one refused element at any
  // depth fails the whole conversion, and the message names its type, not its key.
  nested.insert("when", QVariantList{1, QDateTime::fromSecsSinceEpoch(0)});
  EXPECT_EQ(ZqErrorText([&] { ZQLKeyValueVariants::keyValueListFromVariantMap(nested); }), "unknown obj: QDateTime");

  // The byte 0xff never occurs in UTF-8. The same text is tried as a key and then as a value,
  // since both have to become a QString.
  const std::string broken = "\xff\xfe";
  EXPECT_EQ(ZqErrorText([&] {
              ZQLKeyValueVariants::variantMapFromKeyValueList({{broken, 1}});
            }),
            "unknown obj: text that is not valid UTF-8");
  EXPECT_EQ(ZqErrorText([&] {
              ZQLKeyValueVariants::variantMapFromKeyValueList({{"s", broken}});
            }),
            "unknown obj: text that is not valid UTF-8");
}

}  // namespace

}  // namespace zqlkey_value_variants_test
