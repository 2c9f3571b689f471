/*
 * Shows a progress bar and a scrolling text on a test display and judges them by the pixels in its
 * frames as well as by their accessors. The typed tests run once per display type, with a size
 * flag choosing pixel positions, button numbers and golden picture names. A step changes state,
 * runs the pending work or advances the virtual clock, and then reads the last frame. The
 * remaining tests use the small display alone: one breaks texts into lines without navigation, the
 * other times a modal screen against the return to the root.
 */
#include <zqf/handheld/ProgressController.h>
#include <zqf/handheld/TextController.h>

#include "handheld/ZqScreenTestSupport.h"

#include <string>

namespace {

using std::chrono::milliseconds;

template <typename Hardware>
class ScreenControllerTest : public ::testing::Test {
 protected:
  static constexpr bool kSmall = std::is_same_v<Hardware, uWDU>;
  static std::string Unit() { return kSmall ? "uwdu" : "fendral"; }
  // Members are built in this order and destroyed in reverse, so the sprites exist before the rig
  // and outlive it.
  ZqScreenSprites sprites;
  ZqScreenRig<Hardware> rig;
};

using Units = ::testing::Types<uWDU, Fendral>;
TYPED_TEST_SUITE(ScreenControllerTest, Units);

// The white runs of the bar's middle row, as inclusive (first, last) pairs.
template <typename Hardware>
std::vector<std::pair<int, int>> BarRuns(const ZqScreenFrame<Hardware>& frame) {
  const int y = int(Hardware::kDisplayHeight) - 45;
  std::vector<std::pair<int, int>> runs;
  // The scan starts one column left of the fill's first column, 22, so a fill that begins too
  // early shows up as a run starting at 21. The last column read is width - 22, the right end of a
  // full bar.
  for (int x = 21; x < int(Hardware::kDisplayWidth) - 21; ++x) {
    if (!IsColour(PixelAt<Hardware>(frame, x, y), 255, 255, 255)) continue;
    // A white pixel directly behind the last run extends it, any other starts a new one. White at
    // 22 to 25 and 27 to 37 with another colour at 26 gives (22, 25) and (27, 37).
    if (!runs.empty() && runs.back().second == x - 1) {
      runs.back().second = x;
    } else {
      runs.emplace_back(x, x);
    }
  }
  return runs;
}

TYPED_TEST(ScreenControllerTest, TheProgressScreenFillsItsBarAndMovesItsStripesEvery200ms) {
  using HW = TypeParam;
  auto& rig = this->rig;
  auto progress =
      std::make_shared<ProgressController<HW>>("Formatting...", "No Drive to format...", "SDCard_icon_16x16");
  rig.navigation->PresentModalViewController(rig.display, progress);
  rig.display.RunPending();
  const int right = int(HW::kDisplayWidth) - 22;
  // No percentage has been set yet, so the bar shows stripes, which appear here as several white
  // runs.
  const auto first = BarRuns<HW>(rig.LastFrame());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), std::make_pair(22, 25)) << "the stripes at phase 3";
  EXPECT_EQ(first[1], std::make_pair(27, this->kSmall ? 37 : 53));
  EXPECT_EQ(first.back(), std::make_pair(this->kSmall ? 135 : 279, right));
  ExpectMatchesGolden(rig.LastFrame(), "progress_" + this->Unit() + "_stripes");
  // The count is taken before the clock moves, so the next check proves that one timer step of 200
  // ms draws exactly one frame.
  const size_t frames = rig.display.Frames().size();
  rig.display.Advance(milliseconds(200));
  EXPECT_EQ(rig.display.Frames().size(), frames + 1);
  EXPECT_EQ(BarRuns<HW>(rig.LastFrame()).front(), std::make_pair(22, 28)) << "three pixels on";

  struct Case {
    int percent;
    int end;  // of the fill
  };
  // The fill ends at 22 + percent * (right - 22) / 100, without the fraction. With a width of 320,
  // right is 298, and 33 percent gives 22 + 91.08, so column 113. Zero percent still leaves column
  // 22 white.
  const Case cases[] = {{0, 22}, {50, this->kSmall ? 80 : 160}, {100, right}, {33, this->kSmall ? 60 : 113}};
  for (const Case& c : cases) {
    progress->progress = c.percent;
    // The redraw is asked for by hand after the field is set, and the pending work must run before
    // the last frame can show the new value.
    progress->RedrawFunction()();
    rig.display.RunPending();
    const auto runs = BarRuns<HW>(rig.LastFrame());
    // A single run tells a solid fill from the stripes, and the assertion also guards the access
    // to the first run below.
    ASSERT_EQ(runs.size(), 1u) << c.percent;
    EXPECT_EQ(runs[0], std::make_pair(22, c.end)) << c.percent;
    if (c.percent == 0 || c.percent == 50 || c.percent == 100) {
      ExpectMatchesGolden(rig.LastFrame(), "progress_" + this->Unit() + "_" + std::to_string(c.percent));
    }
  }
  // Drawing this screen must wake a dark display, so the brightness is switched off first and
  // expected to be full after the redraw.
  rig.display.SetBrightness(ZqDisplayDevice::Brightness::Off);
  rig.display.TriggerRedraw();
  rig.display.RunPending();
  EXPECT_EQ(rig.display.GetBrightness(), ZqDisplayDevice::Brightness::Full);

  // The first pair of parentheses fetches the callable and the second runs it. Afterwards the
  // getter returns an empty one, so a caller has to test it before calling again.
  progress->ExitFunction()();
  rig.display.RunPending();
  const size_t after = rig.display.Frames().size();
  rig.display.Advance(milliseconds(1000));
  EXPECT_EQ(rig.display.Frames().size(), after) << "its timer ends with its exit";
  EXPECT_FALSE(progress->ExitFunction());
}

const char* kLongText =
    "The unit records the sound of its array together with the picture of its camera and keeps every recording "
    "on its storage card until the card is full or the recording is deleted by the user. Each recording starts "
    "with a press of the record button and ends with a second press, after which the unit confirms with a short "
    "sound. While it records, the screen shows the time recorded so far, the space left on the card, the charge "
    "of the battery and the state of the array, and a menu offers the settings of the unit, its network and "
    "the information about the unit, its sources and the licences of the software it runs";

TYPED_TEST(ScreenControllerTest, TheTextScreenWrapsAtWordsAndScrollsToTheEndAndNoFurther) {
  using HW = TypeParam;
  auto& rig = this->rig;
  auto text =
      std::make_shared<TextController<HW>>("Status", std::vector<std::string>{"Menu_mini_icon_16x16"}, kLongText);
  rig.Push(text);
  const int maxWidth = this->kSmall ? 122 : 263;
  // If every line fitted, the end position below would be zero or less and the scrolling checks
  // would prove nothing.
  ASSERT_GT(text->Lines().size(), size_t(text->VisibleLineCount())) << "long enough to scroll";
  EXPECT_FALSE(text->HasExplicitLineBreaks());
  std::string joined;
  for (const std::string& line : text->Lines()) {
    EXPECT_LT(int(ZqImg::MeasureWidth(line, 13)), maxWidth) << line;
    EXPECT_NE(line.front(), ' ');
    // Each break swallows one space, so joining the lines with single spaces must give back the
    // text. A word cut in two would come back with an extra space.
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, kLongText) << "broken at spaces only";
  const int pitch = int(ZqImg::MeasureHeight("DummyText", 13)) + HW::screenLayout.leftMargin;
  // A line that fits only in part is not counted: with a pitch of 20, a height of 105 gives 5
  // lines and 207 gives 10.
  EXPECT_EQ(text->VisibleLineCount(), int(float(this->kSmall ? 105 : 207) / float(pitch)));
  ExpectMatchesGolden(rig.LastFrame(), "text_" + this->Unit() + "_top");

  const int down = this->kSmall ? 1 : 3;
  const int up = this->kSmall ? 0 : 1;
  // The largest first line that still fills the window: 20 lines with 6 visible end at 14. Three
  // presses more than that are sent to show that the position stays there.
  const int end = int(text->Lines().size()) - text->VisibleLineCount();
  for (int i = 0; i < end + 3; ++i) rig.Press(down);
  EXPECT_EQ(text->FirstVisibleLine(), end) << "to the end and no further";
  ExpectMatchesGolden(rig.LastFrame(), "text_" + this->Unit() + "_end");
  const ZqImg::Color downChevron =
      this->kSmall ? PixelAt<HW>(rig.LastFrame(), 9, 98) : PixelAt<HW>(rig.LastFrame(), 301, 218);
  EXPECT_TRUE(IsColour(downChevron, 95, 95, 95)) << "down chevron disabled at the end";
  rig.Press(up);
  EXPECT_EQ(text->FirstVisibleLine(), end - 1);
  // The release is sent by itself, with the button number of "up", so a handler that ignored the
  // kind of event would scroll once more.
  rig.display.Button(typename HW::Button{up}, ZqHardwareEvent::Release);
  rig.display.RunPending();
  EXPECT_EQ(text->FirstVisibleLine(), end - 1) << "releases do nothing";
  rig.Press(this->kSmall ? 2 : 0);
  EXPECT_EQ(rig.navigation->StackSize(), 0u) << "back";
}

TYPED_TEST(ScreenControllerTest, TheTextScreenDrawsKeysAndValuesInColumns) {
  using HW = TypeParam;
  auto& rig = this->rig;
  // Besides plain pairs the text has a value with a colon of its own, a key without a value, a
  // lone colon, an empty line and a line without a colon.
  auto text = std::make_shared<TextController<HW>>(
      "Unit", std::vector<std::string>{}, "Serial: 1234\nVersion: 2.1\nTime: 12:30\nEnd:\n:\n\nA line without colon");
  rig.Push(text);
  EXPECT_TRUE(text->HasExplicitLineBreaks());
  EXPECT_EQ(text->Lines().size(), 7u);
  ExpectMatchesGolden(rig.LastFrame(), "text_" + this->Unit() + "_columns");
  // The value column starts behind the widest key.
  const int keyWidth = int(ZqImg::MeasureWidth("Version:", 13));
  // Keys start at column 19, and the value column follows the width of "Version:" plus two
  // margins, also for lines with shorter keys.
  const int valueX = keyWidth + 19 + 2 * HW::screenLayout.leftMargin;
  const int y = HW::screenLayout.leftMargin + HW::screenLayout.headerHeight;
  const int pitch = int(ZqImg::MeasureHeight("DummyText", 13)) + HW::screenLayout.leftMargin;
  bool valueInk = false, gapInk = false;
  for (int dy = 0; dy < pitch - 2; ++dy) {
    for (int dx = 0; dx < 12; ++dx) valueInk |= !IsColour(PixelAt<HW>(rig.LastFrame(), valueX + dx, y + dy), 0, 0, 0);
    // These four columns lie just behind "Serial:". They would hold ink if the value followed its
    // own key instead of starting in the shared column.
    for (int dx = 1; dx <= 4; ++dx) {
      gapInk |=
          !IsColour(PixelAt<HW>(rig.LastFrame(), 19 + int(ZqImg::MeasureWidth("Serial:", 13)) + dx, y + dy), 0, 0, 0);
    }
  }
  EXPECT_TRUE(valueInk) << "the value of the first line in its column";
  EXPECT_FALSE(gapInk) << "a gap behind the shorter key";
}

}  // namespace

namespace {

// How texts break into lines on the uWDU (122 pixels at most).
TEST(TextControllerLines, BreakAtLineFeedsOrAtSpacesBeforeTheWidth) {
  ZqScreenSprites sprites;
  ZqTestDisplayDevice<uWDU> display;
  // Grows to the longest row of "a" that stays below 122 pixels, so that one more " a" is sure to
  // need a second line, whatever the font's widths are.
  std::string fits = "a";
  while (ZqImg::MeasureWidth(fits + " a", 13) < 122) fits += " a";
  std::string wide(40, 'W');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    bool verbatim;
  };
  // Line feeds keep empty lines, even a last one, while an empty text has no lines at all. A word
  // wider than the screen stays whole on its own line. Leading spaces are dropped, but double
  // spaces inside a line are kept.
  const Case cases[] = {
      {"", {}, false},
      {"word\n", {"word", ""}, true},
      {"one\n\ntwo", {"one", "", "two"}, true},
      {fits, {fits}, false},
      {fits + " a", {fits, "a"}, false},
      {"x " + wide + " y", {"x", wide, "y"}, false},
      {"  lead", {"lead"}, false},
      {"a  b", {"a  b"}, false},
  };
  for (const Case& c : cases) {
    TextController<uWDU> text("T", {}, c.text);
    text.Init(display, {}, {}, {});
    EXPECT_EQ(text.Lines(), c.lines) << c.text;
    EXPECT_EQ(text.HasExplicitLineBreaks(), c.verbatim) << c.text;
  }
  TextController<uWDU> empty("T", {}, "");
  empty.Init(display, {}, {}, {});
  // With no lines there is nothing to scroll, and neither direction may move the position away
  // from 0.
  empty.GoDownInMenu();
  empty.GoUpInMenu();
  EXPECT_EQ(empty.FirstVisibleLine(), 0);
}

// A modal screen shown for a while puts the return to the root off by that while.
TEST(NavigationModalTimeout, PutsTheReturnToTheRootOff) {
  ZqScreenRig<uWDU> rig;
  auto screen = std::make_shared<ZqTestRootScreen<uWDU>>();
  rig.Push(screen);
  rig.navigation->SetPopToRootControllerTimeoutWithNoUserInteraction(rig.display, milliseconds(20000));
  int dismissed = 0;
  rig.navigation->PresentModalViewControllerWithTimeout(rig.display, std::make_shared<ZqTestRootScreen<uWDU>>(),
                                                        milliseconds(3000), [&](ZqDisplayDevice& display) {
                                                          // The timeout calls back but leaves the closing to
                                                          // the callback, which therefore dismisses the screen
                                                          // itself.
                                                          ++dismissed;
                                                          rig.navigation->DismissModalViewController(display);
                                                        });
  // One millisecond short of 20000 + 3000. Without the delay the pushed screen would have been
  // popped at 20000 and the stack would already be empty here.
  rig.display.Advance(milliseconds(22999));
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(rig.navigation->StackSize(), 1u);
  rig.display.Advance(milliseconds(1));
  EXPECT_EQ(rig.navigation->StackSize(), 0u) << "after 23 s";
}

}  // namespace
