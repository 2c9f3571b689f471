#include <core/session/UserEnvironment.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(UserEnvironmentTest, AnnouncesEveryValueOnlyWhenOneChanges) {
  UserEnvironment environment(nullptr);
  std::vector<ZqKeyValueList> announced;
  auto connection = environment.GetEnvironmentValuesChangedSignal().connect(
      [&](ZqKeyValueList values) { announced.push_back(std::move(values)); });
  struct Case {
    const char* key;
    ZqValue value;
    size_t announcements;
  };
  const Case cases[] = {
      {"OutsideTemperatureDuringRecording", ZqValue(20.0), 1},
      {"OutsideTemperatureDuringRecording", ZqValue(20.0), 1},  // equal: nothing
      {"TargetDistanceFromArray", ZqValue(4.0), 2},
      {"OutsideTemperatureDuringRecording", ZqValue(21.5), 3},
  };
  for (const Case& c : cases) {
    environment.SetEnvironmentValue(c.key, c.value);
    EXPECT_EQ(announced.size(), c.announcements) << c.key;
  }
  EXPECT_EQ(announced.back().Size(), 2u) << "the whole environment";
  EXPECT_EQ(announced.back().Get("OutsideTemperatureDuringRecording").GetDouble(), 21.5);
  EXPECT_EQ(environment.GetEnvironmentValue("TargetDistanceFromArray").GetDouble(), 4.0);
}

TEST(UserEnvironmentTest, AMissingValueIsRefusedWithItsKey) {
  const UserEnvironment environment(nullptr);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { environment.GetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame"); }),
            "UserEnvironment::GetEnvironmentValue does not contain parameter with value "
            "TargetDistanceIsUsedForDelayingVideoFrame");
}

}  // namespace
