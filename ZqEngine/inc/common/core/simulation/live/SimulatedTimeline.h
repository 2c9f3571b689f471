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
// recording's first blocks are published at the time of the next range. A plain value, used by
// one thread at a time.
class SimulatedTimeline {
 public:
  // The window is a little longer than the range, so that a block whose timestamp falls just
  // past the range's end is not held back a whole trigger.
  static constexpr double kWindowFactor = 1.01;

  // What one triggered range reads: the recorded window, the event to deliver its blocks with
  // (PlaybackStarted at the first range, Jumped at the first after a wrap, Continuing
  // otherwise) and the offset from recorded to published time.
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

  Step Advance(const ZqTimeRange& range) {
    const ZqTimeInterval duration = range.GetDuration();
    const Step step{ZqTimeRange(mPosition, mPosition + duration * kWindowFactor), mEvent, range.GetStart() - mPosition};
    mPosition += duration;
    mEvent = StreamEvent{StreamEvent::Continuing};
    if (!(mPosition < mEnd)) {
      mPosition = mStart;
      mEvent = StreamEvent{StreamEvent::Jumped};
    }
    return step;
  }

  // The recorded time the next range reads from.
  ZqTimestamp GetPosition() const { return mPosition; }

 private:
  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  ZqTimestamp mPosition;
  StreamEvent mEvent{StreamEvent::PlaybackStarted};
};
