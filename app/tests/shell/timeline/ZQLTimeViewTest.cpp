// The time display: the mode sets of live and file time, the active mode across changes, the
// texts of each mode (checked against python3's datetime), dimmed leading zeros, the redraw
// limit and the weakly held observers.
#include <shell/timeline/ZQLTimeView.h>

#include "TimelineTestApplication.h"

#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqTestTools.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zqltime_view_test {

namespace {

// Feeds a time display with start, end and current time and reads back its texts, modes, layout
// and pixels. setTimeShowing picks the set of modes, 0 for live and 1 for file time, and the
// active mode is an index into that set, so the set has to be chosen before a mode that exists
// only there. The same index then decides which of the times is shown and whether a date goes with
// it. Local time is fixed to Berlin through TZ for every test, and drawing is checked by grabbing
// the widget into an image.
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kBase = 1'700'000'000 * kSecond;

std::vector<std::string> Labels(const ZQLTimeView& view) {
  std::vector<std::string> labels;
  for (const auto& mode : view.timeModes()) labels.push_back(mode.label);
  return labels;
}

// zone is declared before view, so TZ already names Berlin while the view is built and stays set
// until the view is gone.
class ZQLTimeViewTest : public timeline_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override { ::tzset(); }
  // The three arguments are seconds past kBase. A current time of 59.9996 therefore means
  // 22:14:19.9996 UTC.
  void Times(double startSeconds, double endSeconds, double currentSeconds) {
    const ZQLStreamTimestamp base(kBase);
    view.setTimeStart(base.timestampByAddingTimeInterval(startSeconds), base.timestampByAddingTimeInterval(endSeconds),
                      base.timestampByAddingTimeInterval(currentSeconds));
  }

  ZqScopedEnvironment zone{"TZ", std::string("Europe/Berlin")};
  ZQLTimeView view;
};

// Before any time arrives the text is the kNoTime placeholder, although a mode is already active.
TEST_F(ZQLTimeViewTest, ANewViewOffersLiveTimeWithLocalTimeActive) {
  EXPECT_EQ(Labels(view), (std::vector<std::string>{"UTC", ZQLTimeView::localZoneAbbreviation()}));
  EXPECT_EQ(view.activeTimeMode(), 1);
  EXPECT_TRUE(view.timeModes()[1].active);
  EXPECT_FALSE(view.timeModes()[0].active);
  EXPECT_EQ(view.timeString().toStdString(), ZQLTimeView::kNoTime);
}

// An active index missing from the new set falls back to 1, local time. Index 3 is lost this way
// when five modes shrink to two. Recording adds a third live mode, so index 2 survives another
// setTimeShowing(0) and falls back only once recording ends.
TEST_F(ZQLTimeViewTest, TheActiveModeComesBackIntoTheLiveSet) {
  view.setTimeShowing(1);
  EXPECT_EQ(Labels(view).size(), 5u);
  view.setActiveTimeMode(3);
  view.setTimeShowing(0);
  EXPECT_EQ(view.activeTimeMode(), 1) << "REMAINING is not offered live";
  view.setRecording(true);
  EXPECT_EQ(Labels(view), (std::vector<std::string>{"UTC", ZQLTimeView::localZoneAbbreviation(), "ELAPSED"}));
  view.setActiveTimeMode(2);
  view.setTimeShowing(0);
  EXPECT_EQ(view.activeTimeMode(), 2) << "ELAPSED stays while recording";
  view.setRecording(false);
  EXPECT_EQ(view.activeTimeMode(), 1);
  EXPECT_EQ(Labels(view).size(), 2u);
}

TEST_F(ZQLTimeViewTest, ClicksCycleThroughTheOfferedModes) {
  view.setTimeShowing(1);
  view.setActiveTimeMode(0);
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) {
    view.nextMode();
    seen.push_back(view.activeTimeMode());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 0}));
}

// The two refusals read differently: an index outside the set is reported by number, a disabled
// mode by its label. Neither changes the active mode, which is still 1 at the end.
TEST_F(ZQLTimeViewTest, RefusesModesOutsideTheSetOrDisabled) {
  EXPECT_EQ(ZqErrorText([&] { view.setActiveTimeMode(2); }),
            "ZQLTimeView tried to set invalid time mode: 2 with - (void) setActiveTimeMode:");
  EXPECT_EQ(ZqErrorText([&] { view.setActiveTimeMode(-1); }),
            "ZQLTimeView tried to set invalid time mode: -1 with - (void) setActiveTimeMode:");
  // auto makes a copy, so disabling the mode takes effect only when the list is handed back with
  // setTimeModes.
  auto modes = view.timeModes();
  modes[0].enabled = false;
  view.setTimeModes(modes);
  EXPECT_EQ(ZqErrorText([&] { view.setActiveTimeMode(0); }),
            "ZQLTimeView tried to set time mode to disabled mode UTC with - (void) setActiveTimeMode:");
  EXPECT_EQ(view.activeTimeMode(), 1);
}

// Milliseconds are cut, never rounded up: 59.9996 stays 00:00:59.999 instead of turning into a
// full minute. Hours do not wrap at 24 and may take three digits. A negative interval loses its
// sign, so -3.5 reads 00:00:03.500.
TEST_F(ZQLTimeViewTest, IntervalsShowHoursBeyondADayAndTruncatedMilliseconds) {
  struct Case {
    double seconds;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{59.9996, "00:00:59.999"},
                                         {100 * 3600.0, "100:00:00.000"},
                                         {3725.4567, "01:02:05.456"},
                                         {-3.5, "00:00:03.500"},
                                         {0, "00:00:00.000"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(ZQLTimeView::formatInterval(c.seconds).toStdString(), c.text);
  }
}

TEST_F(ZQLTimeViewTest, EachFileModeShowsItsTime) {
  view.setTimeShowing(1);
  // With a length of 100 h and 59.9996 s played, 359'940.0004 s remain, which reads 99:59:00.000
  // once cut.
  Times(0, 100 * 3600.0, 59.9996);
  struct Case {
    int mode;
    const char* text;
  };
  // 2023-11-14T22:14:19.999 UTC, 23:14:19.999 in Berlin.
  for (const Case& c : std::vector<Case>{
           {0, "22:14:19.999"}, {1, "23:14:19.999"}, {2, "00:00:59.999"}, {3, "99:59:00.000"}, {4, "100:00:00.000"}}) {
    SCOPED_TRACE(c.mode);
    view.setActiveTimeMode(c.mode);
    EXPECT_EQ(view.timeString().toStdString(), c.text);
  }
  view.setActiveTimeMode(0);
  EXPECT_EQ(view.dateString().toStdString(), "Nov 14 2023");
  view.setActiveTimeMode(2);
  // An elapsed time belongs to no calendar day, so there is no date beside it.
  EXPECT_TRUE(view.dateString().isEmpty());
}

TEST_F(ZQLTimeViewTest, TimesOfDayEqualPythonDatetimeAndDate) {
  ZQ_REQUIRE_TOOL("python3");
  view.setTimeShowing(1);
  // The third offset passes midnight, 22:13:20 plus 5 h 59.999 s being 03:14:19.999, and the last
  // stops one millisecond short of a full day.
  for (const int64_t offsetMs : {0LL, 1'234LL, 3'600'000LL * 5 + 59'999LL, 86'399'999LL}) {
    SCOPED_TRACE(offsetMs);
    // The extra 0.7 ms is left out of the instant given to python3, so rounding instead of cutting
    // would show one millisecond too many.
    const ZQLStreamTimestamp current(kBase + offsetMs * 1'000'000 + 700'000);
    view.setTimeStart(ZQLStreamTimestamp(kBase), current, current);
    const std::string instant = std::to_string(kBase / 1'000'000 + offsetMs);
    for (int mode : {0, 1}) {
      view.setActiveTimeMode(mode);
      // With None python3 converts to the local zone, which it takes from the inherited TZ.
      const std::string zone = mode == 0 ? "datetime.timezone.utc" : "None";
      const auto python = zqtest::RunForOutput(
          "/usr/bin/python3 -c " +
          zqtest::Quoted("import datetime,sys\nprint(datetime.datetime.fromtimestamp(int(sys.argv[1])/1000, " + zone +
                         ").strftime('%H:%M:%S.%f')[:-3])") +
          " " + instant);
      EXPECT_EQ(view.timeString().toStdString() + "\n", python.output) << mode;
    }
    // A second reference for UTC, exact to the second only, so just the first eight characters are
    // compared.
    const auto date =
        zqtest::RunForOutput("date -u -d @" + std::to_string(kBase / kSecond + offsetMs / 1000) + " '+%H:%M:%S'");
    view.setActiveTimeMode(0);
    EXPECT_EQ(view.timeString().toStdString().substr(0, 8) + "\n", date.output);
  }
}

// Dimming runs from the left up to the first digit that is not zero: in 00:01:23.456 the first
// four characters are dim and the 1 is lit. Zeros after that digit stay lit, and a time of all
// zeros is dim throughout.
TEST_F(ZQLTimeViewTest, LeadingZerosAndTheirSeparatorsAreDim) {
  const auto dim = [](const char* text) {
    std::string marks;
    for (bool d : ZQLTimeView::dimCharacters(text)) marks += d ? 'd' : 'L';
    return marks;
  };
  EXPECT_EQ(dim("00:01:23.456"), "ddddLLLLLLLL");
  EXPECT_EQ(dim("10:00:00.000"), "LLLLLLLLLLLL");
  EXPECT_EQ(dim("00:00:00.000"), "dddddddddddd");
}

// Twenty redraws a second means 50 ms between them, counted from the last redraw and not from the
// last update. The update at 30 ms is skipped; the one at 60 ms draws, although only 30 ms have
// passed since the skipped one. Unchanged times ask for no redraw however long the pause.
TEST_F(ZQLTimeViewTest, TimeUpdatesRedrawAtMostTwentyTimesASecond) {
  // The view reads the wall clock, so setting it by hand makes the intervals exact, with no
  // waiting.
  ZqScopedWallClock clock(1'700'000'000, 0);
  const int before = view.redrawRequests();
  Times(0, 10, 1);
  EXPECT_EQ(view.redrawRequests(), before + 1) << "the first update draws";
  clock.Set(1'700'000'000, 30'000);
  Times(0, 10, 2);
  EXPECT_EQ(view.redrawRequests(), before + 1) << "30 ms later";
  clock.Set(1'700'000'000, 60'000);
  Times(0, 10, 3);
  EXPECT_EQ(view.redrawRequests(), before + 2) << "60 ms after the last redraw";
  clock.Set(1'700'000'001, 0);
  Times(0, 10, 3);
  EXPECT_EQ(view.redrawRequests(), before + 2) << "unchanged times";
}

TEST_F(ZQLTimeViewTest, ObserversFollowTheModeAndAreDroppedWhenGone) {
  struct Observer : ZQLTimeViewModeObserver {
    void modeChanged(int mode) override { modes.push_back(mode); }
    std::vector<int> modes;
  };
  auto kept = std::make_shared<Observer>();
  auto gone = std::make_shared<Observer>();
  view.addWeakObserver(kept);
  view.addWeakObserver(gone);
  view.setActiveTimeMode(0);
  gone.reset();
  // Releasing the observer does not shorten the list at once. The empty entry stays until the next
  // mode change goes through the observers and drops it.
  EXPECT_EQ(view.observerCount(), 2u);
  view.setActiveTimeMode(1);
  EXPECT_EQ(view.observerCount(), 1u);
  EXPECT_EQ(kept->modes, (std::vector<int>{0, 1}));
}

TEST_F(ZQLTimeViewTest, DrawsTheTimeInTheGlyphColours) {
  view.resize(220, 50);
  view.setTimeShowing(1);
  view.setActiveTimeMode(4);
  // Mode 4 shows the whole length, 01:02:05.500, whose 1 lights nearly all the characters after
  // it.
  Times(0, 3725.5, 0);
  const QImage picture = view.grab().toImage();
  int lit = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      // Strong blue with little red picks out lit glyphs.
      if (c.blue() > 150 && c.red() < 120) ++lit;
    }
  }
  EXPECT_GT(lit, 50) << "blue glyphs";
}

// At the bar's height and glyph size, the mode row and the time lie inside the display's
// rounded rectangle, the row above the time, in live and file modes, with and without the date
// beside the time and with no time yet; the lowest lit glyph row drawn is the time's last row.
// (The five file modes are wider than the narrowest display: their row is checked in height.)
TEST_F(ZQLTimeViewTest, TheModeRowAndTheTimeFitInsideTheDisplayAtTheBarsHeight) {
  view.setGlyphMasks(ZQLTimeView::makeGlyphMasks(ZQLTimeView::kBarGlyphPixelSize));
  struct Case {
    int width;
    int timeShowing;
    int mode;
    bool times;
  };
  // One view serves all cases and keeps its times, so the case without any has to come first.
  for (const Case& c : {Case{120, 0, 1, false}, Case{120, 0, 1, true}, Case{260, 0, 0, true}, Case{120, 1, 4, true},
                        Case{260, 1, 2, true}}) {
    const std::string name = std::to_string(c.width) + " wide, mode " + std::to_string(c.mode);
    view.resize(c.width, ZQLTimeView::kBarHeight);
    // The set comes before the mode, because index 4 would be refused while the live modes are
    // offered.
    view.setTimeShowing(c.timeShowing);
    view.setActiveTimeMode(c.mode);
    if (c.times) Times(0, 3725.5, 1800.25);
    const QPainterPath shape = view.displayShape();
    const QRectF glyphs = view.timeGlyphRect();
    const QRectF modes = view.timeModeRowRect();
    EXPECT_GE(glyphs.height(), 8) << name;
    EXPECT_GT(modes.height(), 0) << name;
    EXPECT_TRUE(shape.contains(glyphs)) << name << ": the time from " << glyphs.top() << " to " << glyphs.bottom();
    // Takes the row's top and height but the time's left edge and width, so the check for file
    // modes concerns height only.
    const QRectF modesInHeight(glyphs.x(), modes.y(), glyphs.width(), modes.height());
    EXPECT_TRUE(shape.contains(c.timeShowing == 0 ? modes : modesInHeight))
        << name << ": the modes from " << modes.top() << " to " << modes.bottom();
    EXPECT_LE(modes.bottom(), glyphs.top()) << name << ": the modes above the time";
    if (!c.times) continue;  // the dashes are dim and lie mid-line
    const QImage picture = view.grab().toImage();
    int lowest = -1;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = static_cast<int>(glyphs.left()); x < static_cast<int>(glyphs.right()); ++x) {
        const QColor colour = picture.pixelColor(x, y);
        // Rows are scanned from top to bottom, so the last match left in lowest is the lowest lit
        // row.
        if (colour.blue() - colour.red() > 70) lowest = y;
      }
    }
    // The lowest lit row has to fall within the last two pixels of the layout rectangle, so
    // neither a shifted nor a shortened drawing passes.
    EXPECT_GE(lowest, glyphs.bottom() - 2) << name << ": the time is drawn where it is laid out";
    EXPECT_LT(lowest, glyphs.bottom()) << name;
  }
}

// The five file modes do not fit the narrowest display side by side: the row slides so that the
// active mode's label shows whole; the live modes' row stays centred.
TEST_F(ZQLTimeViewTest, ARowWiderThanTheDisplayShowsTheActiveLabelWhole) {
  view.setGlyphMasks(ZQLTimeView::makeGlyphMasks(ZQLTimeView::kBarGlyphPixelSize));
  view.resize(120, ZQLTimeView::kBarHeight);
  view.setTimeShowing(1);
  // Were the row narrower than the display, every label would fit without sliding and the loop
  // below would prove nothing.
  ASSERT_GT(view.timeModeRowRect().width(), view.width());
  const QPainterPath shape = view.displayShape();
  for (int mode = 0; mode < 5; ++mode) {
    view.setActiveTimeMode(mode);
    const QRectF label = view.timeModeLabelRect(mode);
    EXPECT_GT(label.width(), 0) << mode;
    EXPECT_TRUE(shape.contains(label)) << view.timeModes()[static_cast<std::size_t>(mode)].label << " from "
                                       << label.left() << " to " << label.right();
  }
  // Asking for the label of an index past the set gives an empty rectangle, whereas activating
  // such an index is refused with an error.
  EXPECT_TRUE(view.timeModeLabelRect(5).isEmpty());
  // The last file mode is still active here, so going live also falls back to an offered mode, and
  // the row has to return from its shifted place to the centre.
  view.setTimeShowing(0);
  const QRectF row = view.timeModeRowRect();
  EXPECT_NEAR(row.center().x(), view.width() / 2.0, 1.0) << "the live row is centred";
  EXPECT_TRUE(shape.contains(row));
}

}  // namespace

}  // namespace zqltime_view_test
