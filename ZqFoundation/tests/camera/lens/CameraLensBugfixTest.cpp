#include <zqf/camera/lens/CameraLensBugfix.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"

namespace {

ZqKeyValueList Lens(double xOffset, double yOffset) {
  return ZqKeyValueList{{"Camera position (x,y,z)", "0.0, 0.0, 0.0"},
                        {"Image sensor x offset", xOffset},
                        {"Image sensor y offset", yOffset},
                        {"Lens projection", "Rectilinear"},
                        {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 90.0}}}};
}

std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : list) keys.push_back(pair.Key());
  return keys;
}

TEST(CameraLensBugfixTest, NegatesBothOffsetsInPlaceAndRecordsTheRepair) {
  const ZqKeyValueList fixed = CameraLensBugfix::FixSensorOffsetReversed(Lens(0.01, -0.02));
  EXPECT_DOUBLE_EQ(fixed.Get("Image sensor x offset").GetDouble(), -0.01);
  EXPECT_DOUBLE_EQ(fixed.Get("Image sensor y offset").GetDouble(), 0.02);
  EXPECT_EQ(Keys(fixed),
            (std::vector<std::string>{"Camera position (x,y,z)", "Image sensor x offset", "Image sensor y offset",
                                      "Lens projection", "LensProjetionKeyValueList", "Camera errata"}));
  EXPECT_EQ(fixed.Get("Camera errata").GetValueList(), ZqValueList{ZqValue("SensorOffsetReversed")});
}

TEST(CameraLensBugfixTest, RefusesListsItCannotRepair) {
  ZqKeyValueList withoutX = Lens(0, 0);
  withoutX.Remove("Image sensor x offset");
  ZqKeyValueList withoutY = Lens(0, 0);
  withoutY.Remove("Image sensor y offset");
  const ZqKeyValueList repaired = CameraLensBugfix::FixSensorOffsetReversed(Lens(0.1, 0.2));
  struct Case {
    const char* what;
    ZqKeyValueList list;
    std::string error;
  };
  const Case cases[] = {
      {"no x offset", withoutX, "Camera lens description is missing sensor x-offset"},
      {"no y offset", withoutY, "Camera lens description is missing sensor y-offset"},
      {"repaired once", repaired, "Camera lens is marked as fixed for the sensor offset reversed bug"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText([&] { CameraLensBugfix::FixSensorOffsetReversed(c.list); }), c.error) << c.what;
  }
}

TEST(CameraLensBugfixTest, ALensKnowsTheRepairsItCarries) {
  const CameraLens plain(Lens(0.1, 0.2), "s");
  const CameraLens repaired(CameraLensBugfix::FixSensorOffsetReversed(Lens(0.1, 0.2)), "s");
  EXPECT_FALSE(plain.HasBugfix(CameraLensErrata::SensorOffsetReversed));
  EXPECT_TRUE(repaired.HasBugfix(CameraLensErrata::SensorOffsetReversed));
  EXPECT_EQ(repaired.AsList().Get("Camera errata").GetValueList(), ZqValueList{ZqValue("SensorOffsetReversed")})
      << "the stored form keeps the mark";
}

TEST(CameraLensBugfixTest, FlagsOnlyTheListedUnits) {
  EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix(""));
  EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("VRU64-0001"));
  {
    CameraLensBugfix::ScopedFlaggedUnitsForTesting units({"VRU64-0001"});
    EXPECT_TRUE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("VRU64-0001"));
    EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("VRU64-000")) << "whole texts only";
    EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("vru64-0001")) << "case matters";
  }
  EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("VRU64-0001"));
}

}  // namespace
