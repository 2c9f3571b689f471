/*
 * Checks how a preset's key-value data is read part by part, and how the finished data is wrapped
 * in a file. The readers are called directly with small lists, so a missing part, a malformed part
 * and a valid one can be told apart by an empty result, an exception or a value. The last test
 * goes through a real file in a temporary folder, first as raw text and then through the loader.
 */
#include <shell/presetfile/VelPreset.h>
#include <shell/presetfile/ZQLPresetFile.h>

#include <core/scene/ZqVideoLayoutState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zqlpreset_file_test {

TEST(ZQLPresetFileTest, MissingPartsAreNone) {
  const ZqKeyValueList empty;
  EXPECT_FALSE(ZQLPresetFile::ReadEnvironment(empty));
  EXPECT_FALSE(ZQLPresetFile::ReadPlotterStates(empty));
  EXPECT_EQ(ZQLPresetFile::ReadCameraState(empty), nullptr);
  EXPECT_FALSE(ZQLPresetFile::ReadSegment(empty, ZQLPresetFile::kViewMode));
  // A part that is present but empty differs from a missing one: the result exists and holds no
  // states.
  const auto none = ZQLPresetFile::ReadPlotterStates(ZqKeyValueList{{"plotterStates", ZqValue(ZqKeyValueList{})}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ZQLPresetFileTest, SegmentsAreWholeNumbersOfTheControls) {
  struct Case {
    ZqValue value;
    // -2 can serve as the mark for refusal because the reader refuses -2 itself, so no accepted
    // segment collides with it.
    int expected;  // -2: refused
  };
  // -1 is accepted as a segment, while 65 and -2 are out of range. The text "1" and the boolean
  // true are refused, not converted to 1.
  const std::vector<Case> cases = {{ZqValue(0), 0},   {ZqValue(2), 2},    {ZqValue(-1), -1},  {ZqValue(65), -2},
                                   {ZqValue(-2), -2}, {ZqValue("1"), -2}, {ZqValue(true), -2}};
  for (const Case& c : cases) {
    const ZqKeyValueList data{{"fftMode", c.value}};
    if (c.expected == -2) {
      EXPECT_THROW(ZQLPresetFile::ReadSegment(data, ZQLPresetFile::kViewMode), std::exception) << c.value.ToJson(false);
    } else {
      EXPECT_EQ(ZQLPresetFile::ReadSegment(data, ZQLPresetFile::kViewMode), c.expected) << c.value.ToJson(false);
    }
  }
}

TEST(ZQLPresetFileTest, RefusesIncompletePartsWithTheirErrors) {
  // One of the environment's values alone is not enough: a partial environment throws and is not
  // filled up with defaults.
  EXPECT_THROW(
      ZQLPresetFile::ReadEnvironment(ZqKeyValueList{
          {"userEnvironmentState", ZqValue(ZqKeyValueList{{"OutsideTemperatureDuringRecording", ZqValue(1.0)}})}}),
      std::exception);
  // The expected exception types matter too: an unknown state gives a runtime_error, an unknown
  // layout an invalid_argument, and neither derives from the other.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] {
              ZQLPresetFile::ReadPlotterStates(ZqKeyValueList{
                  {"plotterStates", ZqValue(ZqKeyValueList{{"NoSuchState", ZqValue(ZqKeyValueList{})}})}});
            }),
            "No create function found for key: NoSuchState");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              ZQLPresetFile::ReadCameraState(
                  ZqKeyValueList{{"cameraState", ZqValue(ZqKeyValueList{{"videoLayout", ZqValue("VideoLayout_9x9")},
                                                                        {"videoSources", ZqValue(ZqValueList{})}})}});
            }),
            "VideoLayoutType ZqVideoLayoutState::LayoutTypeFromString(const std::string &) const Unknown layout type "
            "string: VideoLayout_9x9");
}

TEST(ZQLPresetFileTest, TheEnvelopeNamesTheProductAndVersion) {
  ZqTestTempFolder folder;
  const auto path = (folder / "a.velpreset").string();
  VelPreset().StorePreset(ZqKeyValueList{{"fftMode", ZqValue(1)}}, path);
  const std::string text = ZqTestTempFolder::ReadFile(path);
  // rfind with position 0 tests for a prefix, so this fixes the order of the envelope's keys and
  // leaves open what follows the value 1.
  EXPECT_EQ(text.rfind("{\"product\":\"Ruvodezu Camera\",\"version\":\"2.0\",\"data\":{\"fftMode\":1", 0), 0u) << text;
  EXPECT_EQ(VelPreset().LoadPreset(path).Get("fftMode").GetInt(), 1);
}

}  // namespace zqlpreset_file_test
