/*
 * Checks which role a computer takes in time synchronisation and which arrays it regulates in that
 * role. The synchronisation gets its arrays through a callback, and fake arrays record how
 * regulation is switched on them. One test runs the real election in a private network with no
 * other computer; the other shows that a disabled synchronisation leaves the arrays alone.
 */
#include "FakeArrayConnections.h"

#include "support/ZqPrivateNetwork.h"

#include <modules/arrayconnection/ArrayTimeSynchronization.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace array_time_synchronization_test {

namespace {

using ArrayConnections::ArrayTimeSynchronization;
using State = ArrayTimeSynchronization::State;
using namespace std::chrono_literals;

// The condition is tested once more after the deadline, so a change during the last sleep still
// counts.
bool WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

TEST(ArrayTimeSynchronizationTest, ComputerAloneOnTheNetworkBecomesMasterAndRegulatesTheSharedArrays) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    const auto shared = std::make_shared<FakeTimingArray>("shared", true);
    const auto single = std::make_shared<FakeTimingArray>("single", true, true);
    const auto untimed = std::make_shared<FakeTimingArray>("untimed", false);
    // The callback also returns an empty entry, which must be passed over.
    ArrayTimeSynchronization synchronization(true, [&] {
      return std::vector<std::shared_ptr<ZqMicrophoneArray>>{shared, single, untimed, nullptr};
    });
    EXPECT_EQ(synchronization.GetState(), State::Idle);

    struct Case {
      std::shared_ptr<FakeTimingArray> array;
      bool whileIdle;
      bool whileMaster;
    };
    // A single-consumer array is regulated in either state, a shared one only while this computer
    // is master, and one without timing in neither.
    const std::vector<Case> cases = {{shared, false, true}, {single, true, true}, {untimed, false, false}};
    for (const Case& row : cases) {
      EXPECT_EQ(synchronization.RegulatesArray(*row.array), row.whileIdle) << row.array->GetArrayIdentifier();
    }

    synchronization.Start();
    // The second start must add nothing: the shared array below shows one switch to regulation,
    // not two.
    synchronization.Start();
    ASSERT_TRUE(WaitFor([&] { return synchronization.GetState() == State::SyncingAndResponding; }));
    EXPECT_EQ(shared->RegulationSwitches(), std::vector<bool>{true});
    EXPECT_TRUE(single->RegulationSwitches().empty()) << "a single-consumer array is regulated when it comes";
    EXPECT_TRUE(untimed->RegulationSwitches().empty());
    for (const Case& row : cases) {
      EXPECT_EQ(synchronization.RegulatesArray(*row.array), row.whileMaster) << row.array->GetArrayIdentifier();
    }
    synchronization.Reset();
    EXPECT_EQ(synchronization.GetState(), State::SyncingAndResponding) << "a reset keeps the role";

    synchronization.Stop();
    EXPECT_EQ(synchronization.GetState(), State::Idle);
    EXPECT_FALSE(synchronization.RegulatesArray(*shared));
  });
  // The result holds a reason when the private network could not be used, and the test is then
  // skipped instead of failing.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ArrayTimeSynchronizationTest, DisabledSynchronizationStaysIdle) {
  // Counts the calls of the callback: the ineffective start makes none, the snapshot one.
  int asked = 0;
  ArrayTimeSynchronization synchronization(false, [&] {
    ++asked;
    return std::vector<std::shared_ptr<ZqMicrophoneArray>>{};
  });
  synchronization.Start();
  // Gives work that was started by mistake time to show before the state is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(synchronization.GetState(), State::Idle);
  const ArrayTimeSynchronizationData data = synchronization.GetArrayTimeSynchronizationData();
  EXPECT_EQ(data.mode, "Disabled");
  EXPECT_EQ(data.state, "Idle");
  EXPECT_EQ(asked, 1) << "only the snapshot asks for the arrays";
}

}  // namespace

}  // namespace array_time_synchronization_test
