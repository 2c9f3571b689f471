#pragma once

#include <modules/audio/AudioEngine.h>

#include <zqf/thread/ZqWaitCondition.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ZqThread;

// The audio engine of Linux. Its thread "Audio processing" paces the endpoint in real time: once
// per block of kPullSizeSamples samples at the endpoint's sample rate it fires the endpoint's
// trigger (OmniAudioRate at 48000 Hz, ArrayRate at any other rate) with the block's time range on
// the wall clock, which is what live sources, simulated arrays among them, publish their blocks
// by. No sound device is needed; none is played yet.
//
// Each block is triggered once its range has passed, so the first right away and the next one
// two blocks after the start. A thread that falls more than 70 ms behind, or whose clock jumps,
// starts its timing afresh from now and skips the ranges in between.
//
// Threads: Start and Stop from any thread, serialised; the trigger's slots run on "Audio
// processing", and an exception they throw is logged and pacing goes on. The thread asks for
// high priority but runs without it when the system refuses.
class LinuxAudioEngine : public AudioEngine {
 public:
  static constexpr int64_t kPullSizeSamples = 1024;

  explicit LinuxAudioEngine(double sampleRateHz = 44100.0);
  // Stops the thread when it runs.
  ~LinuxAudioEngine() override;

  // Starts pacing.
  void OnModuleInstall(ZqEngine& engine) override;
  // Stops pacing.
  void OnModuleRemove() override;

  // Starts the thread unless it runs. Throws std::runtime_error "Invalid samplerate" when the
  // endpoint's sample rate is not above 0.
  void Start();
  // Stops the thread and waits for it; does nothing when it does not run.
  void Stop();
  bool IsRunning() const { return mRunning; }

 private:
  void Run();

  std::mutex mStartStopMutex;
  std::atomic<bool> mRunning{false};  // written under mStartStopMutex
  ZqWaitCondition mTimer;             // the thread sleeps on it; Stop wakes it
  std::unique_ptr<ZqThread> mThread;
};
