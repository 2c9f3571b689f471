#pragma once

#include <core/stream/block/StreamEvent.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <optional>

// The read position of a looping recording laid onto the audio endpoint's timeline. Each
// triggered range R (start Rs, duration d) reads the recorded window [p, p + 1.01 d] from the
// read position p, published with the offset Rs - p; p then moves on by d, and once it is no
// longer before the recording's end it goes back to the start. While the ranges follow one
// another without gaps the offset stays the same; after a wrap it is recomputed, so that the
// recording's first blocks are published at the time of the next range. A range whose reader had
// not yet buffered its window to p + d (a reader slower than the clock, at the start or later)
// leaves p where it was, so that the next range reads the rest of the window: p never runs ahead
// of what was read, no block is left behind it, and the recording wraps only once its reader has
// read to the end. A plain value, used by one thread at a time.
//
// Paced contiguously, the offset stays once a block has been handed out: a range that begins
// after the last one ended (the endpoint's clock moved on) reads the recorded time between them
// as well, and a range whose reader was behind leaves that time to the next range to read.
// Published time then never skips recorded time; it falls behind the ranges while the reader or
// the endpoint lags, and catches up as fast as the recording is read. The lag is bounded as an
// array's buffering is: a range that would read more than kLongestLateStretch beyond its own
// duration (a machine stalled for longer, a clock set far ahead) takes up the offset Rs - p
// again, and so does a range that ends before the published time (a clock set back), and one
// that does not follow on from the last range right after ClockSet: a set clock is a jump, not
// a lag. After a wrap the next pass follows on where the last one ended.
class SimulatedTimeline {
 public:
  enum class Pacing {
    FollowTheRanges,  // every range's start sets the offset
    Contiguous,       // the offset set by the first handed-out block stays
  };

  // The window is a little longer than the range, so that a block whose timestamp falls just
  // past the range's end is not held back a whole trigger.
  static constexpr double kWindowFactor = 1.01;
  // Paced contiguously, the most recorded time a range reads beyond its own duration.
  static constexpr ZqTimeInterval kLongestLateStretch{3'000'000'000LL};

  // What one triggered range reads: the recorded window, the event to deliver its blocks with
  // (PlaybackStarted at the first range, Jumped at the first after a wrap, and at the ranges that
  // stay there until one hands out a block; Continuing otherwise) and the offset from recorded to
  // published time.
  struct Step {
    ZqTimeRange window;
    StreamEvent event;
    ZqTimeInterval offset;

    bool operator==(const Step& other) const {
      return window == other.window && event == other.event && offset == other.offset;
    }
  };

  // A recording from start to end (its first and last timestamps); the read position is start.
  SimulatedTimeline(ZqTimestamp start, ZqTimestamp end, Pacing pacing = Pacing::FollowTheRanges)
      : mStart(start), mEnd(end), mPosition(start), mPacing(pacing) {}

  // What the range reads from the read position; nothing moves until Done.
  Step Next(const ZqTimeRange& range) const {
    const Span span = SpanOf(range);
    const ZqTimeInterval beyond = range.GetDuration() * kWindowFactor - range.GetDuration();
    return Step{ZqTimeRange(mPosition, mPosition + span.length + beyond), mEvent, span.offset};
  }

  // Where a range's reader must have read to for the range to move the read position on.
  ZqTimestamp ReadTarget(const ZqTimeRange& range) const { return mPosition + SpanOf(range).length; }

  // After the blocks of the range's step were handed out. `buffered`: its reader had read to the
  // read target when the range came; the read position then moves on by the range's duration
  // (and wraps at the end), otherwise it stays. `handedOut`: a block went out, so the next step
  // goes on with Continuing; a step that stayed without handing out a block keeps its event.
  void Done(const ZqTimeRange& range, bool buffered, bool handedOut) {
    const Span span = SpanOf(range);
    mLastRangeEnd = range.GetEnd();
    if (mClockSetRanges > 0) --mClockSetRanges;
    if (handedOut) {
      mPassBegun = true;
      if (mPacing == Pacing::Contiguous) mOffset = span.offset;
    }
    if (!buffered) {
      if (handedOut) {
        mEvent = StreamEvent{StreamEvent::Continuing};
      }
      return;
    }
    mPosition += span.length;
    mEvent = StreamEvent{StreamEvent::Continuing};
    if (!(mPosition < mEnd)) {
      if (mOffset) *mOffset += mPosition - mStart;
      mPosition = mStart;
      mEvent = StreamEvent{StreamEvent::Jumped};
      mPassBegun = false;
    }
  }

  // The step of a range whose window was read in time and handed out.
  Step Advance(const ZqTimeRange& range) {
    const Step step = Next(range);
    Done(range, true, true);
    return step;
  }

  // The endpoint's clock was set (the wall clock jumped). The ranges follow the clock from the
  // next range or the one after: the first of these two that does not follow on from the last
  // range takes up its own offset, however little it skipped. Before Next of the range that
  // noticed it.
  void ClockSet() { mClockSetRanges = 2; }

  // The recorded time the next range reads from.
  ZqTimestamp GetPosition() const { return mPosition; }
  // Whether a block of this pass over the recording has been handed out.
  bool PassBegun() const { return mPassBegun; }

 private:
  // The offset a range publishes with and the recorded time it reads from the read position.
  struct Span {
    ZqTimeInterval offset;
    ZqTimeInterval length;
  };
  Span SpanOf(const ZqTimeRange& range) const {
    if (mOffset) {
      const ZqTimeInterval length = (range.GetEnd() - *mOffset) - mPosition;
      const ZqTimeInterval late = length - range.GetDuration();
      const bool followsOn = !mLastRangeEnd || range.GetStart() == *mLastRangeEnd;
      if (late >= ZqTimeInterval() && late <= kLongestLateStretch && (followsOn || mClockSetRanges == 0)) {
        return {*mOffset, length};
      }
    }
    return {range.GetStart() - mPosition, range.GetDuration()};
  }

  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  ZqTimestamp mPosition;
  Pacing mPacing;
  StreamEvent mEvent{StreamEvent::PlaybackStarted};
  bool mPassBegun = false;
  // Paced contiguously: the offset once a block has been handed out.
  std::optional<ZqTimeInterval> mOffset;
  std::optional<ZqTimestamp> mLastRangeEnd;
  // Ranges, this one included, that a skip makes take up their own offset after ClockSet.
  int mClockSetRanges = 0;
};
