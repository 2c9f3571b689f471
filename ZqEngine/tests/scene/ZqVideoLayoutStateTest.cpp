/*
 * Checks the state that holds a video layout and its video sources: how it is read from a
 * key-value list, written back, compared and described. The helpers nest into each other, a pan
 * inside an entry and an entry inside a layout, and together give a complete list that loads.
 * Tests of odd input change one part of that list, so a failure points to that part. The kind is
 * also created through the registry, where it must be known under its name without any
 * registration in these tests.
 */
#include <core/scene/ZqVideoLayoutState.h>

#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

ZqKeyValueList Pan(double x, double y) {
  ZqKeyValueList pan;
  pan.Add({"x", x});
  pan.Add({"y", y});
  return pan;
}

// An entry that loads as it stands. Tests needing another one copy it pair by pair and leave out
// or replace single keys, so a key added here reaches them as well.
ZqKeyValueList Entry() {
  ZqKeyValueList entry;
  entry.Add({"uniqueIdentifier", "a1b2c3"});
  entry.Add({"streamGroupIndex", 2});
  entry.Add({"streamIndex", 1});
  entry.Add({"pan", Pan(0.25, -0.5)});
  entry.Add({"zoom", 1.5});
  entry.Add({"rotation", 90.0});
  entry.Add({"autorotate", true});
  entry.Add({"grayScale", false});
  entry.Add({"videoProjectionPresentation", 0});
  return entry;
}

// The name is passed on unchecked, so that a test can hand the reader one it must refuse. The
// entry becomes the only source.
ZqKeyValueList Layout(const std::string& name, ZqKeyValueList entry) {
  ZqValueList sources;
  sources.Add(ZqValue(std::move(entry)));
  ZqKeyValueList list;
  list.Add({"videoLayout", name});
  list.Add({"videoSources", std::move(sources)});
  return list;
}

TEST(ZqVideoLayoutStateTest, ReadsTheLayoutTypesByTheirExactNames) {
  struct Case {
    std::string name;
    ZqVideoLayoutState::VideoLayoutType type;
  };
  const Case cases[] = {
      {"VideoLayout_AutoGrid", ZqVideoLayoutState::VideoLayout_AutoGrid},
      {"VideoLayout_1x1", ZqVideoLayoutState::VideoLayout_1x1},
      {"VideoLayout_Grid_3x2", ZqVideoLayoutState::VideoLayout_Grid_3x2},
      {"VideoLayout_Grid_5x4", ZqVideoLayoutState::VideoLayout_Grid_5x4},
  };
  for (const Case& c : cases) {
    // Each row is checked both ways, from the name to the value and from the value back to the
    // same name.
    EXPECT_EQ(ZqVideoLayoutState(Layout(c.name, Entry())).GetLayoutType(), c.type) << c.name;
    EXPECT_EQ(ZqVideoLayoutState(c.type, {}).LayoutTypeToString(c.type), c.name);
  }
  EXPECT_EQ(ZqThrownText([] {
              const ZqVideoLayoutState state(ZqVideoLayoutState::VideoLayout_1x1, {});
              // The known layouts have the values 0 to 9, so 10 is the first number without a
              // name.
              state.LayoutTypeToString(static_cast<ZqVideoLayoutState::VideoLayoutType>(10));
            }),
            "invalid_argument: std::string ZqVideoLayoutState::LayoutTypeToString(const VideoLayoutType &) const "
            "Unknown layout type: 10");
  // This name differs from a valid one only in upper and lower case. ZqErrorText takes the
  // expected exception type as its template argument, so the text has no type in front, unlike
  // that of ZqThrownText.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { ZqVideoLayoutState(Layout("videolayout_1x1", Entry())); }),
            "VideoLayoutType ZqVideoLayoutState::LayoutTypeFromString(const std::string &) const Unknown layout type "
            "string: videolayout_1x1");
  // The layout of a single picture is named without "Grid", so this likely-looking name is refused
  // too.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { ZqVideoLayoutState(Layout("VideoLayout_Grid_1x1", Entry())); }),
            "VideoLayoutType ZqVideoLayoutState::LayoutTypeFromString(const std::string &) const Unknown layout type "
            "string: VideoLayout_Grid_1x1");
}

TEST(ZqVideoLayoutStateTest, ReadsEachVideoSourceEntry) {
  const ZqVideoLayoutState state(Layout("VideoLayout_1x1", Entry()));
  ASSERT_EQ(state.GetVideoSources().size(), 1u);
  const ZqVideoLayoutState::VideoSource& source = state.GetVideoSources()[0];
  EXPECT_EQ(source.uniqueIdentifier, "a1b2c3");
  EXPECT_EQ(source.streamGroupIndex, 2u);
  EXPECT_EQ(source.streamIndex, 1u);
  // 0.25, -0.5 and the zoom of 1.5 have exact float values, so they can be compared for equality;
  // the angle below gets a tolerance.
  EXPECT_EQ(source.pan, ZqPoint2<float>(0.25f, -0.5f));
  EXPECT_EQ(source.zoom, 1.5f);
  EXPECT_NEAR(source.rotation.Deg(), 90.0f, 1e-4f);
  EXPECT_TRUE(source.autorotate);
  EXPECT_FALSE(source.grayScale);
}

TEST(ZqVideoLayoutStateTest, ReadsAMissingAutorotateAsFalseAndRefusesAMissingGrayScale) {
  ZqKeyValueList withoutAutorotate;
  ZqKeyValueList withoutGrayScale;
  // Each copy lacks a single key and is otherwise complete, so the outcome depends on that key
  // alone.
  for (const ZqKeyValuePair& pair : Entry()) {
    if (pair.Key() != "autorotate") withoutAutorotate.Add(pair);
    if (pair.Key() != "grayScale") withoutGrayScale.Add(pair);
  }
  EXPECT_FALSE(ZqVideoLayoutState(Layout("VideoLayout_1x1", withoutAutorotate)).GetVideoSources()[0].autorotate);
  // The error comes from the list's own Get and names the key, which tells a maintainer that this
  // key is required.
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([&] { ZqVideoLayoutState(Layout("VideoLayout_1x1", withoutGrayScale)); }),
      "ZqKeyValueList::Get() Invalid key: grayScale");
}

TEST(ZqVideoLayoutStateTest, ComesBackFromItsListFormThroughTheRegistry) {
  // The field autorotate is left unset here and has to come back as false at the end.
  ZqVideoLayoutState::VideoSource source;
  source.uniqueIdentifier = "demo";
  source.streamGroupIndex = 0;
  source.streamIndex = 1;
  source.pan = ZqPoint2<float>(-0.125f, 0.5f);
  source.zoom = 2.0f;
  source.rotation = ZqAngle<float>::Deg(30.0f);
  source.grayScale = true;
  const ZqVideoLayoutState state(ZqVideoLayoutState::VideoLayout_1x1, {source});
  const ZqKeyValueList list = state.AsList();
  EXPECT_EQ(list.Get("videoLayout").GetString(), "VideoLayout_1x1");
  const auto restored = ZqSceneStateRegistry::GetInstance().CreateSceneState("ZqVideoLayoutState", list);
  // Both sides are read from the same list, so this compares the registry's way with the
  // constructor. Whether writing the list lost anything is shown by the checks against the source
  // below.
  EXPECT_TRUE(restored->IsEqual(std::make_shared<const ZqVideoLayoutState>(list)));
  // As throws for another kind and at throws for an empty list, so a bad result ends the test
  // instead of reading an element that is not there.
  const ZqVideoLayoutState::VideoSource& back = restored->As<ZqVideoLayoutState>().GetVideoSources().at(0);
  EXPECT_EQ(back.uniqueIdentifier, "demo");
  EXPECT_EQ(back.streamIndex, 1u);
  EXPECT_EQ(back.pan, source.pan);
  EXPECT_EQ(back.zoom, 2.0f);
  EXPECT_NEAR(back.rotation.Deg(), 30.0f, 1e-4f);
  EXPECT_TRUE(back.grayScale);
  EXPECT_FALSE(back.autorotate);
}

TEST(ZqVideoLayoutStateTest, ReadsNumbersGivenAsTexts) {
  ZqKeyValueList entry;
  // Four numbers are replaced by texts and one boolean by a number; the remaining pairs are copied
  // unchanged. The new indices and zoom differ from those in Entry, so the results can only come
  // from the texts.
  for (const ZqKeyValuePair& pair : Entry()) {
    const std::string& key = pair.Key();
    if (key == "streamIndex") {
      entry.Add({key, "3"});
    } else if (key == "streamGroupIndex") {
      entry.Add({key, "4"});
    } else if (key == "zoom") {
      entry.Add({key, "2.5"});
    } else if (key == "rotation") {
      entry.Add({key, "90"});
    } else if (key == "grayScale") {
      entry.Add({key, 1});
    } else {
      entry.Add(pair);
    }
  }
  // The source is copied, because the state it is taken from is a temporary that ends with this
  // statement.
  const ZqVideoLayoutState::VideoSource source =
      ZqVideoLayoutState(Layout("VideoLayout_1x1", entry)).GetVideoSources()[0];
  EXPECT_EQ(source.streamIndex, 3u);
  EXPECT_EQ(source.streamGroupIndex, 4u);
  EXPECT_EQ(source.zoom, 2.5f);
  // 90 degrees are 90 * pi / 180 = 1.5707963 radians; a text taken as radians would give 90 here.
  EXPECT_NEAR(source.rotation.Rad(), 1.5707963f, 1e-6f) << "degrees, not radians";
  EXPECT_TRUE(source.grayScale);
}

TEST(ZqVideoLayoutStateTest, EveryLayoutComesBackEqualAndTheLayoutTakesNoPartInEquality) {
  const ZqVideoLayoutState::VideoSource source =
      ZqVideoLayoutState(Layout("VideoLayout_1x1", Entry())).GetVideoSources()[0];
  // The bound is the last layout's value. A layout added after it is covered only once this number
  // is raised.
  for (int type = 0; type <= 9; ++type) {
    for (const auto& sources : {std::vector<ZqVideoLayoutState::VideoSource>{},
                                std::vector<ZqVideoLayoutState::VideoSource>{source, source}}) {
      const auto state =
          std::make_shared<const ZqVideoLayoutState>(static_cast<ZqVideoLayoutState::VideoLayoutType>(type), sources);
      const auto back = ZqVideoLayoutState::CreateState(state->AsList());
      EXPECT_TRUE(back->IsEqual(state)) << type << " with " << sources.size() << " sources";
      // IsEqual does not look at the layout, so a wrong one would pass the line above and needs
      // this check of its own.
      EXPECT_EQ(back->As<ZqVideoLayoutState>().GetLayoutType(), type);
    }
  }
  const auto grid = std::make_shared<const ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_AutoGrid,
                                                               std::vector<ZqVideoLayoutState::VideoSource>{source});
  const ZqVideoLayoutState single(ZqVideoLayoutState::VideoLayout_1x1, {source});
  // The sources are the same while the layouts differ, so code that must notice a change of layout
  // has to compare GetLayoutType as well.
  EXPECT_TRUE(single.IsEqual(grid));
  // One changed field, a zoom of 3 instead of 1.5, is enough to make the states unequal.
  ZqVideoLayoutState::VideoSource zoomed = source;
  zoomed.zoom = 3.0f;
  EXPECT_FALSE(ZqVideoLayoutState(ZqVideoLayoutState::VideoLayout_1x1, {zoomed}).IsEqual(grid));
  EXPECT_FALSE(single.IsEqual(nullptr));
}

TEST(ZqVideoLayoutStateTest, CannotBeInterpolated) {
  const auto state = std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                                          std::vector<ZqVideoLayoutState::VideoSource>{});
  EXPECT_FALSE(state->SupportsInterpolation());
  // The state is its own target, so the refusal cannot come from a target of another kind or with
  // other sources.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { state->Interpolate(state, 0.5); }),
            "ZqVideoLayoutState instance cannot be interpolated.");
}

TEST(ZqVideoLayoutStateTest, DescribesTheLayoutAndEachSource) {
  ZqVideoLayoutState::VideoSource colour;
  colour.zoom = 1.5f;
  colour.pan = ZqPoint2<float>(0.25f, -0.5f);
  colour.rotation = ZqAngle<float>::Deg(90.0f);
  // The description states the opposite of this field: grayScale set to true prints "colorimage:
  // no". The first source never sets it and prints "yes", so false is the default.
  ZqVideoLayoutState::VideoSource grey = colour;
  grey.grayScale = true;
  EXPECT_EQ(ZqVideoLayoutState(ZqVideoLayoutState::VideoLayout_Grid_2x2, {colour}).ToString(),
            "VideoLayout: VideoLayout_Grid_2x2, Zoom: 1.5, pan: (0.25,-0.5), rotation: 90, colorimage: yes");
  // The sources follow in their given order, joined by commas without a number or name. With none,
  // as in the next check, the text ends after the layout and has no trailing comma.
  EXPECT_EQ(ZqVideoLayoutState(ZqVideoLayoutState::VideoLayout_1x1, {grey, colour}).ToString(),
            "VideoLayout: VideoLayout_1x1, Zoom: 1.5, pan: (0.25,-0.5), rotation: 90, colorimage: no, Zoom: 1.5, "
            "pan: (0.25,-0.5), rotation: 90, colorimage: yes");
  EXPECT_EQ(ZqVideoLayoutState(ZqVideoLayoutState::VideoLayout_AutoGrid, {}).ToString(),
            "VideoLayout: VideoLayout_AutoGrid");
  ZqVideoLayoutState::VideoSource fine;
  fine.zoom = 2.0f;
  // 0.1 has no exact float value. The nearest one shows as 0.1000000014901161 when printed with 16
  // significant digits, while 0.25 and 2 are exact and stay short.
  fine.pan = ZqPoint2<float>(0.1f, 0.25f);
  EXPECT_EQ(ZqVideoLayoutState(ZqVideoLayoutState::VideoLayout_1x1, {fine}).ToString(),
            "VideoLayout: VideoLayout_1x1, Zoom: 2, pan: (0.1000000014901161,0.25), rotation: 0, colorimage: yes");
}

}  // namespace
