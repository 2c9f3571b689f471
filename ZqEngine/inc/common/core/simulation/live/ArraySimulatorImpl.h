#pragma once

#include <zqf/time/ZqTimeInterval.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayInputStreamGroup;
class AudioEndpoint;
class FileStreamConnection;
class StreamsStorageSynchronizer;

// A recording on disk (a simulation folder or any recording the readers accept) played as if it
// were a live microphone array. Each stream group of the recording becomes one live array
// connection whose blocks are published with live timestamps, paced by the endpoint's trigger
// of processing rate ArrayRate, and the recording loops without end.
//
// Each trigger range R (start Rs, duration d) publishes the recorded blocks of the window
// [p, p + 1.01 d] from the read position p, stamped with their recorded time plus the offset
// Rs - p; p then moves on by d and wraps to the recording's start at its end. A trigger that
// comes before the synchroniser has read the recording to p + d (a reader slower than the audio
// clock, at the start or later) publishes what is buffered of the window and leaves p where it
// was: the recording goes on with the blocks read next instead of skipping them, and wraps only
// once it has been read to its end. The event handed with the blocks is PlaybackStarted on the
// first trigger and Jumped on the first after a wrap (each kept by the triggers that wait there
// until one publishes a block), Continuing otherwise. Once a pass has been published to its last
// block, the triggers up to the wrap publish nothing: what is buffered is the next pass's.
//
// While a ScopedContiguousPacing lives, simulators started then pace their timelines
// contiguously instead (SimulatedTimeline::Pacing::Contiguous), as an array that samples on its
// own clock and buffers: the ranges an endpoint that fell behind never pulled, and those whose
// window was not read yet, publish the recorded time late rather than leave it out, up to
// SimulatedTimeline::kLongestLateStretch, so that a recording of the simulated array holds every
// block while the machine runs slowly. A set wall clock (told from a late trigger by its distance
// from the monotonic clock) and a longer lag are jumps of the published time.
//
// Errors: the constructor throws what opening the recording throws, and std::runtime_error
// "ArraySimulatorImpl::ArraySimulatorImpl: Encrypted files not supported" for an encrypted one.
// The synchroniser's reading errors are logged and the simulation goes on.
//
// Threads: construction, Start, Stop, GetConnections and destruction on the owner's thread (the
// simulator discovery serialises them). The trigger handler, the re-timing and the publishing run
// on the thread that fires the endpoint's trigger; GetCurrentTimeOffset may be called from any
// thread. A Stop while a trigger is handled is safe: the handler keeps what it uses alive until
// it returns, and is dropped at the next trigger.
class ArraySimulatorImpl {
 public:
  // Told the fraction of the opening done; answers true to give the opening up.
  using OpeningProgress = std::function<bool(double)>;

  // Simulators started while one lives (on any thread) pace contiguously; they keep that pacing
  // after it has gone.
  class ScopedContiguousPacing {
   public:
    ScopedContiguousPacing();
    ~ScopedContiguousPacing();
    ScopedContiguousPacing(const ScopedContiguousPacing&) = delete;
    ScopedContiguousPacing& operator=(const ScopedContiguousPacing&) = delete;
  };

  // Opens the recording through a storage synchroniser, telling `progress` (when not empty) how
  // far it got; `endpoint` must outlive the simulator.
  ArraySimulatorImpl(AudioEndpoint* endpoint, std::string identifier, std::filesystem::path filepath,
                     OpeningProgress progress = {});
  // Plays the recording of a synchroniser that is already open (which the simulator then owns).
  // Throws std::invalid_argument for an empty synchroniser.
  ArraySimulatorImpl(AudioEndpoint* endpoint, std::string identifier, std::filesystem::path filepath,
                     std::shared_ptr<StreamsStorageSynchronizer> synchronizer);
  // Stops first when not stopped.
  ~ArraySimulatorImpl();

  ArraySimulatorImpl(const ArraySimulatorImpl&) = delete;
  ArraySimulatorImpl& operator=(const ArraySimulatorImpl&) = delete;

  // Builds one connection per stream group, sets the recording to loop and connects the trigger
  // handler. Called once, right after construction. A stream whose receiver cannot be made is
  // logged and publishes nothing.
  void Start();
  // Drops the connections (holders elsewhere keep theirs, which publish nothing more), releases
  // the time offset and tears the synchroniser down. Does nothing when already stopped.
  void Stop();

  const std::string& GetIdentifier() const { return mIdentifier; }
  const std::filesystem::path& GetFilepath() const { return mFilepath; }
  // Added to each recorded timestamp to give the published one; 0 before the first trigger and
  // once stopped.
  ZqTimeInterval GetCurrentTimeOffset() const;
  // The connections in stream-group order; empty before Start and after Stop.
  std::vector<std::shared_ptr<ArrayInputStreamGroup>> GetConnections() const;
  // Scales the samples of one microphone channel of every array group that plays 16-bit
  // interleaved audio by gain (clipped to the sample range) from the next published block on; a
  // gain of 1 plays it as recorded again. Any thread.
  void SetMicrophoneGain(size_t channel, float gain);

 private:
  using TimeOffset = std::atomic<int64_t>;  // nanoseconds
  struct MicrophoneGains;

  std::string mIdentifier;
  AudioEndpoint* const mEndpoint;
  std::filesystem::path mFilepath;
  std::shared_ptr<StreamsStorageSynchronizer> mSynchronizer;
  std::vector<std::shared_ptr<FileStreamConnection>> mConnections;
  // Guards the holder pointer only, for readers of the offset on other threads during Stop.
  mutable std::mutex mOffsetMutex;
  std::shared_ptr<TimeOffset> mTimeOffset;
  const std::shared_ptr<MicrophoneGains> mGains;
};
