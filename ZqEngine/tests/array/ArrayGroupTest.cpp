/*
 * Checks how an ArrayGroup is built, read from a key-value list, written back and used to move
 * microphones into one common frame. The helpers in the unnamed namespace build nested lists
 * (outline inside element inside group), and the tests feed these to the constructor, often after
 * changing one key. Results are compared through the getters, the written lists or the exact error
 * text. Geometry tests apply the transform to chosen points instead of looking at its numbers.
 * Tests share no mutable state, but the mass centre is remembered inside a group, so the order of
 * calls within those tests matters.
 */
#include <core/array/ArrayGroup.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace array_group_test {

namespace {

using Outline = ArrayDescription::ArrayOutline;
using Element = ArrayDescription::MicrophoneElement;
using Vectors = std::vector<ArrayDescription::MicrophoneElementVector>;

// A quarter turn maps one axis onto another, so the expected points in the rotation cases can be
// worked out by hand.
constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;

// Goes through the serializer, so the tests do not depend on how a point is laid out inside a
// value.
ZqValue Point(float x, float y, float z) { return ZqPoint3Serializer<float>::AsValue(ZqPoint3<float>(x, y, z)); }

// Leaves out cornerRadius, cameraPosition, cameraRadius and arrayColor.
// ReadsOutlinesWithTheirDefaults needs them absent here, both to see the defaults and to add the
// keys itself with Add.
ZqKeyValueList OutlineList(const std::string& shape = "Circular") {
  return ZqKeyValueList({{"shape", ZqValue(shape)},
                         {"radius", ZqValue(0.3)},
                         {"enclosingRectangle", ZqValue(ZqRectangle2<float>(-0.3f, -0.3f, 0.6f, 0.6f).AsList())},
                         {"flexible", ZqValue(false)}});
}

// An element list with the given placement (radians); no serial number unless given.
ZqKeyValueList ElementList(int index, ZqPoint3<float> offset, float rotationX, float rotationY, float rotationZ,
                           const std::string& serial = "") {
  ZqKeyValueList list({{"arrayGroupIndex", ZqValue(index)}});
  // An empty serial leaves the key out instead of writing an empty text, so the element counts as
  // one without a serial number and can be given a default.
  if (!serial.empty()) {
    list.Add(ZqKeyValuePair("serialNumber", ZqValue(serial)));
  }
  list.Add(ZqKeyValuePair("arrayOutline", ZqValue(OutlineList())));
  list.Add(ZqKeyValuePair("offset", Point(offset.x, offset.y, offset.z)));
  list.Add(ZqKeyValuePair("rotationX", ZqValue(rotationX)));
  list.Add(ZqKeyValuePair("rotationY", ZqValue(rotationY)));
  list.Add(ZqKeyValuePair("rotationZ", ZqValue(rotationZ)));
  return list;
}

// Writes no arrayCount, although the group writes one itself. The reader therefore has to accept
// lists without that key.
ZqKeyValueList GroupList(const std::vector<ZqKeyValueList>& elements, const std::string& description = "Pair") {
  ZqValueList arrays;
  for (const auto& element : elements) {
    arrays.Add(ZqValue(element));
  }
  return ZqKeyValueList({{"Description", ZqValue(description)}, {"arrays", ZqValue(arrays)}});
}

// Names and numbers the microphones by their place in the input: the second one becomes M1 with
// index 1.
ArrayDescription::MicrophoneElementVector Microphones(const std::vector<ZqPoint3<float>>& positions) {
  ArrayDescription::MicrophoneElementVector vector;
  for (size_t i = 0; i < positions.size(); ++i) {
    Element element;
    element.name = ArrayDescription::MicrophoneName("M" + std::to_string(i));
    element.position = positions[i];
    element.index = static_cast<int64_t>(i);
    // Alternates the flag so that tests meet both states: M0 is enabled and M1 is disabled. A
    // vector with one flag throughout could not show that the flag is carried over.
    element.enabled = i % 2 == 0;
    vector.push_back(element);
  }
  return vector;
}

// The tolerance is needed because the quarter turn is a rounded float: its cosine comes out near
// -4e-8 and not 0. The text passed in names the case when a coordinate fails.
void ExpectNear(const ZqPoint3<float>& actual, const ZqPoint3<float>& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// Keeps the order of the list, so comparing the result also fixes the order in which keys are
// written, not just their presence.
std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) {
    keys.push_back(pair.Key());
  }
  return keys;
}

// The factory takes only a serial number, an outline and cameras; the description, index and
// placement checked here are what it fills in by itself.
TEST(ArrayGroupTest, SingleArrayGroupHasOneElementAtTheIdentity) {
  Outline outline;
  outline.radius = 0.3f;
  const auto group = ArrayGroup::CreateSingleArrayGroup(
      "10234", outline, {CameraDescription(CameraDescription::Axis, CameraDescription::Network, "Gate")});

  EXPECT_EQ(group->GetDescription(), "Single");
  // Asserts instead of expecting, because the lookup on the next line throws when the group has no
  // element.
  ASSERT_EQ(group->GetNumberOfArrayGroupElements(), 1u);
  const auto& element = group->GetArrayGroupElementWithIndex(0);
  EXPECT_EQ(element.GetIndex(), 0);
  EXPECT_EQ(element.GetSerialNumber(), "10234");
  EXPECT_EQ(element.GetArrayOutline().radius, 0.3f);
  const ZqPoint3<float> point(1.0f, 2.0f, 3.0f);
  // Exact equality is intended: the identity must return the point unchanged, without rounding.
  EXPECT_EQ(element.GetTransform().Apply(point), point);
  ASSERT_EQ(group->GetNumberOfSecondaryVideoSources(), 1u);
  EXPECT_EQ(group->GetSecondaryVideoSourceAtIndex(0).GetCameraDescription().GetCameraModel(), "Gate");
  EXPECT_EQ(group->AsPrintableText(), "10234");

  // Without cameras the key is left out of the written list altogether, not written with an empty
  // list.
  const auto bare = ArrayGroup::CreateSingleArrayGroup("S", outline, {});
  EXPECT_EQ(bare->GetNumberOfSecondaryVideoSources(), 0u);
  EXPECT_FALSE(bare->AsList().HasKey("secondaryVideoSources"));
}

// The numbers 7, 3 and 5 differ from the positions 0, 1 and 2, so a lookup that used the number
// would be noticed. Serial number A occurs twice to show which element wins.
TEST(ArrayGroupTest, FindsElementsByPositionAndSerialNumber) {
  const ArrayGroup group(
      GroupList({ElementList(7, {}, 0, 0, 0, "A"), ElementList(3, {}, 0, 0, 0, "B"), ElementList(5, {}, 0, 0, 0, "A")}),
      {});
  EXPECT_EQ(group.GetArrayGroupElementWithIndex(1).GetSerialNumber(), "B");
  EXPECT_EQ(group.GetArrayGroupElementWithIndex(1).GetIndex(), 3) << "lookups go by position, not by number";
  // Comparing addresses shows two things: the first of the two elements with serial A is found,
  // and the getters return references into the same stored vector and not copies.
  EXPECT_EQ(&group.GetArrayGroupElementWithSerialNumber("A"), &group.GetArrayGroupElements()[0]);
  // The match is case-sensitive: a does not find A.
  EXPECT_EQ(ZqThrownText([&] { group.GetArrayGroupElementWithSerialNumber("a"); }),
            "invalid_argument: Array group element with serial number `a` not found");
  // The expected text holds the full signature of the method, so renaming it or changing its
  // parameters or constness also changes this string. Index 3 is the first one past the end of
  // three elements.
  EXPECT_EQ(ZqThrownText([&] { group.GetArrayGroupElementWithIndex(3); }),
            "out_of_range: const ArrayGroup::ArrayGroupElement &ArrayGroup::GetArrayGroupElementWithIndex(size_t) "
            "const: Element index out-of-range (3 >= 3)");
  EXPECT_EQ(ZqThrownText([&] { group.GetSecondaryVideoSourceAtIndex(0); }),
            "out_of_range: const ArrayGroup::SecondaryVideoSource &ArrayGroup::GetSecondaryVideoSourceAtIndex(size_t) "
            "const");
}

// A default goes to the element at the same position, and only where the list gave no serial
// number. With D0, D1 and D2 the middle element keeps Own and D1 goes unused; D2 does not move up.
TEST(ArrayGroupTest, FillsMissingSerialNumbersFromTheDefaults) {
  struct Case {
    std::vector<std::string> defaults;
    std::vector<std::string> expected;
  };
  const ZqKeyValueList list =
      GroupList({ElementList(0, {}, 0, 0, 0), ElementList(1, {}, 0, 0, 0, "Own"), ElementList(2, {}, 0, 0, 0)});
  // Two defaults for three elements are ignored as a whole: the first element stays empty although
  // D0 would have fitted it.
  for (const Case& c : {Case{{"D0", "D1", "D2"}, {"D0", "Own", "D2"}}, Case{{"D0", "D1"}, {"", "Own", ""}},
                        Case{{}, {"", "Own", ""}}}) {
    const ArrayGroup group(list, c.defaults);
    std::vector<std::string> serials;
    for (const auto& element : group.GetArrayGroupElements()) {
      serials.push_back(element.GetSerialNumber());
    }
    EXPECT_EQ(serials, c.expected) << c.defaults.size() << " defaults";
  }
}

// A microphone is turned first and shifted afterwards, so the offset itself is not rotated.
TEST(ArrayGroupTest, PlacesMicrophonesByOffsetThenZYXRotations) {
  struct Case {
    ZqPoint3<float> offset;
    float rotationX;
    float rotationY;
    float rotationZ;
    ZqPoint3<float> microphone;
    ZqPoint3<float> expected;
  };
  // The second case fixes the order of X and Z. Turning (0, 1, 0) about X gives (0, 0, 1), the
  // turn about Z leaves that alone, and the offset makes it (1, 0, 1). With Z first the point
  // would become (-1, 0, 0) and end at the origin. The third case fixes the direction about Y: +x
  // goes to -z.
  const std::vector<Case> cases = {
      {{1, 0, 0}, 0, 0, kHalfPi, {1, 0, 0}, {1, 1, 0}},
      {{1, 0, 0}, kHalfPi, 0, kHalfPi, {0, 1, 0}, {1, 0, 1}},
      {{0, 0, 0}, 0, kHalfPi, 0, {1, 0, 0}, {0, 0, -1}},
      {{0.5f, -2, 3}, 0, 0, 0, {1, 2, 3}, {1.5f, 0, 6}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ArrayGroup group(GroupList({ElementList(0, c.offset, c.rotationX, c.rotationY, c.rotationZ)}), {});
    ExpectNear(group.GetArrayGroupElementWithIndex(0).GetTransform().Apply(c.microphone), c.expected,
               "case " + std::to_string(i));
  }
}

TEST(ArrayGroupTest, ReadsBackItsOwnKeyValueForm) {
  // The angles about Y stay within a quarter turn of zero. Beyond that, a different set of three
  // angles describes the same rotation, and the check of rotationY below could not count on
  // getting back the value given.
  ZqKeyValueList list = GroupList(
      {ElementList(0, {0.1f, 0.2f, 0.3f}, 0.3f, -1.2f, 2.5f, "A"), ElementList(1, {-1, 0, 2}, -2.0f, 0.7f, -0.4f, "B")},
      "Two");
  ZqValueList cameras;
  cameras.Add(ZqValue(CameraDescription(CameraDescription::Mobotix, CameraDescription::Network, "Yard").AsList()));
  list.Add(ZqKeyValuePair("secondaryVideoSources", ZqValue(cameras)));
  const ArrayGroup group(list, {});

  const ZqKeyValueList written = group.AsList();
  // arrayCount comes first although the input had no such key: the group adds it from its
  // elements.
  EXPECT_EQ(Keys(written), (std::vector<std::string>{"arrayCount", "Description", "arrays", "secondaryVideoSources"}));
  EXPECT_EQ(written.Get("arrayCount").GetInt(), 2);
  const ZqKeyValueList& firstElement = written.Get("arrays").GetValueList().Begin()->GetKeyValueList();
  EXPECT_EQ(Keys(firstElement), (std::vector<std::string>{"arrayGroupIndex", "serialNumber", "arrayOutline", "offset",
                                                          "rotationX", "rotationY", "rotationZ"}));
  // The input outline had four keys and eight are written, so defaults are written out explicitly
  // instead of being left for the next reader to supply.
  EXPECT_EQ(Keys(firstElement.Get("arrayOutline").GetKeyValueList()),
            (std::vector<std::string>{"shape", "radius", "enclosingRectangle", "flexible", "cornerRadius",
                                      "cameraPosition", "cameraRadius", "arrayColor"}));
  // Compared with a tolerance because the angle was given as a float, and -1.2f widened to double
  // is not exactly -1.2.
  EXPECT_NEAR(firstElement.Get("rotationY").GetDouble(), -1.2, 1e-5);

  const ArrayGroup back(written, {});
  EXPECT_EQ(back.GetDescription(), "Two");
  ASSERT_EQ(back.GetNumberOfArrayGroupElements(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& before = group.GetArrayGroupElementWithIndex(i);
    const auto& after = back.GetArrayGroupElementWithIndex(i);
    EXPECT_EQ(after.GetIndex(), before.GetIndex());
    EXPECT_EQ(after.GetSerialNumber(), before.GetSerialNumber());
    EXPECT_EQ(after.GetArrayOutline().shape, Outline::Circular);
    EXPECT_EQ(after.GetArrayOutline().radius, 0.3f);
    // Transforms are compared by what they do. The origin shows the offset, and three points that
    // are not on one line are enough to fix a rotation with a shift.
    for (const ZqPoint3<float>& p :
         {ZqPoint3<float>(0, 0, 0), ZqPoint3<float>(1, 0, 0), ZqPoint3<float>(0.2f, -0.5f, 1)}) {
      ExpectNear(after.GetTransform().Apply(p), before.GetTransform().Apply(p), "element " + std::to_string(i));
    }
  }
  ASSERT_EQ(back.GetNumberOfSecondaryVideoSources(), 1u);
  EXPECT_EQ(back.GetSecondaryVideoSourceAtIndex(0).GetCameraDescription(),
            CameraDescription(CameraDescription::Mobotix, CameraDescription::Network, "Yard"));
  // Written again, the form is the same: a group source keeps its identifier.
  EXPECT_EQ(back.AsList(), written);
}

// The radius and the flag are given as text here, which shows that the reader converts "0.25" and
// "true" instead of insisting on a number and a boolean. 0.25 has an exact float form, so it can
// be compared exactly.
TEST(ArrayGroupTest, ReadsOutlinesWithTheirDefaults) {
  ZqKeyValueList full = OutlineList("Hexagonal");
  full.AddOrOverwrite(ZqKeyValuePair("radius", ZqValue("0.25")));
  full.AddOrOverwrite(ZqKeyValuePair("flexible", ZqValue("true")));
  full.Add(ZqKeyValuePair("cornerRadius", ZqValue(0.01)));
  full.Add(ZqKeyValuePair("cameraPosition", Point(0, 0.1f, 0)));
  full.Add(ZqKeyValuePair("cameraRadius", ZqValue(0.02)));
  full.Add(ZqKeyValuePair("arrayColor", ZqValue(ZqColor(1, 0.5f, 0, 1).AsList())));
  ZqKeyValueList element = ElementList(0, {}, 0, 0, 0);
  element.AddOrOverwrite(ZqKeyValuePair("arrayOutline", ZqValue(full)));
  // Taken as a value, not a reference: the group is a temporary that is gone at the end of this
  // statement.
  const Outline read = ArrayGroup(GroupList({element, ElementList(1, {}, 0, 0, 0)}), {})
                           .GetArrayGroupElementWithIndex(0)
                           .GetArrayOutline();
  EXPECT_EQ(read.shape, Outline::Hexagonal);
  EXPECT_EQ(read.radius, 0.25f);
  EXPECT_TRUE(read.flexible);
  EXPECT_EQ(read.cornerRadius, 0.01f);
  EXPECT_EQ(read.cameraPosition, ZqPoint3<float>(0, 0.1f, 0));
  EXPECT_EQ(read.cameraRadius, 0.02f);
  EXPECT_EQ(read.arrayColor.AsList(), ZqColor(1, 0.5f, 0, 1).AsList());

  const Outline defaults =
      ArrayGroup(GroupList({ElementList(0, {}, 0, 0, 0)}), {}).GetArrayGroupElementWithIndex(0).GetArrayOutline();
  EXPECT_EQ(defaults.cornerRadius, 0.0f);
  EXPECT_EQ(defaults.cameraPosition, ZqPoint3<float>(0, 0, 0));
  EXPECT_EQ(defaults.cameraRadius, 0.0f);
  EXPECT_EQ(defaults.arrayColor.AsList(), ZqColor(0, 0, 0, 1).AsList());
}

// Starts from a valid group for each case and spoils one thing, so the expected error can only
// come from that change.
TEST(ArrayGroupTest, RefusesBadKeyValueForms) {
  struct Case {
    const char* name;
    // The three levels are passed separately because an outline sits inside an element and an
    // element inside the arrays value. The loop below nests them only after the change has been
    // made.
    std::function<void(ZqKeyValueList& group, ZqKeyValueList& element, ZqKeyValueList& outline)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no description", [](auto& g, auto&, auto&) { g.Remove("Description"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: Description"},
      {"no arrays", [](auto& g, auto&, auto&) { g.Remove("arrays"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: arrays"},
      {"no index", [](auto&, auto& e, auto&) { e.Remove("arrayGroupIndex"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: arrayGroupIndex"},
      {"no offset", [](auto&, auto& e, auto&) { e.Remove("offset"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: offset"},
      {"no rotation", [](auto&, auto& e, auto&) { e.Remove("rotationY"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: rotationY"},
      {"no outline", [](auto&, auto& e, auto&) { e.Remove("arrayOutline"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: arrayOutline"},
      {"no shape", [](auto&, auto&, auto& o) { o.Remove("shape"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: shape"},
      {"no radius", [](auto&, auto&, auto& o) { o.Remove("radius"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: radius"},
      {"lower-case shape",
       [](auto&, auto&, auto& o) { o.AddOrOverwrite(ZqKeyValuePair("shape", ZqValue("rectangular"))); },
       "runtime_error: Shape is not known:rectangular"},
      {"description number",
       [](auto& g, auto&, auto&) { g.AddOrOverwrite(ZqKeyValuePair("Description", ZqValue(1.0))); },
       "runtime_error: ZqValue trying to get Number as String"},
      {"arrays list",
       [](auto& g, auto&, auto&) { g.AddOrOverwrite(ZqKeyValuePair("arrays", ZqValue(ZqKeyValueList()))); },
       "runtime_error: ZqValue trying to get KeyValueList as ValueList"},
      {"serial number", [](auto&, auto& e, auto&) { e.Add(ZqKeyValuePair("serialNumber", ZqValue(4.0))); },
       "runtime_error: ZqValue trying to get Number as String"},
      {"camera without type",
       [](auto& g, auto&, auto&) {
         // The camera has a vendor but no type, so the error names CameraType. This also shows
         // that the cameras are read while the group is being constructed.
         ZqValueList cameras;
         cameras.Add(ZqValue(ZqKeyValueList({{"CameraVendor", ZqValue(2)}})));
         g.Add(ZqKeyValuePair("secondaryVideoSources", ZqValue(cameras)));
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: CameraType"},
  };
  for (const Case& c : cases) {
    ZqKeyValueList outline = OutlineList();
    ZqKeyValueList element = ElementList(0, {}, 0, 0, 0);
    // Begins with an empty arrays list; the changed element is put in further down.
    ZqKeyValueList group = GroupList({});
    c.change(group, element, outline);
    // Nesting must not undo the change. Without this test, the cases that remove arrays or give it
    // another type would get a valid list back, and nothing would be thrown.
    if (group.HasKey("arrays") && group.Get("arrays").GetValueType() == ZqValue::ZqValueType::ValueList) {
      // Likewise, a removed arrayOutline has to stay removed.
      if (element.HasKey("arrayOutline")) {
        element.AddOrOverwrite(ZqKeyValuePair("arrayOutline", ZqValue(outline)));
      }
      ZqValueList arrays;
      arrays.Add(ZqValue(element));
      group.AddOrOverwrite(ZqKeyValuePair("arrays", ZqValue(arrays)));
    }
    EXPECT_EQ(ZqThrownText([&] { ArrayGroup(group, {}); }), c.expected) << c.name;
  }
}

// The shorter form drops the description, the outlines and the rotations that are zero. The offset
// is kept even at zero: the second element sits at the origin and still lists it, next to its one
// nonzero rotation.
TEST(ArrayGroupTest, WritesAUserDisplayableForm) {
  const ArrayGroup group(
      GroupList({ElementList(0, {1, 0, 0}, 0, 0, 0, "A"), ElementList(1, {0, 0, 0}, 0, 0.5f, 0, "B")}), {});
  const ZqKeyValueList list = group.AsUserDisplayableList();
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"arrayCount", "arrays"}));
  const ZqValueList& arrays = list.Get("arrays").GetValueList();
  auto it = arrays.Begin();
  EXPECT_EQ(Keys(it->GetKeyValueList()), (std::vector<std::string>{"arrayGroupIndex", "serialNumber", "offset"}));
  ++it;
  EXPECT_EQ(Keys(it->GetKeyValueList()),
            (std::vector<std::string>{"arrayGroupIndex", "serialNumber", "offset", "rotationY"}));
  EXPECT_NEAR(it->GetKeyValueList().Get("rotationY").GetDouble(), 0.5, 1e-6);
}

// A single element prints its bare serial number. Two elements, or none, get the wrapped form,
// which for an empty group is just the brackets.
TEST(ArrayGroupTest, PrintsItsSerialNumbers) {
  EXPECT_EQ(ArrayGroup(GroupList({ElementList(0, {}, 0, 0, 0, "A")}), {}).AsPrintableText(), "A");
  EXPECT_EQ(
      ArrayGroup(GroupList({ElementList(0, {}, 0, 0, 0, "A"), ElementList(1, {}, 0, 0, 0, "B")}), {}).AsPrintableText(),
      "ArrayGroup: (A, B)");
  EXPECT_EQ(ArrayGroup("Empty", {}, {}).AsPrintableText(), "ArrayGroup: ()");
}

// Vectors are paired with elements by position, one vector for each element, and each microphone
// goes through the transform of its own element. For M1 of the first element, (0, 1, 0) turns to
// (-1, 0, 0), and the offset (1, 0, 0) brings it to the origin.
TEST(ArrayGroupTest, MovesElementVectorsIntoTheGroupFrame) {
  const ArrayGroup group(GroupList({ElementList(0, {1, 0, 0}, 0, 0, kHalfPi), ElementList(1, {0, 0, 2}, 0, 0, 0)}), {});
  const Vectors vectors = {Microphones({{1, 0, 0}, {0, 1, 0}}), Microphones({{0, 0, 0}})};
  const Vectors corrected = group.GetCorrectedArrayElementVectors(vectors);
  ASSERT_EQ(corrected.size(), 2u);
  ExpectNear(corrected[0][0].position, {1, 1, 0}, "0/0");
  ExpectNear(corrected[0][1].position, {0, 0, 0}, "0/1");
  ExpectNear(corrected[1][0].position, {0, 0, 2}, "1/0");
  EXPECT_EQ(corrected[0][1].name, vectors[0][1].name);
  // M1 is the disabled one, so this shows that moving a microphone does not reset its flag.
  EXPECT_EQ(corrected[0][1].enabled, vectors[0][1].enabled);
  EXPECT_EQ(corrected[0][1].index, 1);
  EXPECT_EQ(ZqThrownText([&] { group.GetCorrectedArrayElementVectors({vectors[0]}); }),
            "runtime_error: std::vector<ArrayDescription::MicrophoneElementVector> "
            "ArrayGroup::GetCorrectedArrayElementVectors(const std::vector<ArrayDescription::MicrophoneElementVector> "
            "&) const: wrong number of element vectors (1 != 2)");

  // Bounding box of (1, 1, 0), (0, 0, 0) and (0, 0, 2).
  ExpectNear(group.ComputeArrayGroupCenter(vectors), {0.5f, 0.5f, 1.0f}, "box centre");
  // The centre takes the vectors before correction, as the call above does. Too many of them fail
  // here with a different error than in GetCorrectedArrayElementVectors, and callers that tell the
  // two apart depend on it.
  EXPECT_EQ(ZqThrownText([&] {
              group.ComputeArrayGroupCenter({vectors[0], vectors[1], vectors[1]});
            }),
            "out_of_range: vector");
}

// The first successful call stores its result, and later calls return it whatever vectors they
// pass.
TEST(ArrayGroupTest, KeepsTheFirstMassCentre) {
  const ArrayGroup group(GroupList({ElementList(0, {1, 0, 0}, 0, 0, 0), ElementList(1, {0, 0, 0}, 0, 0, 0)}), {});
  // Runs before anything is stored, on purpose: a failed call must leave the group ready to
  // compute, which the next call proves.
  EXPECT_EQ(ZqThrownText([&] { group.GetArrayGroupMassCenter({{}, {}, {}}); }), "out_of_range: vector");
  const Vectors vectors = {Microphones({{0, 0, 0}, {2, 0, 0}}), Microphones({{0, 3, 0}})};
  // The mean runs over microphones, not over elements, and counts disabled ones too. The moved
  // points are (1, 0, 0), (3, 0, 0) and (0, 3, 0), so x is 4 / 3 and y is 1. Averaging the two
  // element means would give (1, 1.5, 0).
  ExpectNear(group.GetArrayGroupMassCenter(vectors), {4.0f / 3.0f, 1.0f, 0.0f}, "first");
  ExpectNear(group.GetArrayGroupMassCenter({Microphones({{9, 9, 9}}), {}}), {4.0f / 3.0f, 1.0f, 0.0f}, "second");
  // A copy takes the stored centre along, so it can answer even when handed no vectors.
  const ArrayGroup copy = group;
  ExpectNear(copy.GetArrayGroupMassCenter({}), {4.0f / 3.0f, 1.0f, 0.0f}, "copy");
}

// The mean of the two microphones is (1, 1, 1), and the offset (1, 2, 3) moves it to (2, 3, 4).
// Each of the eight callers must get that value, whichever of them comes first.
TEST(ArrayGroupTest, ComputesTheMassCentreOnceForConcurrentCallers) {
  const ArrayGroup group(GroupList({ElementList(0, {1, 2, 3}, 0, 0, 0)}), {});
  const Vectors vectors = {Microphones({{0, 0, 0}, {2, 2, 2}})};
  std::vector<ZqPoint3<float>> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot of a vector sized beforehand, so the results need no lock.
    threads.emplace_back([&, i] { results[i] = group.GetArrayGroupMassCenter(vectors); });
  }
  // Joining comes before the results are read, and it is required in any case: destroying a thread
  // that is still joinable ends the program.
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& result : results) {
    ExpectNear(result, {2, 3, 4}, "concurrent");
  }
}

TEST(ArrayGroupTest, RefusesToWriteAnUnknownShape) {
  Outline outline;
  // A value for which the writer has no name. Writing the whole group and writing the outline
  // alone must both refuse it, with the same text.
  outline.shape = static_cast<Outline::Shape>(7);
  EXPECT_EQ(ZqThrownText([&] { ArrayGroup::CreateSingleArrayGroup("S", outline, {})->AsList(); }),
            "runtime_error: Unknown shape");
  EXPECT_EQ(ZqThrownText([&] { ArrayGroup::ShapeAsList(outline); }), "runtime_error: Unknown shape");
}

TEST(ArrayGroupTest, WritesAnOutlineAsItsElementsCarryIt) {
  Outline outline;
  outline.shape = Outline::Circular;
  outline.radius = 0.3f;
  const auto group = ArrayGroup::CreateSingleArrayGroup("S", outline, {});
  // Copied out of the chain, so the comparison does not depend on how long the list returned by
  // AsList lives.
  const ZqKeyValueList inGroup =
      group->AsList().Get("arrays").GetValueList().Begin()->GetKeyValueList().Get("arrayOutline").GetKeyValueList();
  EXPECT_EQ(ArrayGroup::ShapeAsList(outline), inGroup);
  EXPECT_EQ(ArrayGroup::ShapeAsList(outline).Get("shape").GetString(), "Circular");
}

}  // namespace

}  // namespace array_group_test
