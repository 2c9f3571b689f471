#include "FakeArrayConnections.h"

#include <modules/arrayconnection/ArrayTimeSynchronization.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ArrayConnections::ArrayTimeSynchronization;
using State = ArrayTimeSynchronization::State;

TEST(ArrayTimeSynchronizationTest, TakesTheMasterRoleWhenStartedAndRegulatesTheSharedArrays) {
  const auto shared = std::make_shared<FakeTimingArray>("shared", true);
  const auto single = std::make_shared<FakeTimingArray>("single", true, true);
  const auto untimed = std::make_shared<FakeTimingArray>("untimed", false);
  int asked = 0;
  ArrayTimeSynchronization synchronization([&] {
    ++asked;
    return std::vector<std::shared_ptr<ZqMicrophoneArray>>{shared, single, untimed, nullptr};
  });
  EXPECT_EQ(synchronization.GetState(), State::Idle);

  struct Case {
    std::shared_ptr<FakeTimingArray> array;
    bool whileIdle;
    bool whileMaster;
  };
  const std::vector<Case> cases = {{shared, false, true}, {single, true, true}, {untimed, false, false}};
  for (const Case& row : cases) {
    EXPECT_EQ(synchronization.RegulatesArray(*row.array), row.whileIdle) << row.array->GetArrayIdentifier();
  }

  synchronization.Start();
  EXPECT_EQ(synchronization.GetState(), State::SyncingAndResponding);
  EXPECT_EQ(shared->RegulationSwitches(), std::vector<bool>{true});
  EXPECT_TRUE(single->RegulationSwitches().empty()) << "a single-consumer array is regulated when it comes";
  EXPECT_TRUE(untimed->RegulationSwitches().empty());
  for (const Case& row : cases) {
    EXPECT_EQ(synchronization.RegulatesArray(*row.array), row.whileMaster) << row.array->GetArrayIdentifier();
  }

  synchronization.Start();
  EXPECT_EQ(asked, 1) << "a second start does nothing";
  synchronization.Reset();
  EXPECT_EQ(synchronization.GetState(), State::SyncingAndResponding) << "a reset keeps the role";

  synchronization.Stop();
  EXPECT_EQ(synchronization.GetState(), State::Idle);
  EXPECT_FALSE(synchronization.RegulatesArray(*shared));
}

}  // namespace
