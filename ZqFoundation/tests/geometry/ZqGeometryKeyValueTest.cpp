/*
 * Tests how the geometry types turn into key-value lists or plain value lists and are built from
 * them again. The first tests cover the written layout, nesting and exact round trips, and a later
 * one covers how a reader converts each element to its own scalar type. The last test is a table
 * of malformed inputs, each paired with the error text its reader must give. Angles are shared
 * ground: the nested direction tests use the same two-key form as the angle serializer.
 */
#include <zqf/geometry/ZqAngleSerializer.h>
#include <zqf/geometry/ZqAzimuthElevation.h>
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geometry/ZqOrientation.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"

namespace zq_geometry_key_value_test {

namespace {

// The type is not checked here, so tests can also build forms with unknown units. The angle may be
// a number or a text.
ZqValue AngleForm(const std::string& type, ZqValue angle) { return ZqKeyValueList{{"type", type}, {"angle", angle}}; }

}  // namespace

TEST(ZqGeometryKeyValueTest, AnglesWriteRadiansAndReadBothUnits) {
  const ZqAngleSerializer<double> serializer;
  const ZqValue written = serializer(ZqAngle<double>::Deg(90));
  const auto& list = written.GetKeyValueList();
  // Writing always uses radians, even for an angle made from degrees, and puts the type key first.
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.begin()->Key(), "type");
  EXPECT_EQ(list.Get("type").GetString(), "rad");
  EXPECT_EQ(list.Get("angle").GetDouble(), 1.5707963267948966);
  EXPECT_EQ(serializer(AngleForm("deg", 90)).Rad(), ZqAngle<double>::Deg(90).Rad());
  EXPECT_EQ(serializer(written).Rad(), ZqAngle<double>::Deg(90).Rad());
  // A text that spells a number is accepted as the angle.
  EXPECT_EQ(serializer(AngleForm("rad", "0.5")).Rad(), 0.5);
  EXPECT_EQ(ZqAngleSerializer<float>()(AngleForm("deg", 180)).Rad(), 3.14159274f);
  // For int the result is cut toward zero: 90.9 degrees is about 1.59 radians and gives 1, and on
  // the next line -2.7 gives -2 where rounding down would give -3.
  EXPECT_EQ(ZqAngleSerializer<int>()(AngleForm("deg", 90.9)).Rad(), 1);
  EXPECT_EQ(ZqAngleSerializer<int>()(AngleForm("rad", -2.7)).Rad(), -2);
}

TEST(ZqGeometryKeyValueTest, DirectionsNestTwoAngleForms) {
  // Both angles are exactly representable in float, so they can be compared with == after passing
  // through the value.
  const ZqAzimuthElevation<float> direction(ZqAngle<float>::Rad(0.25f), ZqAngle<float>::Rad(-1));
  const ZqValue value = direction;
  const auto& list = value.GetKeyValueList();
  EXPECT_EQ(list.begin()->Key(), "az");
  EXPECT_EQ(list.Get("el").GetKeyValueList().Get("angle").GetDouble(), -1);
  EXPECT_TRUE(ZqAzimuthElevation<float>(value) == direction);
  // Each angle carries its own unit, so one direction can mix degrees and radians.
  const ZqValue degrees = ZqKeyValueList{{"az", AngleForm("deg", 90)}, {"el", AngleForm("rad", 0)}};
  EXPECT_EQ(ZqAzimuthElevation<double>(degrees).Azimuth().Rad(), ZqAngle<double>::Deg(90).Rad());
}

TEST(ZqGeometryKeyValueTest, FormsReadBackWhatTheyWrite) {
  // The fractional values given to the float types have exact binary forms, so the round trips can
  // demand equality without any tolerance.
  const ZqPoint2<double> p2(1.5, -2.25);
  EXPECT_EQ(ZqPoint2<double>(p2.AsList()), p2);
  const ZqPoint3<float> p3(0.5f, -1, 1e6f);
  EXPECT_EQ(ZqPoint3Serializer<float>::FromValue(ZqPoint3Serializer<float>::AsValue(p3)), p3);
  EXPECT_EQ(ZqPoint3Serializer<float>::FromValueList(ZqPoint3Serializer<float>::AsValueList(p3)), p3);
  const ZqPoint3Serializer<int> converter;
  // The same call operator works both ways: the inner call turns the point into a value and the
  // outer one reads it back.
  EXPECT_EQ(converter(converter(ZqPoint3<int>(1, -2, 3))), ZqPoint3<int>(1, -2, 3));
  const ZqRectangle2<int> r(-1, 2, 30, 40);
  EXPECT_EQ(ZqRectangle2<int>(r.AsList()), r);
  EXPECT_EQ(ZqSize2<unsigned long>(ZqSize2<unsigned long>(1920, 1080).AsList()), ZqSize2<unsigned long>(1920, 1080));
  const ZqOrientation<double> o(ZqAngle<double>::Rad(0.1), ZqAngle<double>::Rad(-0.2), ZqAngle<double>::Rad(3));
  EXPECT_EQ(ZqOrientation<double>(o.AsList()), o);
  const ZqMatrix3x3<float> m(1, 2, 3, 4, 5, 6, 7, 8, 9.5f);
  const auto mList = ZqMatrix3x3<float>(m.AsList());
  // The index runs row by row: i = 5 is row 1, column 2.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(mList.At(i / 3, i % 3), m.At(i / 3, i % 3));

  const auto identity = ZqMatrix3x3<double>().AsList();
  // The matrix is stored as one flat list of nine numbers under a single key, not as nested rows.
  EXPECT_EQ(identity.Get("Matrix3x3").GetValueList(), (ZqValueList{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  const auto rectangle = r.AsList();
  // Origin and size are nested lists of their own, in the same form that points and sizes write
  // alone.
  EXPECT_EQ(rectangle.Get("origin").GetKeyValueList().Get("y").GetDouble(), 2);
  EXPECT_EQ(rectangle.Get("size").GetKeyValueList().Get("width").GetDouble(), 30);
}

TEST(ZqGeometryKeyValueTest, ReadersConvertPerElementType) {
  // Conversion to int cuts toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
  EXPECT_EQ(ZqPoint2<int>(ZqKeyValueList{{"x", 2.9}, {"y", -2.9}}), ZqPoint2<int>(2, -2));
  EXPECT_EQ(ZqPoint2<float>(ZqValueList{"1.5", 2}), ZqPoint2<float>(1.5f, 2));
  // Keys are looked up by name: their order does not matter and an extra key is ignored, even one
  // whose text is not a number.
  EXPECT_EQ(ZqPoint2<float>(ZqKeyValueList{{"y", 4}, {"x", 3}, {"z", "ignored"}}), ZqPoint2<float>(3, 4));
  // A plain list is read by position. Texts are converted, so "2e1" gives 20, and elements after
  // the third are left unread.
  EXPECT_EQ(ZqPoint3Serializer<double>::FromValueList(ZqValueList{1, "2e1", -3, "extra"}), ZqPoint3<double>(1, 20, -3));
  // A negative size is accepted for a signed type. The unsigned case appears among the errors
  // below.
  EXPECT_EQ(ZqSize2<int>(ZqKeyValueList{{"width", 7.9}, {"height", -1}}), ZqSize2<int>(7, -1));
  EXPECT_EQ(
      ZqOrientation<float>(ZqKeyValueList{{"panInRad", 0}, {"tiltInRad", "0.5"}, {"rollInRad", 0}}).GetTilt().Rad(),
      0.5f);
}

TEST(ZqGeometryKeyValueTest, BadInputGivesTheReadersErrors) {
  const ZqKeyValueList point{{"x", 1}, {"y", "two"}};
  // Far above the largest 32-bit integer, 2147483647, yet an ordinary double.
  const double huge = 1e20;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    // Runs later, inside the loop. Some entries capture the locals above by reference, which works
    // because the loop is in the same scope.
    std::function<void()> read;
    // The full expected text, or empty when just the exception type is to be checked.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"angle type", [] { ZqAngleSerializer<float>()(AngleForm("grad", 1)); },
       "runtime_error: ZqAngle<T> ZqAngleSerializer<float>::operator()(const ZqValue &) [T = float]: unknown angle "
       "type (grad). Supported values are 'rad' and 'deg'."},
      {"angle type case", [] { ZqAngleSerializer<double>()(AngleForm("Deg", 1)); },
       "runtime_error: ZqAngle<T> ZqAngleSerializer<double>::operator()(const ZqValue &) [T = double]: unknown angle "
       "type (Deg). Supported values are 'rad' and 'deg'."},
      {"angle word", [] { ZqAngleSerializer<int>()(AngleForm("radians", 1)); },
       "runtime_error: ZqAngle<T> ZqAngleSerializer<int>::operator()(const ZqValue &) [T = int]: unknown angle "
       "type (radians). Supported values are 'rad' and 'deg'."},
      {"angle missing",
       [] {
         // The type is valid here, so the error must come from the missing angle.
         ZqAngleSerializer<float>()(ZqKeyValueList{{"type", "rad"}});
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: angle"},
      {"angle not a list", [] { ZqAngleSerializer<float>()(ZqValue(1.0)); },
       "runtime_error: ZqValue trying to get Number as KeyValueList"},
      {"angle text", [] { ZqAngleSerializer<float>()(AngleForm("rad", "ten")); }, ""},
      {"direction missing",
       [] {
         // The azimuth is well formed, which leaves the missing elevation as the one cause of the
         // error.
         ZqAzimuthElevation<double>(ZqValue(ZqKeyValueList{{"az", AngleForm("rad", 1)}}));
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: el"},
      {"point text", [&] { ZqPoint2<float>{point}; }, "runtime_error: ZqValue trying to get String as Number"},
      {"point missing",
       [] {
         ZqPoint2<double>(ZqKeyValueList{{"x", 1}});
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: y"},
      {"point short list", [] { ZqPoint2<int>(ZqValueList{1}); }, "out_of_range: vector"},
      {"point bad element",
       [] {
         // The second element is a list and not a number, and the entry expects a runtime_error
         // with any wording.
         ZqPoint2<int>(ZqValueList{1, ZqKeyValueList()});
       },
       ""},
      {"point beyond int",
       [&] {
         // The value is refused instead of being cut to the nearest int or left to an undefined
         // conversion.
         ZqPoint2<int>(ZqKeyValueList{{"x", huge}, {"y", 0}});
       },
       "runtime_error: Number 1e+20 is outside the range of a signed 32-bit integer"},
      {"point nan int",
       [&] {
         // NaN has no integer value, so it is reported with the same range error as a number that
         // is too large.
         ZqPoint3Serializer<int>::FromValueList(ZqValueList{nan, 0, 0});
       },
       "runtime_error: Number nan is outside the range of a signed 32-bit integer"},
      {"point3 not a list", [] { ZqPoint3Serializer<float>::FromValue(ZqValue("1,2,3")); },
       "runtime_error: ZqValue trying to get String as KeyValueList"},
      {"point3 missing",
       [] {
         ZqPoint3Serializer<float>::FromKeyValueList(ZqKeyValueList{{"x", 1}, {"y", 1}});
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: z"},
      {"point3 short",
       [] {
         // The third element is missing, and the error is the one raised by the vector access
         // itself.
         ZqPoint3Serializer<double>::FromValueList(ZqValueList{1, 2});
       },
       "out_of_range: vector"},
      {"size negative unsigned",
       [] {
         // The value must not wrap round to 18446744073709551615.
         ZqSize2<unsigned long>(ZqKeyValueList{{"width", -1}, {"height", 1}});
       },
       "runtime_error: Number -1 is outside the range of an unsigned 64-bit integer"},
      {"size missing",
       [] {
         ZqSize2<float>(ZqKeyValueList{{"width", 1}});
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: height"},
      {"rectangle missing",
       [] {
         ZqRectangle2<float>(ZqKeyValueList{{"origin", ZqPoint2<float>().AsList()}});
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: size"},
      {"rectangle origin not a list",
       [] {
         // The size is valid, so the error comes from reading the plain number 1 as the nested
         // origin.
         ZqRectangle2<float>(ZqKeyValueList{{"origin", 1}, {"size", ZqSize2<float>(1, 1).AsList()}});
       },
       "runtime_error: ZqValue trying to get Number as KeyValueList"},
      {"orientation missing",
       [] {
         ZqOrientation<float>(ZqKeyValueList{{"panInRad", 0}, {"tiltInRad", 0}});
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: rollInRad"},
      {"orientation text",
       [] {
         // Orientation angles may be texts, as the tilt of "0.5" earlier shows, so "left" fails in
         // the conversion to a number and not because it is a text.
         ZqOrientation<float>(ZqKeyValueList{{"panInRad", "left"}, {"tiltInRad", 0}, {"rollInRad", 0}});
       },
       ""},
      {"matrix missing",
       [] {
         ZqMatrix3x3<float>(ZqKeyValueList{{"Matrix", 1}});
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: Matrix3x3"},
      {"matrix not a list",
       [] {
         ZqMatrix3x3<float>(ZqKeyValueList{{"Matrix3x3", 1}});
       },
       "runtime_error: ZqValue trying to get Number as ValueList"},
      {"matrix text entry",
       [] {
         // The matrix is stricter than the point lists: even the text "1" is refused because it is
         // not stored as a number.
         ZqMatrix3x3<double>(ZqKeyValueList{{"Matrix3x3", ZqValueList{1, 0, 0, 0, 1, 0, 0, 0, "1"}}});
       },
       "runtime_error: ZqValue trying to get String as Number"},
      {"matrix short",
       [] {
         // The count must be exactly nine. The next entry shows that a tenth number is refused
         // too, unlike the extra elements that a point list ignores.
         ZqMatrix3x3<double>(ZqKeyValueList{{"Matrix3x3", ZqValueList{1, 0, 0, 0}}});
       },
       "invalid_argument: ZqMatrix3x3<T>::ZqMatrix3x3(ZqKeyValueList) [T = double]: \"Matrix3x3\" must hold 9 "
       "numbers, not 4"},
      {"matrix long",
       [] {
         ZqMatrix3x3<float>(ZqKeyValueList{{"Matrix3x3", ZqValueList{1, 0, 0, 0, 1, 0, 0, 0, 1, 0}}});
       },
       "invalid_argument: ZqMatrix3x3<T>::ZqMatrix3x3(ZqKeyValueList) [T = float]: \"Matrix3x3\" must hold 9 "
       "numbers, not 10"},
  };
  for (const auto& c : cases) {
    const std::string thrown = ZqThrownText(c.read);
    // The empty text marks entries where the wording after the exception type is left open. A read
    // that throws nothing still fails, because its text lacks the prefix.
    if (c.expected.empty()) {
      // A text that is not a number: the conversion error of the value itself.
      EXPECT_EQ(thrown.rfind("runtime_error: ", 0), 0u) << c.name << ": " << thrown;
    } else {
      EXPECT_EQ(thrown, c.expected) << c.name;
    }
  }
}

}  // namespace zq_geometry_key_value_test
