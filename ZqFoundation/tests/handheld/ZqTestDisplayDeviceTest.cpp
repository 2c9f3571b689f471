#include <gtest/gtest.h>

#include "handheld/ZqTestDisplayDevice.h"

#include <memory>
#include <vector>

namespace {

// A screen of either unit that fills its frame with one grey and counts its events.
template <typename Hardware>
class GreyScreen : public ZqEmbeddedScreenController<Hardware> {
 public:
  void Init(ZqDisplayDevice&, typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction buzzer,
            std::function<void()> close, std::function<void()> redraw) override {
    buzzer_ = std::move(buzzer);
    close_ = std::move(close);
    redraw_ = std::move(redraw);
  }
  void HandleEvent(ZqDisplayDevice&, typename Hardware::Button button, ZqHardwareEvent event) override {
    events.emplace_back(static_cast<int>(button), event);
    buzzer_(typename Hardware::BuzzerPattern{0});
    redraw_();
  }
  void RenderFrame(ZqScreenFrame<Hardware>& frame, ZqDisplayDevice&) override {
    frame.pixels.fill(grey);
    ++renders;
  }

  uint8_t grey = 0x80;
  int renders = 0;
  std::vector<std::pair<int, ZqHardwareEvent>> events;
  std::function<void()> close_;

 private:
  typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction buzzer_;
  std::function<void()> redraw_;
};

TEST(ZqTestDisplayDevice, DrawsFramesOfItsUnitsSizeOnceForCoalescedRedraws) {
  ZqTestDisplayDevice<uWDU> display;
  auto screen = std::make_shared<GreyScreen<uWDU>>();
  display.SetScreenController(screen);
  display.TriggerRedraw();
  display.TriggerRedraw();
  display.Button(uWDU::Button{2}, ZqHardwareEvent::Press);
  EXPECT_EQ(display.RunPending(), 3u) << "one redraw, the button, and the redraw it asked for";
  ASSERT_EQ(display.Frames().size(), 2u);
  EXPECT_EQ(display.GetWidth(), 160u);
  EXPECT_EQ(display.Frames()[0]->pixels.size(), 61440u);
  EXPECT_EQ(screen->events, (std::vector<std::pair<int, ZqHardwareEvent>>{{2, ZqHardwareEvent::Press}}));
  EXPECT_EQ(display.BuzzerLog().size(), 1u);
  ZqTestDisplayDevice<Fendral> fendral;
  EXPECT_EQ(fendral.GetHeight(), 240u);
}

TEST(ZqTestDisplayDevice, TimeoutsFollowTheVirtualClock) {
  ZqTestDisplayDevice<Fendral> display;
  auto screen = std::make_shared<GreyScreen<Fendral>>();
  display.SetScreenController(screen);
  std::vector<long long> fired;
  const int32_t once = display.SetTimeout(std::chrono::milliseconds(30), false,
                                          [&](ZqDisplayDevice&) { fired.push_back(-display.Now().count()); });
  const int32_t every = display.SetTimeout(std::chrono::milliseconds(20), true,
                                           [&](ZqDisplayDevice&) { fired.push_back(display.Now().count()); });
  EXPECT_EQ(once, 1);
  EXPECT_EQ(every, 2);
  EXPECT_FALSE(display.CancelTimeout(-1));
  display.Advance(std::chrono::milliseconds(65));
  EXPECT_EQ(fired, (std::vector<long long>{20, -30, 40, 60}));
  EXPECT_TRUE(display.CancelTimeout(every));
  EXPECT_EQ(display.SetTimeout(std::chrono::milliseconds(5), false, [](ZqDisplayDevice&) {}), 2);
  EXPECT_TRUE(display.CancelTimeout(once)) << "a fired one-shot keeps its id";

  // The timeout of a screen that has gone does nothing.
  bool touched = false;
  display.SetTimeout(std::chrono::milliseconds(10), false, [&](ZqDisplayDevice&) { touched = true; });
  screen->close_();
  screen.reset();
  display.Advance(std::chrono::milliseconds(20));
  EXPECT_FALSE(touched);
  display.SetBrightness(ZqDisplayDevice::Brightness::Dim);
  EXPECT_EQ(display.GetBrightness(), ZqDisplayDevice::Brightness::Dim);
}

}  // namespace
