/*
 * Drives a navigation controller on a virtual display and clock, and checks which screen is shown,
 * which gets the buttons and when each one leaves. Probe screens fill the frame with one grey, so
 * a single pixel tells whose picture is visible, and they count the calls that reach them. Button
 * events and redraws take effect when RunPending or Advance lets the display work, so a test runs
 * one of these before it looks at frames or events. The typed tests run once for each of the two
 * units, and the last test covers buttons of the Fendral alone.
 */
#include <zqf/handheld/NavigationController.h>

#include "handheld/ZqScreenTestSupport.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using std::chrono::milliseconds;

// A screen that fills its frame with one grey and counts what reached it.
template <typename Hardware>
class ProbeScreen : public ZqViewController<Hardware> {
 public:
  using typename ZqViewController<Hardware>::Frame;
  // The defaults make an ordinary screen: it leaves events to the controller's rules and stays
  // until it is popped. The two flags are what the controller asks for through InterceptsAllEvents
  // and IsTemporary.
  explicit ProbeScreen(uint8_t grey = 0x80, bool intercepts = false, bool temporary = false)
      : grey_(grey), intercepts_(intercepts), temporary_(temporary) {}

  void Init(ZqDisplayDevice&, typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction,
            std::function<void()> close, std::function<void()>) override {
    // Kept so that a test can call it, as a screen does when it wants to go.
    close_ = std::move(close);
    ++inits;
  }
  void HandleEvent(ZqDisplayDevice&, typename Hardware::Button button, ZqHardwareEvent event) override {
    events.emplace_back(static_cast<int>(button), event);
  }
  void RenderFrame(Frame& frame, ZqDisplayDevice&) override {
    // The same value in every byte gives equal red, green and blue, hence a plain grey that
    // differs from the root's black and white.
    frame.pixels.fill(grey_);
    ++renders;
  }
  bool InterceptsAllEvents() const override { return intercepts_; }
  bool IsTemporary() const override { return temporary_; }
  void ExitView(ZqDisplayDevice&) override { ++exits; }

  // The counters are never reset, so a screen pushed again goes on from its old values. The exit
  // test depends on this when it expects 2, 3 and 4 exits of the same probe.
  int inits = 0;
  int renders = 0;
  int exits = 0;
  std::vector<std::pair<int, ZqHardwareEvent>> events;
  std::function<void()> close_;

 private:
  uint8_t grey_;
  bool intercepts_;
  bool temporary_;
};

template <typename Hardware>
class NavigationControllerTest : public ::testing::Test {
 protected:
  using Probe = ProbeScreen<Hardware>;
  ZqScreenRig<Hardware> rig;
  // Both references point into the rig, which must therefore be declared before them.
  ZqTestDisplayDevice<Hardware>& display = rig.display;
  NavigationController<Hardware>& navigation = *rig.navigation;
  int Width() const { return int(Hardware::kDisplayWidth); }
};

using Units = ::testing::Types<uWDU, Fendral>;
TYPED_TEST_SUITE(NavigationControllerTest, Units);

TYPED_TEST(NavigationControllerTest, AFreshControllerShowsTheRootWithNoTimerRunning) {
  EXPECT_EQ(this->rig.root->inits, 1);
  EXPECT_EQ(this->navigation.Current(), this->rig.root);
  EXPECT_EQ(this->navigation.StackSize(), 0u);
  // A minute is longer than the 20 s and 30 s used by the timer tests below, so a timer running by
  // default would show here.
  this->display.Advance(milliseconds(60000));
  EXPECT_EQ(this->navigation.Current(), this->rig.root);
  EXPECT_FALSE(this->navigation.IsDimmed());
}

// The push slides the new screen in from the right over 200 ms; the pop slides it out to the right
// and lets it leave at the end of the slide.
TYPED_TEST(NavigationControllerTest, PushAndPopSlideUnderTheVirtualClock) {
  using Probe = typename TestFixture::Probe;
  auto& display = this->display;
  const int w = this->Width();
  auto screen = std::make_shared<Probe>();
  const size_t before = display.Frames().size();
  this->navigation.PushController(display, screen, true);
  display.RunPending();
  // The first frame of a slide has progress zero: the old screen still fills the display and no
  // grey shows at the right edge.
  ASSERT_EQ(display.Frames().size(), before + 1);
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(*display.Frames().back(), 15, 15), 255, 255, 255)) << "old screen in full";
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(*display.Frames().back(), w - 1, 50), 0, 0, 0));
  display.Advance(milliseconds(120));  // frames every 20 ms; the one at 100 ms sets the progress to one half
  const auto& half = *display.Frames().back();
  // At one half the border lies in the middle. On a display 320 wide, column 159 is still the
  // black of the old screen and column 160 is the first grey one.
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(half, w / 2 - 1, 50), 0, 0, 0));
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(half, w / 2, 50), 0x80, 0x80, 0x80));
  EXPECT_TRUE(this->navigation.InTransition());
  // This makes 220 ms since the push, past the 200 ms of the slide.
  display.Advance(milliseconds(100));
  EXPECT_FALSE(this->navigation.InTransition());
  // The slide moves a stored picture, so the screen is not drawn anew for each of its frames.
  EXPECT_EQ(screen->renders, 2) << "a snapshot for the slide, then the frame after it";
  const size_t frames = display.Frames().size();
  display.Advance(milliseconds(1000));
  EXPECT_EQ(display.Frames().size(), frames) << "no frame asked for after the slide";

  this->navigation.PopController(display, true);
  display.RunPending();
  EXPECT_EQ(screen->exits, 0) << "leaves when the slide ends";
  // The item must last as long as the slide, because ExitView is still to come.
  EXPECT_TRUE(screen->HasNavigationItem());
  display.Advance(milliseconds(250));
  EXPECT_EQ(screen->exits, 1);
  EXPECT_FALSE(screen->HasNavigationItem());
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(*display.Frames().back(), 15, 15), 255, 255, 255)) << "the root again";
  // Written out instead of EXPECT_THROW because the message is compared too. Without an exception
  // ADD_FAILURE reports it.
  try {
    screen->GetNavigationItem();
    ADD_FAILURE() << "no navigation item after the exit";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ZqViewController::NavigationItem: Getting navigation item before init or after exit");
  }
}

// Every screen that leaves gets ExitView once: through pops, overlapping slides, the return to
// the root and a modal screen replaced by another. The root never leaves by a pop.
TYPED_TEST(NavigationControllerTest, EveryLeavingScreenExitsExactlyOnce) {
  using Probe = typename TestFixture::Probe;
  auto& display = this->display;
  auto& navigation = this->navigation;
  auto a = std::make_shared<Probe>(), b = std::make_shared<Probe>(), c = std::make_shared<Probe>();
  navigation.PushController(display, a, false);
  navigation.PushController(display, b, false);
  navigation.PopController(display, false);
  EXPECT_EQ(b->exits, 1) << "a pop without slide exits at once";
  navigation.PushController(display, b, false);
  navigation.PopController(display, true);
  // Only one screen can wait for the end of a slide. This pop starts the slide of a, so b has to
  // exit now, before the display has run at all; a follows when its own slide ends.
  navigation.PopController(display, true);  // overlaps the slide of b
  EXPECT_EQ(b->exits, 2) << "the waiting screen exits when a new slide replaces it";
  display.RunPending();
  display.Advance(milliseconds(300));
  EXPECT_EQ(a->exits, 1);
  EXPECT_EQ(b->exits, 2);

  // Counted before the two pops on an empty stack, which must neither let the root exit nor ask
  // for a frame.
  const size_t frames = display.Frames().size();
  navigation.PopController(display, true);
  navigation.PopToRootController(display);
  display.RunPending();
  EXPECT_EQ(this->rig.root->exits, 0) << "the root never leaves";
  EXPECT_EQ(display.Frames().size(), frames) << "nothing to pop: no frame";

  auto first = std::make_shared<Probe>(), second = std::make_shared<Probe>();
  navigation.PresentModalViewController(display, first);
  navigation.PresentModalViewController(display, second);
  EXPECT_EQ(first->exits, 1) << "the replaced modal screen";
  navigation.DismissModalViewController(display);
  // The second call finds no modal screen and must not count another exit for the one already
  // dismissed.
  navigation.DismissModalViewController(display);
  EXPECT_EQ(second->exits, 1);
  EXPECT_EQ(navigation.Current(), this->rig.root);

  // Three stacked: the lower two exit at once, the top one after its slide.
  navigation.PushController(display, a, false);
  navigation.PushController(display, b, false);
  navigation.PushController(display, c, false);
  navigation.PopToRootController(display);
  EXPECT_EQ(a->exits, 2);
  EXPECT_EQ(b->exits, 3);
  EXPECT_EQ(c->exits, 0);
  display.RunPending();
  display.Advance(milliseconds(300));
  EXPECT_EQ(c->exits, 1);
  // With a modal screen all leave at once, no slide.
  navigation.PushController(display, a, false);
  navigation.PushController(display, b, false);
  navigation.PresentModalViewController(display, c);
  navigation.PopToRootController(display);
  // The counts go on from above: a had 2 exits, b had 3 and c had 1. The modal screen gets
  // ExitView just like the stacked ones, and all three have it before the display runs again.
  EXPECT_EQ(a->exits, 3);
  EXPECT_EQ(b->exits, 4);
  EXPECT_EQ(c->exits, 2);
  EXPECT_FALSE(navigation.InTransition());
  EXPECT_EQ(navigation.Current(), this->rig.root);
}

// A modal screen takes the frames; buttons other than the Fendral's own are dropped while it is
// shown; its close function dismisses it.
TYPED_TEST(NavigationControllerTest, AModalScreenIsPresentedAndDismissed) {
  using Probe = typename TestFixture::Probe;
  auto& display = this->display;
  auto modal = std::make_shared<Probe>(0x40);
  this->navigation.PresentModalViewController(display, modal);
  display.RunPending();
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(*display.Frames().back(), 0, 0), 0x40, 0x40, 0x40));
  // Neither the modal screen nor the root below may see this press, so a dropped event is told
  // apart from one passed down.
  this->rig.Press(1);
  EXPECT_TRUE(modal->events.empty());
  EXPECT_TRUE(this->rig.root->events.empty());
  // Goes the way a screen takes to close itself, through the function it was given in Init, not
  // through a call on the controller.
  modal->close_();
  display.RunPending();
  EXPECT_EQ(modal->exits, 1);
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(*display.Frames().back(), 15, 15), 255, 255, 255));
}

// What a screen arms through its navigation item ends when it leaves: it is never called back.
TYPED_TEST(NavigationControllerTest, TimeoutsAScreenArmedEndWithItsExit) {
  using Probe = typename TestFixture::Probe;
  auto& display = this->display;
  auto screen = std::make_shared<Probe>();
  this->navigation.PushController(display, screen, false);
  int fired = 0, dims = 0;
  // Armed through the screen's own navigation item, which ties the timeout to that screen. The
  // same call on the controller, further down, has no such tie and does fire.
  screen->GetNavigationItem().PresentModalViewControllerWithTimeout(
      display, std::make_shared<Probe>(), milliseconds(3000), [&](ZqDisplayDevice&) { ++fired; });
  // The expression counts the call and returns true in one go.
  screen->GetNavigationItem().SetDimScreenTimeoutWithNoUserInteraction(
      display, milliseconds(1000), [&](typename Probe::Frame&, ZqDisplayDevice&) { return ++dims > 0; });
  this->navigation.PopToRootController(display);
  display.RunPending();
  // Longer than both the 1000 ms and the 3000 ms, so either timer would have fired by now if it
  // had survived the exit.
  display.Advance(milliseconds(5000));
  // The dim function draws into a frame, so a frame is asked for; otherwise a function left behind
  // could go unnoticed.
  display.TriggerRedraw();
  display.RunPending();
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(dims, 0);
  EXPECT_EQ(screen->exits, 1);
  // Armed directly, the timeout function runs even after the modal screen has gone.
  this->navigation.PresentModalViewControllerWithTimeout(display, std::make_shared<Probe>(), milliseconds(3000),
                                                         [&](ZqDisplayDevice&) { ++fired; });
  // Removes the modal screen before its time is up, while the timeout itself goes on to the full
  // 3000 ms.
  this->navigation.DismissModalViewController(display);
  display.Advance(milliseconds(3000));
  EXPECT_EQ(fired, 1);
}

// The return to the root after 20 s and the dim after 30 s without input; a press resets both,
// and the press that wakes the dimmed screen goes no further.
TYPED_TEST(NavigationControllerTest, ReturnsToTheRootAndDimsAfterTimesWithoutInput) {
  using Probe = typename TestFixture::Probe;
  auto& display = this->display;
  auto& navigation = this->navigation;
  int dims = 0;
  // The shorter time comes first on purpose: the return to the root at 20 s and the dim at 30 s
  // can then be seen one after the other.
  navigation.SetPopToRootControllerTimeoutWithNoUserInteraction(display, milliseconds(20000));
  navigation.SetDimScreenTimeoutWithNoUserInteraction(display, milliseconds(30000),
                                                      [&](typename Probe::Frame& frame, ZqDisplayDevice&) {
                                                        frame.pixels.fill(0x10);
                                                        ++dims;
                                                        return true;
                                                      });
  auto screen = std::make_shared<Probe>();
  navigation.PushController(display, screen, false);
  // One second short of the return to the root, so the press comes just in time.
  display.Advance(milliseconds(19000));
  this->rig.Press(1);
  EXPECT_EQ(screen->events.size(), 2u) << "press and release";
  // 38 s after the push but only 19 s after the press. One more second completes the 20 s, which
  // shows that the time is counted from the last input.
  display.Advance(milliseconds(19000));
  EXPECT_EQ(navigation.StackSize(), 1u) << "the press restarted the timer";
  display.Advance(milliseconds(1000));
  EXPECT_EQ(navigation.StackSize(), 0u);
  display.Advance(milliseconds(300));
  EXPECT_EQ(screen->exits, 1);
  EXPECT_FALSE(navigation.IsDimmed());
  // Counted from the press this is 19 + 1 + 0.3 + 10 = 30.3 s, past the 30 s for the dim. The
  // return to the root in between did not start that time again.
  display.Advance(milliseconds(10000));
  EXPECT_TRUE(navigation.IsDimmed());
  display.TriggerRedraw();
  display.RunPending();
  EXPECT_EQ(dims, 1);
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(*display.Frames().back(), 15, 15), 0x10, 0x10, 0x10));
  // Only a press is sent, without its release, so the empty event list of the root speaks for the
  // waking press alone.
  display.Button(typename TypeParam::Button{1}, ZqHardwareEvent::Press);
  display.RunPending();
  EXPECT_FALSE(navigation.IsDimmed());
  EXPECT_TRUE(this->rig.root->events.empty()) << "the waking press goes no further";
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(*display.Frames().back(), 15, 15), 255, 255, 255));
}

// A temporary screen's timer raises the dim flag where no dim function was ever set: nothing
// dims, the top screen is drawn as it is, and the next press is not swallowed.
TYPED_TEST(NavigationControllerTest, ADimFlagWithoutDimFunctionDimsNothing) {
  using Probe = typename TestFixture::Probe;
  auto& display = this->display;
  // The third argument makes the screen temporary. No timeout is set in this test, so what happens
  // after 30 s comes from that flag.
  auto screen = std::make_shared<Probe>(0x80, false, true);
  this->navigation.PushController(display, screen, false);
  display.Advance(milliseconds(30000));
  EXPECT_EQ(this->navigation.StackSize(), 0u) << "the temporary screen leaves";
  EXPECT_EQ(screen->exits, 1);
  display.TriggerRedraw();
  display.RunPending();
  EXPECT_TRUE(IsColour(PixelAt<TypeParam>(*display.Frames().back(), 15, 15), 255, 255, 255));
  // Again a press alone: exactly one event at the root means that it was not taken as a waking
  // press.
  display.Button(typename TypeParam::Button{1}, ZqHardwareEvent::Press);
  display.RunPending();
  EXPECT_EQ(this->rig.root->events.size(), 1u);
}

// A screen that takes every event gets them all, and no timer of the controller runs meanwhile.
TYPED_TEST(NavigationControllerTest, AScreenThatTakesEveryEventStopsTheTimers) {
  using Probe = typename TestFixture::Probe;
  auto& display = this->display;
  this->navigation.SetPopToRootControllerTimeoutWithNoUserInteraction(display, milliseconds(20000));
  auto screen = std::make_shared<Probe>(0x80, true);
  this->navigation.PushController(display, screen, false);
  // Button 0 is the one whose long hold the controller watches on the Fendral. Here its press and
  // release both reach the screen, and the power progress of the root stays at 0.
  this->rig.Press(0);
  // Three times the 20 s set above, and the screen must still be on the stack.
  display.Advance(milliseconds(60000));
  EXPECT_EQ(screen->events.size(), 2u);
  EXPECT_EQ(this->navigation.StackSize(), 1u);
  EXPECT_EQ(this->rig.root->powerProgress, 0);
}

// Follows one rig through holds of the power button that are too short, long enough, and long
// enough at the root. The power progress of the root counts the holds that succeeded, so it goes
// from 0 to 1 to 2.
TEST(FendralNavigationController, HeldPowerButtonAndRecordButtonReturnToTheRoot) {
  ZqScreenRig<Fendral> rig;
  auto screen = std::make_shared<ProbeScreen<Fendral>>();
  rig.Push(screen);
  rig.display.Button(Fendral::Button{0}, ZqHardwareEvent::Press);
  rig.display.RunPending();
  // One millisecond short of the 500 ms needed above the root. The wait of a second after the
  // release shows that letting go ends the count, not merely delays it.
  rig.display.Advance(milliseconds(499));
  rig.display.Button(Fendral::Button{0}, ZqHardwareEvent::Release);
  rig.display.RunPending();
  rig.display.Advance(milliseconds(1000));
  EXPECT_EQ(rig.root->powerProgress, 0) << "released before 500 ms";
  rig.display.Button(Fendral::Button{0}, ZqHardwareEvent::Press);
  rig.display.RunPending();
  rig.display.Advance(milliseconds(500));
  // A completed hold does two things at once: it reports to the root and takes the screen off the
  // stack.
  EXPECT_EQ(rig.root->powerProgress, 1);
  EXPECT_EQ(rig.navigation->StackSize(), 0u);
  rig.display.Button(Fendral::Button{0}, ZqHardwareEvent::Release);
  rig.display.RunPending();
  // Lets the slide started by the return to the root finish before the next hold begins.
  rig.display.Advance(milliseconds(300));
  // At the root 100 ms suffice.
  rig.display.Button(Fendral::Button{0}, ZqHardwareEvent::Press);
  rig.display.RunPending();
  rig.display.Advance(milliseconds(100));
  EXPECT_EQ(rig.root->powerProgress, 2);
  rig.display.Button(Fendral::Button{0}, ZqHardwareEvent::Release);
  rig.display.RunPending();
  rig.display.RunPending();

  rig.Push(screen);
  // Drops what the root got during the holds, so that the count below speaks of the record button
  // only.
  rig.root->events.clear();
  rig.display.Button(Fendral::Button{4}, ZqHardwareEvent::Press);
  rig.display.RunPending();
  EXPECT_EQ(rig.navigation->StackSize(), 0u);
  ASSERT_EQ(rig.root->events.size(), 1u) << "the record press reaches the root";
  EXPECT_EQ(rig.root->events[0].first, 4);
}

}  // namespace
