// The request of an offline beam calculation in its key-value form.
#include <modules/diagnostics/ZqBeamParameters.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ZqBeamCalculator::BeamParameters;
using ZqBeamCalculator::Deserialize;
using ZqBeamCalculator::Serialize;

TEST(ZqBeamParametersTest, TheDefaultsInListForm) {
  // An empty list is a valid request: each key is optional and leaves its default.
  EXPECT_EQ(Deserialize(ZqKeyValueList()), BeamParameters());
  const ZqKeyValueList list = Serialize(BeamParameters());
  std::vector<std::string> keys;
  for (const auto& [key, value] : list) keys.push_back(key);
  // Comparing vectors pins the order of the keys as well as their names. The complexity and the
  // focal point have no key here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "beamType", "autoPositionReferenceBeam", "referenceBeamFocalPoint", "beamformerConfigName",
                "beamformerConfigMainUsage", "customConfigPath", "selectSoloMicrophone", "equalizerPreset",
                "volumeInDb", "enableMicrophoneMonitor", "track", "enableLimiter", "fileDumpFormat", "fileDumpPath"}));
  EXPECT_EQ(list.Get("beamType").GetString(), "DelayAndSum");
  EXPECT_EQ(list.Get("beamformerConfigMainUsage").GetString(), "high-quality-audio");
  // An unset solo microphone is written as a null value under its key, not left out.
  EXPECT_EQ(list.Get("selectSoloMicrophone").GetValueType(), ZqValue::ZqValueType::Null);
  EXPECT_EQ(list.Get("referenceBeamFocalPoint").GetValueList().Size(), 3u);
  EXPECT_EQ(list.Get("fileDumpFormat").GetString(), "");
  EXPECT_EQ(list.Get("track").GetKeyValueList().Size(), 0u);
}

TEST(ZqBeamParametersTest, ARequestRoundTripsButForTheFieldsOutsideTheListForm) {
  BeamParameters p;
  p.beamType = ZqBeamTypes::AEB;
  // This and focalPoint below get values other than their defaults, so that their loss in the list
  // form shows.
  p.beamformingComplexity = BeamformingComplexity::Reduced;
  p.autoPositionReferenceBeam = false;
  p.referenceBeamFocalPoint = {1, 2, 3};
  p.beamformerConfigMainUsage = BeamformingConfiguration::SimpleLiveAudio;
  p.selectSoloMicrophone = BeamParameters::SoloMicrophone{1, "M12"};
  p.volumeInDb = -6.5f;
  // The points are given out of time order, and one lies 500 ns past a full second. Keys rounded
  // to milliseconds would turn 2'000'000'500 into 2'000'000'000 and break the equality below.
  p.track = {{ZqTimestamp(3'000'000'000LL), {0, 1, 5}},
             {ZqTimestamp(1'000'000'000LL), {-1, 0, 5}},
             {ZqTimestamp(2'000'000'500LL), {1, 0, 5}}};
  p.enableLimiter = true;
  p.fileDumpFormat = 2;
  p.fileDumpPath = "/tmp/beam.wav";
  p.focalPoint = {4, 4, 4};
  const ZqKeyValueList list = Serialize(p);
  EXPECT_EQ(list.Get("track").GetKeyValueList().Size(), 3u);
  // The two fields without a key come back as their defaults, all others as set.
  BeamParameters expected = p;
  expected.beamformingComplexity = BeamformingComplexity::Full;
  expected.focalPoint = {0, 0, 0};
  EXPECT_EQ(Deserialize(list), expected);
}

TEST(ZqBeamParametersTest, OnlyTheKeysGivenChangeAndUnknownTextsFail) {
  EXPECT_TRUE(Deserialize(ZqKeyValueList{{"enableLimiter", ZqValue(true)}}).enableLimiter);
  EXPECT_FALSE(
      Deserialize(ZqKeyValueList{{"beamformerConfigMainUsage", ZqValue("narrowband-plotting")}}).enableLimiter);
  BeamParameters solo;
  solo.selectSoloMicrophone = BeamParameters::SoloMicrophone{0, "M1"};
  ZqKeyValueList nulled = Serialize(solo);
  // Null replaces the microphone that Serialize wrote, and reading it gives an empty optional
  // instead of the type error that the number 3 causes below.
  nulled.AddOrOverwrite({"selectSoloMicrophone", ZqValue()});
  EXPECT_FALSE(Deserialize(nulled).selectSoloMicrophone);
  struct Case {
    ZqKeyValueList list;
    std::string error;
  };
  // Texts are matched with their case: "DelayAndSum" is what the writer produces, while
  // "delayAndSum" is refused.
  const Case cases[] = {
      {{{"selectSoloMicrophone", ZqValue(3)}}, "Invalid selectSoloMicrophone value type"},
      {{{"fileDumpFormat", ZqValue("Int16")}}, "Invalid wave format: Int16, expected int16 or float32"},
      {{{"beamType", ZqValue("delayAndSum")}}, "Invalid beam type: delayAndSum"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZqErrorText([&] { Deserialize(c.list); }), c.error);
  BeamParameters badType;
  // The cast makes a value that the writer has no text for, so the message falls back to the
  // number.
  badType.beamType = static_cast<ZqBeamTypes::BeamformerType>(6);
  EXPECT_EQ(ZqErrorText([&] { Serialize(badType); }), "Invalid beam type: 6");
  BeamParameters badFormat;
  // Format 2 survives the round trip above; 3 is the first value past it and is refused on
  // writing.
  badFormat.fileDumpFormat = 3;
  EXPECT_EQ(ZqErrorText([&] { Serialize(badFormat); }), "Invalid wave format: 3");
}

}  // namespace
