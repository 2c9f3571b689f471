#pragma once

#include <modules/audio/AudioEngine.h>

#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimeRange.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class AudioOutputDevice;
class AudioOutputSystem;
class LinuxAudioEngineFramer;
class ZqDataBlock;
class ZqResampler;
class ZqSharedThreadPool;
class ZqThread;
template <typename Pool>
class BasicWorkQueue;

// The audio engine of Linux. It starts itself (on its work queue "LinuxAudioEngine") when a
// source connects to one of its sinks and stops when none is left. While it runs, its thread
// "Audio processing" paces the live graph in real time: once per pull block (the processing
// settings' block size at the endpoint's rate, 256 samples at 44100 Hz) it fires the endpoint's
// trigger of its rate with the block's range on the wall clock, pulls both sinks under the
// shared graph lock, publishes the audio through the node's output signals and frames it, at
// the device's rate (resampled when the rates differ), into device-sized stereo buffers in the
// output FIFO (at most 10 / speed-up factor of them, the oldest dropped). The output device's
// I/O thread takes one FIFO entry per device buffer; an empty FIFO plays silence.
//
// The device comes from an AudioOutputSystem (ZQ_AUDIO_OUTPUT chooses it; see
// AudioOutputSystem::FromEnvironment). When the chosen device cannot be set up, the engine logs
// why and plays on the null output, so its thread always paces the graph while it runs. A
// stream that stops by itself (the device went away) makes the engine set its output up again.
//
// Threads: ConnectedSourcesUpdated on the connecting thread; Start, Stop and device changes on
// the work queue (or the caller's thread), one at a time under the start/stop lock; the pull
// and its output chain on "Audio processing"; the FIFO's removals on the device's thread. Lock
// order: the graph lock (read, during a pull) before the FIFO's mutex.
class LinuxAudioEngine : public AudioEngine {
 public:
  static constexpr const char* kWorkQueueName = "LinuxAudioEngine";
  static constexpr const char* kDefaultDeviceChoice = "Use system default device";

  // The output system is made from the environment when the module is installed.
  LinuxAudioEngine();
  // Plays on the devices of `outputs` (tests, tools), with the equaliser presets of
  // presetFolders (the program's without).
  explicit LinuxAudioEngine(std::shared_ptr<AudioOutputSystem> outputs,
                            std::optional<EqualizerPresetFolders> presetFolders = std::nullopt);
  ~LinuxAudioEngine() override;

  // Makes the work queue (and the output system when none was given), then installs as
  // AudioEngine.
  void OnModuleInstall(ZqEngine& engine) override;
  // Lets the queued work end, stops, releases the output system (a null output's WAV file is
  // completed then) and forgets the engine.
  void OnModuleRemove() override;

  void ConnectedSourcesUpdated(const std::string& sinkIdentifier, const std::string& sourceIdentifier,
                               long long numberOfConnectedSources) override;

  // Starts playing: sets up the output and starts the thread. Nothing when running already or
  // when the endpoint's rate is not above 0. Throws the endpoint's std::runtime_error while no
  // graph has set the processing rate (nothing changes then).
  void Start() override;
  // Stops the thread, tears the output down and empties the FIFO; nothing when not running. A
  // start that a change of connected sources queued before the call is dropped.
  void Stop() override;
  bool IsRunning() const { return mRunning; }

  // Removes and returns the oldest FIFO entry (left block, then right), or an empty list.
  std::vector<std::shared_ptr<ZqDataBlock>> DequeAudioData();
  void ClearOutputFifo();
  size_t GetOutputFifoSize() const;
  // The render function of the output device: fills the `channels` buffers of `frames` frames
  // from one FIFO entry (silence for an empty FIFO) and returns 0; returns 0x3F3F3F3F and writes
  // nothing when frames is not the device buffer size.
  int32_t AudioRendererOutput(uint32_t frames, float* const* buffers, uint32_t channels);

  // The frames of a device buffer (512 until a device accepted another size) and the sample
  // rate of the device in use (0 before the first set-up).
  int32_t GetDeviceBufferFrames() const { return mDeviceBufferFrames; }
  double GetDeviceSampleRate() const { return mDeviceSampleRateHz; }
  // The pulls made since construction.
  uint64_t GetPullCount() const { return mPullCounter; }

 private:
  using Entry = std::vector<std::shared_ptr<ZqDataBlock>>;

  // Stop without dropping queued starts: the connected sources' own stop.
  void StopPlaying();
  void Run();
  // True when a sink delivered a block.
  bool PullAudioData(ZqTimeRange range, StreamGroupSource::EndpointProcessingRate triggerRate);
  // Under the start/stop lock: tears the output down and, while running, sets it up again.
  void Update();
  void Setup();
  void TearDown();
  void SetOutputDevice(std::shared_ptr<AudioOutputDevice> device);
  // Posts Update on the work queue (nothing once it is closed).
  void PostUpdate();
  void PushEntry(Entry entry);
  void ResetFramers();
  void FeedFramer(size_t index, const float* samples, size_t count, ZqTimeRange range);

  std::shared_ptr<AudioOutputSystem> mOutputSystem;
  const bool mOutputSystemGiven;
  std::mutex mSourceCountsMutex;
  std::map<std::string, long long> mConnectedSourceCounts;
  std::atomic<int32_t> mDeviceBufferFrames{512};
  std::atomic<double> mDeviceSampleRateHz{0.0};
  std::shared_ptr<AudioOutputDevice> mOutputDevice;
  std::mutex mStartStopMutex;
  std::atomic<bool> mRunning{false};  // written under mStartStopMutex
  std::atomic<uint64_t> mCallerStops{0};
  bool mUnitSetUp = false;  // under mStartStopMutex
  std::unique_ptr<ZqThread> mAudioThread;
  mutable ZqWaitCondition mFifoCondition;  // its mutex guards mOutputFifo
  std::deque<Entry> mOutputFifo;
  std::atomic<uint64_t> mPullCounter{0};
  std::mutex mWorkQueueMutex;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mWorkQueue;  // guarded by mWorkQueueMutex
  ZqWaitCondition mTimerCondition;
  // The output chain: used by the audio thread, replaced under the graph lock for writing.
  std::deque<Entry> mLeftStaging;
  std::vector<std::unique_ptr<LinuxAudioEngineFramer>> mDeviceRateFramers;
  std::vector<std::unique_ptr<ZqResampler>> mResamplers;
  std::vector<std::unique_ptr<LinuxAudioEngineFramer>> mEndpointRateFramers;
};
