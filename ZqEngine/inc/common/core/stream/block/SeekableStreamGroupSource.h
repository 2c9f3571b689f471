#pragma once

#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A stream group source with a time axis: a recording played back (one file, or several joined
// by CompoundStreamGroupSource) or a relayed stream of a recording server. It can be started
// and stopped, moved, looped, driven one audio frame at a time, waited on until data is
// buffered, and asked for selections of blocks between two instants.
//
// Contracts of the implementations that callers rely on:
// - IsSeekable() tells whether the source itself can be positioned (a relayed stream answers
//   false; jumps and selections are refused on it).
// - Stop(): after at most one further trigger, which passes the stop on to the consumers,
//   triggers deliver nothing.
// - JumpToPosition calls its completion function (may be empty) once the move is done, possibly
//   later and on another thread.
// - AwaitData(range, bounded) blocks until the source can deliver the range and returns true;
//   bounded waits are limited (false: not there yet, call again); unbounded ones wait as long
//   as it takes. A source that is not running does not wait; the relayed stream throws
//   std::runtime_error.
// - TriggerNextAudioFrame(range) publishes, on the caller's thread, the blocks of every stream
//   for the next audio frame to the block input streams of its groups.
// - NewSelection creates a new selection at each call.
// The playback state belongs to the implementations; the queries of StreamGroupSource are
// answered whether the source runs or not.
class SeekableStreamGroupSource : public StreamGroupSource {
 public:
  using CompletionFunction = std::function<void()>;

  // The first instant of the source's data.
  virtual ZqTimestamp GetStartPosition() const = 0;
  // The end of the source's data.
  virtual ZqTimestamp GetEndPosition() const = 0;
  // The position playback has reached.
  virtual ZqTimestamp GetCurrentPosition() const = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void JumpToPosition(ZqTimestamp position, CompletionFunction completion) = 0;
  // JumpToPosition(GetStartPosition()) without completion function.
  virtual void Rewind() = 0;
  virtual bool HasLoop() const = 0;
  virtual ZqTimestamp GetLoopStart() const = 0;
  virtual ZqTimestamp GetLoopEnd() const = 0;
  // Playback repeats the range from loopStart to loopEnd.
  virtual void SetLoop(ZqTimestamp loopStart, ZqTimestamp loopEnd) = 0;
  virtual void ClearLoop() = 0;
  virtual bool AwaitData(ZqTimeRange range, bool bounded) = 0;
  // Whether a trigger up to the time finds its blocks buffered, without waiting: a block after
  // it is buffered, or the data (or the loop) ends before it. A stopped jump reads its pre-roll
  // at this pace. Sources that do not read ahead answer true.
  virtual bool IsBufferedUpTo(ZqTimestamp) const { return true; }
  // No caller uses the result.
  virtual bool TriggerNextAudioFrame(ZqTimeRange range) = 0;
  // The stretches of damaged data that reading has skipped so far (playback and selections
  // alike), each from the last time read before it to where reading went on, in the order they
  // were met. Sources that skip nothing answer none.
  virtual std::vector<ZqTimeRange> GetSkippedStretches() const { return {}; }
  virtual std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                         ZqTimestamp to) = 0;

  // (current - start) in seconds.
  double GetPositionInSecondsFromStart() const;
  // (end - start) in seconds.
  double GetTotalLenghtInSeconds() const;

  // Both searches walk the recording through selections of at most one second of the streams
  // of that type, reading the positions anew at each step, and leave the playback state alone.
  // They throw std::invalid_argument "No stream with the given type (<type>) was found" when no
  // stream has the type, and "Found no data blocks in streams of type '<type>'" when no window
  // holds a block; errors of NewSelection and of the selections propagate.
  // The sample time of the first block, searching forward from the start position.
  ZqTimestamp GetStartOfStream(std::string streamType);
  // The end of the last block, searching backward from the end position in windows of one
  // second (the first one half a window): for "ArrayAudio" the block's sample time plus its
  // duration (sample period times samples per channel of the block's configuration), for any
  // other type its sample time.
  ZqTimestamp GetEndOfStream(std::string streamType);
};
