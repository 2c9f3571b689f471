/*
 * Checks that the debugger keeps one level bar for each distinct buffer of the selected source.
 * Fake stream groups report fill levels that the test edits between updates, and a fake selection
 * hands them over through a synchronizer. Each updateUi call reads the current selection and adds,
 * refreshes or removes bars. The layout counter tells a mere change of values from a change in the
 * set of bars.
 */
#include <shell/services/ZQLDataFlowDebugger.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/SourceSelection.h>

#include "ServicesTestSupport.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zqldata_flow_debugger_test {

namespace {

class LevelSource : public FakeStreamGroupSource {
 public:
  explicit LevelSource(std::string identifier) : FakeStreamGroupSource(std::move(identifier)) {}
  std::vector<BufferFillLevel> GetBufferFillLevels() const override { return levels; }
  // Public, so the test can change levels between updates; the next GetBufferFillLevels call
  // returns a copy of the new state.
  std::vector<BufferFillLevel> levels;
};

// Supplies just a name and a synchronizer over the given groups; the connection and relay calls do
// nothing, since no data flows here.
class Selection : public SourceSelection {
 public:
  Selection(std::string name, std::vector<std::shared_ptr<StreamGroupSource>> sources)
      : mName(std::move(name)), mSynchronizer(StreamDataSynchronizer::Create(std::move(sources))) {}
  std::string GetSourceName() const override { return mName; }
  void SetServerConnection(std::shared_ptr<ZqServerConnection>) override {}
  void ClearServerConnection() override {}
  void StartRelay() override {}
  void StopRelay() override {}
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override { return mSynchronizer; }

 private:
  std::string mName;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
};

StreamGroupSource::BufferFillLevel Level(const std::string& name, double level, double maximum, double warning,
                                         const std::string& unit) {
  StreamGroupSource::BufferFillLevel record;
  record.description = name;
  // The three slots are level, maximum and warning, in this order. Swapping two would still
  // compile and would draw a wrong bar.
  record.fillLevels[0] = level;
  record.fillLevels[1] = maximum;
  record.fillLevels[2] = warning;
  record.unit = unit;
  return record;
}

}  // namespace

TEST(ZQLDataFlowDebuggerTest, FollowsTheBuffersOfTheSelectedSource) {
  services_test::Application();
  auto first = std::make_shared<LevelSource>("array-1");
  auto second = std::make_shared<LevelSource>("array-2");
  // The first source reports "sync" twice. The checks on 2.5 sec and -500 below show that the
  // first record fills the bar, not the one with 9 blocks.
  first->levels = {Level("sync", 0.5, 2.5, 2.0, "sec"), Level("sync", 9, 9, 9, "blocks"),
                   Level("decoder", 3, 16, 12, "blocks")};
  second->levels = {Level("sync", 1.0, 2.5, 2.0, "sec")};
  const auto selection = std::make_shared<Selection>("com.brellix.session.FileSessionResource",
                                                     std::vector<std::shared_ptr<StreamGroupSource>>{first, second});
  std::shared_ptr<SourceSelection> selected;

  ZQLDataFlowDebugger debugger;
  EXPECT_EQ(debugger.timer().interval(), 16);
  // Nothing here runs the event loop, so the active timer does not fire and each update is an
  // explicit call.
  EXPECT_TRUE(debugger.timer().isActive());
  debugger.updateUi();
  EXPECT_TRUE(debugger.activeViews().empty()) << "no session";

  // Captures the variable by reference, so assigning it later changes what the next update sees
  // without setting the source again.
  debugger.setSelectionSource([&selected] { return selected; });
  debugger.updateUi();
  EXPECT_TRUE(debugger.activeViews().empty()) << "nothing selected";

  selected = selection;
  debugger.updateUi();
  std::vector<std::string> keys;
  for (const auto& [key, view] : debugger.activeViews()) keys.push_back(key);
  // Two sources with the same buffer name: two bars; one source reporting a name twice: one.
  EXPECT_EQ(keys, (std::vector<std::string>{"com.brellix.session.FileSessionResource.array-1.decoder",
                                            "com.brellix.session.FileSessionResource.array-1.sync",
                                            "com.brellix.session.FileSessionResource.array-2.sync"}));
  // This reference is read again after the next update, so a bar must survive a change of values
  // as the same object.
  const auto& sync = *debugger.activeViews().at("com.brellix.session.FileSessionResource.array-1.sync");
  EXPECT_EQ(sync.title(), "sync");
  EXPECT_EQ(sync.minText(), "0");
  EXPECT_EQ(sync.maxText(), "2.5 sec");
  // Levels reach the bar times -1000: 0.5 becomes -500, the maximum 2.5 becomes -2500 and the
  // warning level 2.0 becomes -2000.
  EXPECT_DOUBLE_EQ(sync.levelValue(), -500.0);
  EXPECT_DOUBLE_EQ(sync.levelMaximum(), -2500.0);
  EXPECT_DOUBLE_EQ(sync.levelWarning(), -2000.0);
  const int builds = debugger.layoutBuilds();

  // Values change: no new layout.
  first->levels[0].fillLevels[0] = 1.5;
  debugger.updateUi();
  EXPECT_EQ(debugger.layoutBuilds(), builds);
  EXPECT_DOUBLE_EQ(sync.levelValue(), -1500.0);

  // A buffer goes away: its bar goes and the stacking is built again.
  first->levels.pop_back();
  debugger.updateUi();
  EXPECT_EQ(debugger.activeViews().size(), 2u);
  // Exactly one more build: losing a bar restacks the rest once.
  EXPECT_EQ(debugger.layoutBuilds(), builds + 1);

  // The selection cleared: every bar goes.
  selected = nullptr;
  debugger.updateUi();
  EXPECT_TRUE(debugger.activeViews().empty());
}

}  // namespace zqldata_flow_debugger_test
