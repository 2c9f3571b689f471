#pragma once

#include <core/stream/block/StreamEvent.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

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
class SimulatedTimeline {
 public:
  // The window is a little longer than the range, so that a block whose timestamp falls just
  // past the range's end is not held back a whole trigger.
  static constexpr double kWindowFactor = 1.01;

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
  SimulatedTimeline(ZqTimestamp start, ZqTimestamp end) : mStart(start), mEnd(end), mPosition(start) {}

  // What the range reads from the read position; nothing moves until Done.
  Step Next(const ZqTimeRange& range) const {
    return Step{ZqTimeRange(mPosition, mPosition + range.GetDuration() * kWindowFactor), mEvent,
                range.GetStart() - mPosition};
  }

  // Where a range's reader must have read to for the range to move the read position on.
  ZqTimestamp ReadTarget(const ZqTimeRange& range) const { return mPosition + range.GetDuration(); }

  // After the blocks of the range's step were handed out. `buffered`: its reader had read to the
  // read target when the range came; the read position then moves on by the range's duration
  // (and wraps at the end), otherwise it stays. `handedOut`: a block went out, so the next step
  // goes on with Continuing; a step that stayed without handing out a block keeps its event.
  void Done(const ZqTimeRange& range, bool buffered, bool handedOut) {
    if (handedOut) {
      mPassBegun = true;
    }
    if (!buffered) {
      if (handedOut) {
        mEvent = StreamEvent{StreamEvent::Continuing};
      }
      return;
    }
    mPosition += range.GetDuration();
    mEvent = StreamEvent{StreamEvent::Continuing};
    if (!(mPosition < mEnd)) {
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

  // The recorded time the next range reads from.
  ZqTimestamp GetPosition() const { return mPosition; }
  // Whether a block of this pass over the recording has been handed out.
  bool PassBegun() const { return mPassBegun; }

 private:
  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  ZqTimestamp mPosition;
  StreamEvent mEvent{StreamEvent::PlaybackStarted};
  bool mPassBegun = false;
};
