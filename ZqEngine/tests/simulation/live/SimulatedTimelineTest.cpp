/*
 * Feeds SimulatedTimeline live-time ranges and checks which window of a recording each one maps
 * to, with which event and offset. The offset is live time minus recorded time, so a range
 * starting at 5000 s that reads a recording from 1000 s has an offset of 4000 s. One test moves
 * the timeline with Advance alone; two others call Next, then ReadTarget, then Done, where Done
 * says whether the window was buffered and whether a block was handed out. The tests are tables of
 * cases, and each case runs its ranges in order on one timeline, so an expected step depends on
 * the ranges before it.
 */
#include <core/simulation/live/SimulatedTimeline.h>

#include <gtest/gtest.h>

#include <vector>

// Found by argument-dependent lookup, so it lives beside the step's own namespace.
static std::ostream& operator<<(std::ostream& out, const SimulatedTimeline::Step& step) {
  // gtest prints a step through this operator when a comparison fails; without it the message
  // would show only raw bytes. The offset is in nanoseconds, while the tables give it in
  // milliseconds.
  return out << "{window " << step.window << ", event " << step.event.code << ", offset "
             << step.offset.GetNanoSeconds() << " ns}";
}

namespace simulated_timeline_test {

namespace {

constexpr long long kMs = 1'000'000;

ZqTimestamp At(long long ms) { return ZqTimestamp(ms * kMs); }
ZqTimeRange Range(long long startMs, long long endMs) { return ZqTimeRange(At(startMs), At(endMs)); }
// A window as the timeline reads it: from the position, 1.01 times the range's length.
ZqTimeRange Window(long long fromMs, long long lengthMs) {
  // Multiplying before dividing keeps the integer arithmetic exact here: 10 ms becomes 10'000'000
  // * 101 / 100 = 10'100'000 ns. Dividing first would lose the remainder for lengths that are not
  // a multiple of 100 ns.
  return ZqTimeRange(At(fromMs), At(fromMs) + ZqTimeInterval(lengthMs * kMs * 101 / 100));
}
// The offset is a length of time and may be negative: live time 400 ms against a recording at
// 1'000'000 ms gives -999'600.
SimulatedTimeline::Step Step(ZqTimeRange window, StreamEvent::Code event, long long offsetMs) {
  return SimulatedTimeline::Step{window, StreamEvent{event}, ZqTimeInterval(offsetMs * kMs)};
}

}  // namespace

// Covers the default pacing, where a gap in live time costs no recorded time. After a range ending
// at 5'000'010, one starting at 5'000'500 still reads from 1'000'010, so its offset becomes
// 5'000'500 - 1'000'010 = 4'000'490. The wrap is decided when a range begins: with the end at
// 1'000'015, the window from 1'000'010 is still Continuing, and only the range after it, at
// position 1'000'020, jumps back to the start.
TEST(SimulatedTimelineTest, LaysTheRecordingOntoTheTriggeredRanges) {
  using E = StreamEvent::Code;
  // `ranges` and `expected` are paired by index and must have the same length. The start and end
  // are those of the recording, in milliseconds.
  struct Case {
    const char* name;
    long long startMs;
    long long endMs;
    std::vector<ZqTimeRange> ranges;
    std::vector<SimulatedTimeline::Step> expected;
  };
  // The recording starts at 1000 s; live time is around 5000 s.
  const Case cases[] = {
      {"contiguous ranges keep one offset",
       1'000'000,
       1'000'100,
       {Range(5'000'000, 5'000'010), Range(5'000'010, 5'000'020), Range(5'000'020, 5'000'030)},
       {Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000),
        Step(Window(1'000'010, 10), E::Continuing, 4'000'000), Step(Window(1'000'020, 10), E::Continuing, 4'000'000)}},
      {"reaching the end wraps with a jump and a new offset",
       1'000'000,
       1'000'030,
       {Range(5'000'000, 5'000'010), Range(5'000'010, 5'000'020), Range(5'000'020, 5'000'030),
        Range(5'000'030, 5'000'040), Range(5'000'040, 5'000'050)},
       {Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000),
        Step(Window(1'000'010, 10), E::Continuing, 4'000'000), Step(Window(1'000'020, 10), E::Continuing, 4'000'000),
        Step(Window(1'000'000, 10), E::Jumped, 4'000'030), Step(Window(1'000'010, 10), E::Continuing, 4'000'030)}},
      {"a range passing the end wraps at once",
       1'000'000,
       1'000'015,
       {Range(5'000'000, 5'000'010), Range(5'000'010, 5'000'020), Range(5'000'020, 5'000'030)},
       {Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000),
        Step(Window(1'000'010, 10), E::Continuing, 4'000'000), Step(Window(1'000'000, 10), E::Jumped, 4'000'020)}},
      {"a gap between ranges moves the offset, not the position",
       1'000'000,
       1'000'100,
       {Range(5'000'000, 5'000'010), Range(5'000'500, 5'000'510), Range(5'000'510, 5'000'530)},
       {Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000),
        Step(Window(1'000'010, 10), E::Continuing, 4'000'490), Step(Window(1'000'020, 20), E::Continuing, 4'000'490)}},
      {"a recording of one instant jumps at every range",
       1'000'000,
       1'000'000,
       {Range(5'000'000, 5'000'010), Range(5'000'010, 5'000'020)},
       {Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000), Step(Window(1'000'000, 10), E::Jumped, 4'000'010)}},
      {"live time before the recording gives a negative offset",
       1'000'000,
       1'000'100,
       {Range(400, 410), Range(410, 420)},
       {Step(Window(1'000'000, 10), E::PlaybackStarted, -999'600),
        Step(Window(1'000'010, 10), E::Continuing, -999'600)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new timeline, because position, offset and the pending event carry over
    // from range to range.
    SimulatedTimeline timeline(At(c.startMs), At(c.endMs));
    ASSERT_EQ(c.ranges.size(), c.expected.size());
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(timeline.Advance(c.ranges[i]), c.expected[i]) << "range " << i;
    }
  }
}

// Separates the two flags given to Done. `buffered` moves the position on; without it the next
// range reads the same window at a later offset. `handedOut` uses up the event: PlaybackStarted or
// Jumped comes back for every range until one hands out a block, even if the position has not
// moved. So a range that is handed out but not buffered is followed by Continuing over the same
// window.
TEST(SimulatedTimelineTest, ARangeWhoseWindowWasNotReadYetLeavesThePositionWhereItWas) {
  using E = StreamEvent::Code;
  // One range with the flags passed to Done after it. `passBegunAfter` becomes true once a block
  // of the current pass is handed out, and false again when the position reaches the end of the
  // recording, as in the last case after the range that moves it to 1'000'020.
  struct Range10 {
    bool buffered;
    bool handedOut;
    SimulatedTimeline::Step expected;
    bool passBegunAfter;
  };
  struct Case {
    const char* name;
    long long endMs;
    std::vector<Range10> ranges;  // of 10 ms each, from 5000 s on
  };
  // The recording starts at 1000 s.
  const Case cases[] = {
      {"before the first blocks every range reads the start, each at its own offset, until one hands out",
       1'000'100,
       {{false, false, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000), false},
        {false, false, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'010), false},
        {false, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'020), true},
        {false, false, Step(Window(1'000'000, 10), E::Continuing, 4'000'030), true},
        {true, true, Step(Window(1'000'000, 10), E::Continuing, 4'000'040), true},
        {true, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'040), true}}},
      {"later the window is read again",
       1'000'100,
       {{true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000), true},
        {false, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'000), true},
        {true, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'010), true},
        {true, false, Step(Window(1'000'020, 10), E::Continuing, 4'000'010), true}}},
      {"a range left where it was at the end does not wrap; the wrap begins a pass",
       1'000'020,
       {{true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000), true},
        {false, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'000), true},
        {true, false, Step(Window(1'000'010, 10), E::Continuing, 4'000'010), false},
        {false, false, Step(Window(1'000'000, 10), E::Jumped, 4'000'030), false},
        {true, true, Step(Window(1'000'000, 10), E::Jumped, 4'000'040), true},
        {true, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'040), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedTimeline timeline(At(1'000'000), At(c.endMs));
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      // The live ranges follow each other without gaps whatever the flags say, so range 3 starts
      // at 5'000'030. A position that stayed at 1'000'000 then shows up as an offset of 4'000'030.
      const long long startMs = 5'000'000 + static_cast<long long>(i) * 10;
      const ZqTimeRange range = Range(startMs, startMs + 10);
      const SimulatedTimeline::Step step = timeline.Next(range);
      EXPECT_EQ(step, c.ranges[i].expected) << "range " << i;
      // The target is the range's own 10 ms past the window's start, without the extra percent:
      // the window from 1'000'000 ends at 1'000'010.1, the target is 1'000'010. It is asked for
      // before Done, which may move the position.
      EXPECT_EQ(timeline.ReadTarget(range), step.window.GetStart() + ZqTimeInterval(10 * kMs)) << "range " << i;
      timeline.Done(range, c.ranges[i].buffered, c.ranges[i].handedOut);
      EXPECT_EQ(timeline.PassBegun(), c.ranges[i].passBegunAfter) << "range " << i;
    }
  }
}

// Under contiguous pacing a late range normally keeps the offset and reads a longer window, so no
// recorded time is lost. The exceptions take up a new offset at the unchanged position: a range
// before the published time, a skip of more than 3'000 ms, and a skip at or right after a noticed
// clock set. The limit itself still counts as a lag: a skip of 3'000 ms is read in full, one of
// 3'001 ms is not.
TEST(SimulatedTimelineTest, PacedContiguouslyThePublishedTimeNeverSkipsRecordedTime) {
  using E = StreamEvent::Code;
  // Unlike the previous table, the ranges are written out here, since the gaps between them are
  // what the cases are about.
  struct Trigger {
    ZqTimeRange range;
    bool buffered;
    bool handedOut;
    SimulatedTimeline::Step expected;
    bool clockSet = false;  // the range noticed the clock set
  };
  struct Case {
    const char* name;
    long long endMs;
    std::vector<Trigger> triggers;
  };
  // A window of `lengthMs` plus one percent of a 10 ms range.
  const auto caughtUp = [](long long fromMs, long long lengthMs) {
    // The extra part comes from the 10 ms range and not from the whole window: 0.1 ms even where
    // 500 ms are caught up, so that window is 500.1 ms long. Window(fromMs, 500) would give 505
    // ms.
    return ZqTimeRange(At(fromMs), At(fromMs) + ZqTimeInterval(lengthMs * kMs + kMs / 10));
  };
  // The recording starts at 1000 s; live time is around 5000 s.
  const Case cases[] = {
      {"a gap between ranges reads the recorded time between them at the same offset",
       1'000'900,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(5'000'500, 5'000'510), true, true, Step(caughtUp(1'000'010, 500), E::Continuing, 4'000'000)},
        {Range(5'000'510, 5'000'520), true, true, Step(Window(1'000'510, 10), E::Continuing, 4'000'000)}}},
      {"a range whose reader was behind leaves its time to the next, at the same offset",
       1'000'900,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(5'000'010, 5'000'020), false, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'000)},
        {Range(5'000'020, 5'000'030), true, true, Step(caughtUp(1'000'010, 20), E::Continuing, 4'000'000)},
        {Range(5'000'030, 5'000'040), true, false, Step(Window(1'000'030, 10), E::Continuing, 4'000'000)}}},
      {"before a block is handed out each range sets the offset",
       1'000'900,
       {{Range(5'000'000, 5'000'010), false, false, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(5'000'010, 5'000'020), false, false, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'010)},
        {Range(5'000'020, 5'000'030), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'020)},
        {Range(5'000'530, 5'000'540), true, true, Step(caughtUp(1'000'010, 510), E::Continuing, 4'000'020)}}},
      {"a range before the published time takes up its own offset",
       1'000'900,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(4'999'000, 4'999'010), true, true, Step(Window(1'000'010, 10), E::Continuing, 3'998'990)},
        {Range(4'999'010, 4'999'020), true, true, Step(Window(1'000'020, 10), E::Continuing, 3'998'990)}}},
      {"a range skipping as much as an array buffers reads it all",
       1'009'000,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(5'003'010, 5'003'020), true, true, Step(caughtUp(1'000'010, 3'010), E::Continuing, 4'000'000)}}},
      {"a range skipping more than an array buffers takes up its own offset",
       1'009'000,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(5'003'011, 5'003'021), true, true, Step(Window(1'000'010, 10), E::Continuing, 4'003'001)},
        {Range(5'003'021, 5'003'031), true, true, Step(Window(1'000'020, 10), E::Continuing, 4'003'001)}}},
      {"a clock set an hour ahead is a jump",
       1'009'000,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(8'600'010, 8'600'020), true, true, Step(Window(1'000'010, 10), E::Continuing, 7'600'000)}}},
      {"a range that skips at or right after a noticed clock set takes up its own offset",
       1'009'000,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(5'000'010, 5'000'020), true, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'000), true},
        {Range(5'000'520, 5'000'530), true, true, Step(Window(1'000'020, 10), E::Continuing, 4'000'500)},
        {Range(5'000'530, 5'000'540), true, true, Step(Window(1'000'030, 10), E::Continuing, 4'000'500), true},
        {Range(5'000'740, 5'000'750), true, true, Step(Window(1'000'040, 10), E::Continuing, 4'000'700)},
        {Range(5'001'250, 5'001'260), true, true, Step(caughtUp(1'000'050, 510), E::Continuing, 4'000'700)}}},
      {"two ranges after a noticed clock set a skip is a lag again",
       1'009'000,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000), true},
        {Range(5'000'010, 5'000'020), false, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'000)},
        {Range(5'000'520, 5'000'530), true, true, Step(caughtUp(1'000'010, 520), E::Continuing, 4'000'000)}}},
      {"after a wrap the next pass follows on where the last one ended",
       1'000'025,
       {{Range(5'000'000, 5'000'010), true, true, Step(Window(1'000'000, 10), E::PlaybackStarted, 4'000'000)},
        {Range(5'000'010, 5'000'020), true, true, Step(Window(1'000'010, 10), E::Continuing, 4'000'000)},
        {Range(5'000'020, 5'000'030), true, true, Step(Window(1'000'020, 10), E::Continuing, 4'000'000)},
        {Range(5'000'035, 5'000'045), true, true, Step(caughtUp(1'000'000, 15), E::Jumped, 4'000'030)},
        {Range(5'000'045, 5'000'055), true, true, Step(Window(1'000'015, 10), E::Continuing, 4'000'030)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedTimeline timeline(At(1'000'000), At(c.endMs), SimulatedTimeline::Pacing::Contiguous);
    for (size_t i = 0; i < c.triggers.size(); ++i) {
      const Trigger& t = c.triggers[i];
      // The clock set is reported before the step of the range that noticed it, so it applies to
      // that range and to the one after it. The range after it uses up the notice even if its
      // window was not buffered.
      if (t.clockSet) timeline.ClockSet();
      const SimulatedTimeline::Step step = timeline.Next(t.range);
      // For a wrap in this pacing the expected offset counts from where the last pass ended in
      // live time. That pass ended at 5'000'030, so the range from 5'000'035 to 5'000'045 has the
      // offset 4'000'030 and reads 15 ms from the start, the 5 ms gap included.
      EXPECT_EQ(step, t.expected) << "range " << i;
      // The range's end in recorded time.
      EXPECT_EQ(timeline.ReadTarget(t.range), t.range.GetEnd() - t.expected.offset) << "range " << i;
      timeline.Done(t.range, t.buffered, t.handedOut);
    }
  }
}

// The result is rounded to whole nanoseconds: 23'219'955 * 1.01 is 23'452'154.55, expected as
// 23'452'155. Plain integer division would end in 154.
TEST(SimulatedTimelineTest, WindowIsOnePercentLongerThanTheRange) {
  struct Case {
    long long rangeNs;
    long long windowNs;
  };
  // 1024 samples at 44100 Hz, 10 ms, and a range of no length.
  for (const Case c : {Case{23'219'955, 23'452'155}, Case{10'000'000, 10'100'000}, Case{0, 0}}) {
    SimulatedTimeline timeline(At(0), At(1000));
    // The range starts at 7 ms while the recording starts at 0; neither the window's length nor
    // the new position may depend on that start.
    const auto step = timeline.Advance(ZqTimeRange(At(7), ZqTimeInterval(c.rangeNs)));
    EXPECT_EQ(step.window.GetDuration().GetNanoSeconds(), c.windowNs) << c.rangeNs;
    // The position moves by the range's length and not by the window's. If it moved by the window,
    // each range would skip one percent of the recording.
    EXPECT_EQ(timeline.GetPosition(), At(0) + ZqTimeInterval(c.rangeNs));
  }
}

}  // namespace simulated_timeline_test
