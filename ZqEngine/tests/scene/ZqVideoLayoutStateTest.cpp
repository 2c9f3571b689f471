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
    EXPECT_EQ(ZqVideoLayoutState(Layout(c.name, Entry())).GetLayoutType(), c.type) << c.name;
    EXPECT_EQ(ZqVideoLayoutState::LayoutTypeToString(c.type), c.name);
  }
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
  EXPECT_EQ(source.pan, ZqPoint2<float>(0.25f, -0.5f));
  EXPECT_EQ(source.zoom, 1.5f);
  EXPECT_NEAR(source.rotation.Deg(), 90.0f, 1e-4f);
  EXPECT_TRUE(source.autorotate);
  EXPECT_FALSE(source.grayScale);
}

TEST(ZqVideoLayoutStateTest, ReadsAMissingAutorotateAsFalseAndRefusesAMissingGrayScale) {
  ZqKeyValueList withoutAutorotate;
  ZqKeyValueList withoutGrayScale;
  for (const ZqKeyValuePair& pair : Entry()) {
    if (pair.Key() != "autorotate") withoutAutorotate.Add(pair);
    if (pair.Key() != "grayScale") withoutGrayScale.Add(pair);
  }
  EXPECT_FALSE(ZqVideoLayoutState(Layout("VideoLayout_1x1", withoutAutorotate)).GetVideoSources()[0].autorotate);
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([&] { ZqVideoLayoutState(Layout("VideoLayout_1x1", withoutGrayScale)); }),
      "ZqKeyValueList::Get() Invalid key: grayScale");
}

TEST(ZqVideoLayoutStateTest, ComesBackFromItsListFormThroughTheRegistry) {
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
  const auto restored = ZqSceneStateRegistry::GetInstance().CreateState("ZqVideoLayoutState", list);
  EXPECT_TRUE(restored->IsEqual(ZqVideoLayoutState(list)));
  const ZqVideoLayoutState::VideoSource& back = restored->As<ZqVideoLayoutState>().GetVideoSources().at(0);
  EXPECT_EQ(back.uniqueIdentifier, "demo");
  EXPECT_EQ(back.streamIndex, 1u);
  EXPECT_EQ(back.pan, source.pan);
  EXPECT_EQ(back.zoom, 2.0f);
  EXPECT_NEAR(back.rotation.Deg(), 30.0f, 1e-4f);
  EXPECT_TRUE(back.grayScale);
  EXPECT_FALSE(back.autorotate);
}

TEST(ZqVideoLayoutStateTest, CannotBeInterpolated) {
  const auto state = std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                                          std::vector<ZqVideoLayoutState::VideoSource>{});
  EXPECT_FALSE(state->CanInterpolate());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { state->Interpolate(state, 0.5); }),
            "ZqVideoLayoutState instance cannot be interpolated.");
}

TEST(ZqVideoLayoutStateTest, DescribesTheLayoutAndEachSource) {
  ZqVideoLayoutState::VideoSource colour;
  colour.zoom = 1.5f;
  colour.pan = ZqPoint2<float>(0.25f, -0.5f);
  colour.rotation = ZqAngle<float>::Deg(90.0f);
  ZqVideoLayoutState::VideoSource grey = colour;
  grey.grayScale = true;
  EXPECT_EQ(ZqVideoLayoutState(ZqVideoLayoutState::VideoLayout_Grid_2x2, {colour}).ToShortString(),
            "VideoLayout: VideoLayout_Grid_2x2, Zoom: 1.5, pan: (0.25,-0.5), rotation: 90, colorimage: yes");
  EXPECT_EQ(ZqVideoLayoutState(ZqVideoLayoutState::VideoLayout_1x1, {grey, colour}).ToShortString(),
            "VideoLayout: VideoLayout_1x1, Zoom: 1.5, pan: (0.25,-0.5), rotation: 90, colorimage: no, Zoom: 1.5, "
            "pan: (0.25,-0.5), rotation: 90, colorimage: yes");
  EXPECT_EQ(ZqVideoLayoutState(ZqVideoLayoutState::VideoLayout_AutoGrid, {}).ToShortString(),
            "VideoLayout: VideoLayout_AutoGrid");
}

}  // namespace
