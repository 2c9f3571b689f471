#include <gtest/gtest.h>
#include <modules/node/WduMainController.h>
#include <modules/node/WduScreenEnvironment.h>
#include <zqf/handheld/NavigationController.h>
#include <zqf/quillback/FendralHardwareController.h>

#include "ZqNodeScreenTestSupport.h"
#include "quillback/FendralHardwareTestSupport.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Action = WduState::Action;

// White pixels of the progress bar's row in a 320x240 RGB565 frame (two bytes per pixel, high
// byte first): how far the bar is filled.
int FilledWidth(const std::vector<uint8_t>& frame) {
  if (frame.size() != 320u * 240u * 2u) return -1;
  constexpr int kRow = 240 - 45;
  int filled = 0;
  for (int x = 22; x < 298; ++x) {
    const size_t at = (size_t(kRow) * 320 + size_t(x)) * 2;
    if (frame[at] == 0xFF && frame[at + 1] == 0xFF) ++filled;
  }
  return filled;
}

// The main screen as the root of the unit's navigation on the Fendral's display over the
// simulated controller card: the card's record button held fills the "Hold to stop recording"
// progress in the frames the card receives, until the stop goes out.
TEST(WduMainControllerCardTest, HeldRecordButtonFillsTheProgressOnTheCardUntilTheStop) {
  ZqScreenSprites sprites;
  ZqSimulatedCardOnBus rig;
  ZqTestEvents events;
  // The screens' steady clock runs ten times as fast, so that the 3000 ms hold takes 300 ms.
  const auto start = std::chrono::steady_clock::now();
  ZqScopedWduScreenEnvironment environment(
      1, [start] { return start + (std::chrono::steady_clock::now() - start) * 10; },
      [] { return std::chrono::system_clock::now(); });
  auto controller = std::make_shared<FendralHardwareController>(
      [](zqf::EventSeverity, std::string_view) {},
      [](std::string_view, zqf::SystemErrorTitle, std::string_view, zqf::EventSeverity) {}, [](std::string_view) {},
      [](ZqUnitController::RecordingEvent, std::function<void()> done) { done(); });
  std::weak_ptr<FendralHardwareController> weak = controller;
  auto state = std::make_shared<WduState>(
      [weak](std::function<void()> f) {
        if (auto hardware = weak.lock()) hardware->RunFunction([f](ZqDisplayDevice&) { f(); });
      },
      WduState::ServerInformation{"unit-7", ZqVersion(1, 0, 0, "")}, 0);
  std::mutex mutex;
  std::vector<Action> actions;
  ZqScopedConnection connection = state->ConnectToActionTriggered([&](Action action) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      actions.push_back(action);
    }
    events.Notify();
  });
  const auto sent = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return actions;
  };
  auto main = std::make_shared<WduMainController<Fendral>>(state);
  auto navigation = std::make_shared<NavigationController<Fendral>>(main);
  rig.Attach();
  controller->SetupEvents(navigation);
  ASSERT_TRUE(controller->IsConnected());

  WduState::ConnectedSource source;
  source.serial = "ZQ-0042";
  state->SetConnectedSources({source});
  state->SetRecordingState(WduRecordingState::Recording{std::chrono::seconds(1)});
  std::atomic<bool> recording{false};
  ASSERT_TRUE(events.WaitFor([&] {
    controller->RunFunction([&](ZqDisplayDevice&) {
      recording = main->CurrentState() == WduMainController<Fendral>::State::RecordingSource;
      events.Notify();
    });
    return recording.load();
  }));

  rig.card.RaiseButton(4, 1);  // card button 5, record, held down
  std::vector<int> widths;
  ASSERT_TRUE(events.WaitFor([&] {
    const int width = FilledWidth(rig.card.LastScreenFrame());
    if (width > 0 && (widths.empty() || widths.back() != width)) widths.push_back(width);
    return !sent().empty();
  }));
  rig.card.RaiseButton(4, 0);
  EXPECT_EQ(sent(), std::vector<Action>{Action::StopRecording});
  ASSERT_GE(widths.size(), 3u) << "the bar filled in steps";
  EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end()));
  EXPECT_LT(widths.front(), 140) << "it started near empty";
  EXPECT_GT(widths.back(), 200) << "and was nearly full at the stop";
  std::atomic<bool> gone{false};
  ASSERT_TRUE(events.WaitFor([&] {
    controller->RunFunction([&](ZqDisplayDevice&) {
      gone = !main->HeldButtonProgressScreen() && navigation->Current() == main;
      events.Notify();
    });
    return gone.load();
  }));
  controller.reset();
}

}  // namespace
