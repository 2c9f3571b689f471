/*
 * Checks how ZqAudioCalibration turns the "disabled-elements" entry of a key-value list into names
 * and writes it back. Reading is lenient about a missing key or a value that is no list, but
 * strict about the items inside a list. TextList builds the list values, and order and repeats
 * must survive both directions.
 */
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/value/ZqKeyValueList.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq_audio_calibration_test {

namespace {

using Names = std::vector<std::string>;

// Keeps the order and repeats of names; an empty vector gives a list value of size 0, not a
// missing value.
ZqValue TextList(const Names& names) {
  ZqValueList list;
  for (const std::string& name : names) {
    list.Add(ZqValue(name));
  }
  return ZqValue(list);
}

TEST(ZqAudioCalibrationTest, ReadsDisabledElementsFromKeyValueForm) {
  struct Case {
    const char* what;
    ZqKeyValueList list;
    Names expected;
  };
  // A missing key, a number or a plain text under the key all read as no disabled elements rather
  // than as an error.
  const std::vector<Case> cases = {
      {"empty list", ZqKeyValueList(), {}},
      {"other keys only", ZqKeyValueList{{"disabled", TextList({"Mic01"})}}, {}},
      {"a number under the key", ZqKeyValueList{{"disabled-elements", 3}}, {}},
      {"a text under the key", ZqKeyValueList{{"disabled-elements", "Mic01"}}, {}},
      {"an empty list", ZqKeyValueList{{"disabled-elements", TextList({})}}, {}},
      {"names in order", ZqKeyValueList{{"disabled-elements", TextList({"Mic09", "Mic01"})}}, {"Mic09", "Mic01"}},
      {"repeats kept",
       ZqKeyValueList{{"disabled-elements", TextList({"Mic01", "Mic02", "Mic01"})}},
       {"Mic01", "Mic02", "Mic01"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqAudioCalibration(c.list).GetDisabledElements(), c.expected) << c.what;
  }
}

TEST(ZqAudioCalibrationTest, RefusesItemsThatAreNoText) {
  // Unlike a wrong value under the key, a wrong item in the list is not skipped: the 7 after
  // "Mic01" makes the constructor throw.
  const ZqKeyValueList list{{"disabled-elements", ZqValue(ZqValueList{ZqValue("Mic01"), ZqValue(7)})}};
  EXPECT_EQ(ZqThrownText([&] { ZqAudioCalibration{list}; }), "runtime_error: ZqValue trying to get Number as String");
}

TEST(ZqAudioCalibrationTest, SerializesTheKeyEvenWhenNothingIsDisabled) {
  // The key is written with an empty list, so a reader of the output finds it even when no element
  // is disabled.
  const ZqKeyValueList empty = ZqAudioCalibration(Names{}).Serialize();
  ASSERT_EQ(empty.Size(), 1u);
  EXPECT_EQ(empty.Get("disabled-elements").GetValueList().Size(), 0u);
}

TEST(ZqAudioCalibrationTest, RoundTripsKeepingOrderAndRepeats) {
  // "Mic63" stands before "Mic00" and occurs twice, so sorting or removing duplicates on the way
  // would show.
  const ZqKeyValueList list{{"disabled-elements", TextList({"Mic63", "Mic00", "Mic63"})}};
  const ZqKeyValueList written = ZqAudioCalibration(list).Serialize();
  EXPECT_EQ(written, list);
  EXPECT_EQ(written.Get("disabled-elements").GetValueList(), list.Get("disabled-elements").GetValueList());
  EXPECT_EQ(ZqAudioCalibration(written).GetDisabledElements(), (Names{"Mic63", "Mic00", "Mic63"}));
}

}  // namespace

}  // namespace zq_audio_calibration_test
