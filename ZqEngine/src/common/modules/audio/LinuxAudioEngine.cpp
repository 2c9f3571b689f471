/*
 * Plays the graph's output through an output device. A processing thread runs Run, which paces the
 * pulls; PullAudioData sends the samples through framers, with resamplers in between when the
 * rates differ, and they end up in a FIFO as blocks of one device buffer each. The device takes
 * one entry per buffer from that FIFO through AudioRendererOutput, so the two sides meet there.
 * Starting, stopping and rebuilding the output are serialized by mStartStopMutex, while Setup and
 * TearDown change the chain under the graph lock that the pulls also take.
 */
#include <modules/audio/LinuxAudioEngine.h>

#include "LinuxAudioEngineFramer.h"

#include <modules/audio/AudioOutputDevice.h>
#include <modules/audio/NullAudioOutput.h>

#include <core/dsp/resample/ZqResampler.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/settings/ProcessingSettings.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqWaitInterruptedException.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>
#include <stdexcept>

namespace {

constexpr const char* kRunSignature = "void LinuxAudioEngine::Run()";
constexpr int32_t kRequestedBufferFrames = 512;
// Run measures its rate once per this many pulls; a change here also needs a change to the 256 000
// samples in the rate formula.
constexpr uint64_t kRateCheckPulls = 1000;
constexpr double kLowestPullRate = 43500.0;
// The playing time of 256 samples at 44100 Hz, about 5.8 ms.
constexpr double kLongestPullSeconds = 0.005804988662131519;
// Run divides this limit and the next by the speedup factor: at factor 2 they are 350 ms ahead and
// 35 ms behind.
constexpr int64_t kUnderflowUs = 700'000;
constexpr int64_t kOverflowUs = 70'000;
constexpr size_t kFeedChunk = 128;
constexpr int32_t kWrongFrameCount = 0x3F3F3F3F;  // "????"

// The frame length before the resampler: the endpoint rate over the greatest common divisor of
// both rates (a frame then converts to a whole number of device samples), doubled until at
// least 100.
size_t EndpointFrameLength(double endpointRateHz, double deviceRateHz) {
  // Both rates must round to at least 1 Hz, because doubling a length of 0 would never reach 100.
  const auto endpoint = static_cast<long long>(std::llround(endpointRateHz));
  const auto device = static_cast<long long>(std::llround(deviceRateHz));
  // For 44100 to 48000 Hz the divisor is 300, so 147 samples become 160. For 48000 to 96000 Hz the
  // quotient is 1, which the loop doubles to 128, giving 256 device samples.
  size_t length = static_cast<size_t>(endpoint / std::gcd(endpoint, device));
  while (length < 100) {
    length *= 2;
  }
  return length;
}

}  // namespace

LinuxAudioEngine::LinuxAudioEngine() : LinuxAudioEngine(nullptr) {}

// An output system passed in here is kept across module removal; without one, OnModuleInstall
// creates it and OnModuleRemove drops it. The thread object is only created here, and Start runs
// it.
LinuxAudioEngine::LinuxAudioEngine(std::shared_ptr<AudioOutputSystem> outputs,
                                   std::optional<EqualizerPresetFolders> presetFolders)
    : AudioEngine(false, std::move(presetFolders)),
      mOutputSystem(std::move(outputs)),
      mOutputSystemGiven(mOutputSystem != nullptr),
      mConnectedSourceCounts{{kLeftSink, 0}, {kRightSink, 0}, {kMonoSink, 0}},
      mAudioThread(std::make_unique<ZqThread>([this] { Run(); }, "Audio processing", ZqThreadPoolType::Processing)) {}

LinuxAudioEngine::~LinuxAudioEngine() {
  {
    // With the queue gone, PostUpdate and ConnectedSourcesUpdated return early, so no new work can
    // start the engine again while Stop runs.
    std::lock_guard<std::mutex> lock(mWorkQueueMutex);
    mWorkQueue.reset();
  }
  try {
    Stop();
  } catch (const std::exception& error) {
    ZqPrintError("LinuxAudioEngine: %s", error.what());
  }
}

void LinuxAudioEngine::OnModuleInstall(ZqEngine& engine) {
  {
    // The queue and the output system exist before the base class installs, because source updates
    // that find no queue start nothing.
    std::lock_guard<std::mutex> lock(mWorkQueueMutex);
    mWorkQueue =
        ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue(kWorkQueueName, 1);
  }
  if (!mOutputSystem) {
    mOutputSystem = AudioOutputSystem::FromEnvironment();
  }
  AudioEngine::OnModuleInstall(engine);
}

void LinuxAudioEngine::OnModuleRemove() {
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  {
    std::lock_guard<std::mutex> lock(mWorkQueueMutex);
    // Moved out under the mutex but destroyed after its release, so other callers find no queue
    // and need not wait while the work drains.
    queue = std::move(mWorkQueue);
  }
  // Work queued before the removal runs before the engine stops for good.
  queue.reset();
  AudioEngine::OnModuleRemove();
  if (!mOutputSystemGiven) {
    mOutputDevice.reset();
    mOutputSystem.reset();
  }
}

// Records the sink's new count and queues a start or a stop. One sink with a source is enough to
// play: counts of 1, 0 and 0 want the engine running, and only when none is above zero should it
// stop. The count is kept even when there is no queue.
void LinuxAudioEngine::ConnectedSourcesUpdated(const std::string& sinkIdentifier,
                                               const std::string& /*sourceIdentifier*/,
                                               long long numberOfConnectedSources) {
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mSourceCountsMutex);
    mConnectedSourceCounts[sinkIdentifier] = numberOfConnectedSources;
    for (const auto& entry : mConnectedSourceCounts) {
      wanted = wanted || entry.second > 0;
    }
  }
  std::lock_guard<std::mutex> lock(mWorkQueueMutex);
  if (!mWorkQueue) {
    return;
  }
  // The number of caller stops is captured with the request. If Stop is called before this work
  // runs, the numbers differ and the outdated start is dropped.
  mWorkQueue->EmplaceWork([this, wanted, stops = mCallerStops.load()] {
    try {
      bool running = false;
      {
        // Released again before Start or StopPlaying, which lock this non-recursive mutex
        // themselves. Both check mRunning again, so a change in between does no harm.
        std::lock_guard<std::mutex> startStop(mStartStopMutex);
        running = mRunning;
      }
      if (wanted && !running) {
        if (mCallerStops.load() == stops) Start();
      } else if (!wanted && running) {
        // Not Stop, which would count as a caller's stop and cancel starts queued after this work.
        StopPlaying();
      }
    } catch (const std::exception& error) {
      ZqPrintError("LinuxAudioEngine: cannot %s: %s", wanted ? "start" : "stop", error.what());
    }
  });
}

void LinuxAudioEngine::Start() {
  std::lock_guard<std::mutex> lock(mStartStopMutex);
  // Written as a negation so that a NaN rate is refused as well as zero and negative ones.
  if (!(GetSampleRate() > 0.0) || mRunning) {
    return;
  }
  // Set before Update, which would otherwise skip Setup, and before the thread starts, whose loop
  // ends once this is false.
  mRunning = true;
  Update();
  // StopPlaying disabled waiting on both conditions, so a restart has to enable it again before
  // the thread can wait.
  mFifoCondition.EnableWaiting();
  mTimerCondition.EnableWaiting();
  mAudioThread->Start();
}

void LinuxAudioEngine::Stop() {
  ++mCallerStops;
  StopPlaying();
}

// Stops without counting as a caller's stop. mStartStopMutex is held through the join, so code on
// the processing thread must not lock it.
void LinuxAudioEngine::StopPlaying() {
  std::lock_guard<std::mutex> lock(mStartStopMutex);
  if (!mRunning) {
    return;
  }
  mRunning = false;
  mFifoCondition.BroadcastAndDisableWaiting();
  // With mRunning already false, this only tears the output down and builds nothing new.
  Update();
  {
    std::unique_lock<std::mutex> timerLock(mTimerCondition.GetMutex());
    mTimerCondition.BroadcastAndDisableWaiting(timerLock);
  }
  mAudioThread->Join();
  // Cleared after the join, because a pull that runs between the tear-down and the join can still
  // push entries.
  ClearOutputFifo();
  mDeviceRateFramers.clear();
  mLeftStaging.clear();
}

void LinuxAudioEngine::PostUpdate() {
  std::lock_guard<std::mutex> lock(mWorkQueueMutex);
  if (!mWorkQueue) {
    return;
  }
  // The rebuild runs on the queue, so callers such as the device's own callback do not wait for
  // the device to be stopped and set up again.
  mWorkQueue->EmplaceWork([this] {
    try {
      std::lock_guard<std::mutex> startStop(mStartStopMutex);
      Update();
    } catch (const std::exception& error) {
      ZqPrintError("LinuxAudioEngine: cannot set the output up again: %s", error.what());
    }
  });
}

// Rebuilds the output: tears down what is set up, then sets it up again if the engine is running.
// Callers hold mStartStopMutex.
void LinuxAudioEngine::Update() {
  if (mUnitSetUp) {
    TearDown();
  }
  if (!mRunning) {
    return;
  }
  // Entries left in the FIFO have the old device's buffer length and would play as silence if the
  // new length differs.
  ClearOutputFifo();
  std::string failure;
  try {
    if (!mOutputSystem) {
      throw std::runtime_error("no output system");
    }
    std::shared_ptr<AudioOutputDevice> chosen;
    // The first device with the chosen name wins; if there is none, the system's default device is
    // used.
    for (const auto& device : mOutputSystem->ListAvailableOutputs()) {
      if (device->GetName() == kDefaultDeviceChoice) {
        chosen = device;
        break;
      }
    }
    SetOutputDevice(chosen ? chosen : mOutputSystem->GetDefaultOutputDevice());
    Setup();
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Without a device the graph is still paced, on the null output.
  ZqPrintWarning("LinuxAudioEngine: the output device cannot be set up (%s); playing on the null output",
                 failure.c_str());
  try {
    SetOutputDevice(NullAudioOutputSystem::CreateDevice(std::nullopt));
    Setup();
  } catch (const std::exception& error) {
    ZqPrintError("LinuxAudioEngine: the null output cannot be set up either: %s", error.what());
  }
}

void LinuxAudioEngine::SetOutputDevice(std::shared_ptr<AudioOutputDevice> device) {
  mOutputDevice = std::move(device);
  SetDeviceName(mOutputDevice ? mOutputDevice->GetName() : std::string());
}

// Checks the device, builds the chain from the graph's rate to the device's buffers and starts the
// device. It throws on failure and sets mUnitSetUp only at the end, so a failed attempt is not
// torn down later.
void LinuxAudioEngine::Setup() {
  ZqReadWriteLock::AutoReadWriteLock lock(GetGraphLock());
  ZqPrintMessage("LinuxAudioEngine::Setup");
  const double deviceRateHz = mOutputDevice->GetSampleRate();
  // A device without a rate would get framers and resamplers for 0 Hz.
  if (!(deviceRateHz > 0.0)) {
    throw std::runtime_error("LinuxAudioEngine::Setup() the output device " + mOutputDevice->GetName() +
                             " reports no sample rate");
  }
  if (mOutputDevice->GetChannelCount() < 1) {
    throw std::runtime_error("LinuxAudioEngine::Setup() the output device " + mOutputDevice->GetName() +
                             " has no output channel");
  }
  // The device may settle on another size than requested. The size it returns sets the framers'
  // length and is the only frame count AudioRendererOutput accepts.
  const int32_t frames = mOutputDevice->SetBufferSize(kRequestedBufferFrames);
  if (frames <= 0) {
    throw std::runtime_error("LinuxAudioEngine::Setup() the output device accepts no buffer size");
  }
  mDeviceBufferFrames = frames;
  mDeviceSampleRateHz = deviceRateHz;

  mDeviceRateFramers.clear();
  mLeftStaging.clear();
  const bool mono = ListProcessingSinks().size() == 1;
  mDeviceRateFramers.push_back(std::make_unique<LinuxAudioEngineFramer>(
      static_cast<size_t>(frames), [this, mono](std::span<const float> samples, ZqTimeRange) {
        // The span points into the framer's own buffer, which the next samples overwrite, so the
        // block needs a copy.
        auto block = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size_bytes());
        if (mono) {
          PushEntry({block});
        } else {
          mLeftStaging.push_back({block});
        }
      }));
  mDeviceRateFramers.push_back(std::make_unique<LinuxAudioEngineFramer>(
      static_cast<size_t>(frames), [this](std::span<const float> samples, ZqTimeRange) {
        // A right frame completes the oldest staged left frame; with none staged it is dropped,
        // because an entry starts with the left block.
        if (mLeftStaging.empty()) {
          return;
        }
        Entry entry = std::move(mLeftStaging.front());
        mLeftStaging.pop_front();
        entry.push_back(ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size_bytes()));
        PushEntry(std::move(entry));
      }));

  const double endpointRateHz = GetSampleRate();
  try {
    if (endpointRateHz != deviceRateHz) {
      const size_t length = EndpointFrameLength(endpointRateHz, deviceRateHz);
      for (size_t channel = 0; channel < 2; ++channel) {
        mResamplers.push_back(
            std::make_unique<ZqResampler>(endpointRateHz, deviceRateHz, ZqResampler::SincMediumQuality));
        mEndpointRateFramers.push_back(std::make_unique<LinuxAudioEngineFramer>(
            length, [this, channel](std::span<const float> samples, ZqTimeRange range) {
              // The range passes on unchanged, and the next framer works out the new sample period
              // from it: 147 samples at 22676 ns span 3333372 ns, which over 160 converted samples
              // is 20833 ns each.
              const std::vector<float> converted = mResamplers[channel]->Resample(samples);
              mDeviceRateFramers[channel]->AddData(converted.data(), converted.size(), range);
            }));
      }
    }
    mOutputDevice->Start([this](uint32_t renderFrames, float* const* buffers,
                                uint32_t channels) { return AudioRendererOutput(renderFrames, buffers, channels); },
                         [this] {
                           ZqPrintWarning("%s Changing output device on soundcard",
                                          "static void LinuxAudioEngine::OutputDeviceChangedListener()");
                           PostUpdate();
                         });
  } catch (...) {
    // TearDown does not run after a failed Setup. Left in place, these framers would still be
    // chosen by FeedFramer after the fallback to the null output, even if that device needs no
    // conversion.
    mResamplers.clear();
    mEndpointRateFramers.clear();
    throw;
  }
  mUnitSetUp = true;
}

void LinuxAudioEngine::TearDown() {
  ZqPrintMessage("LinuxAudioEngine::TearDown");
  ZqReadWriteLock::AutoReadWriteLock lock(GetGraphLock());
  mUnitSetUp = false;
  if (mOutputDevice) {
    try {
      // The graph lock is held here, and the null output's Stop joins the thread that calls
      // AudioRendererOutput. That callback must therefore never take the graph lock, or both would
      // wait forever. A failed stop is only logged, so the chain is still cleared.
      mOutputDevice->Stop();
    } catch (const std::exception& error) {
      ZqPrintError("Takedown error: %s", error.what());
    }
  }
  mResamplers.clear();
  mEndpointRateFramers.clear();
}

// Pulls consecutive ranges of pullSize samples, each when its end is due on a clock that starts at
// origin. Due times are computed from origin rather than from the last wake-up, so delays in
// single waits do not add up.
void LinuxAudioEngine::Run() {
  ZqThisThread::SetHighPriority();
  const double sampleRateHz = GetSampleRate();
  const ProcessingSettings& settings = ProcessingSettings::Current();
  int64_t periodNs = 0;
  int64_t pullSize = 0;
  if (sampleRateHz == 48000.0) {
    // Whole nanoseconds per sample, here 1e9 / 48000 = 20833.3 rounded. Ranges and deadlines both
    // use this value, so they do not drift apart.
    periodNs = 20833;
    pullSize = settings.blockSize48000;
  } else if (sampleRateHz == 44100.0) {
    periodNs = 22676;
    pullSize = settings.blockSize44100;
  } else if (sampleRateHz == 33075.0) {
    periodNs = 30234;
    pullSize = settings.blockSize33075;
  } else {
    ZqPrintError("%s: Invalid samplerate %f", kRunSignature, sampleRateHz);
    return;
  }
  const auto triggerRate = sampleRateHz == 48000.0 ? StreamGroupSource::OmniAudioRate : StreamGroupSource::ArrayRate;

  double speedup = GetSpeedupFactor();
  ZqTimestamp origin = ZqTimestamp::Now();
  ZqTimestamp rateMark = origin;
  int64_t position = 0;  // samples since origin
  // How far the clock that paces the pulls runs behind origin (scaled nanoseconds).
  int64_t clockDelayNs = 0;
  bool firstReport = true;
  // A graph's first blocks are slow to make (its buffers and plans are set up on first use). The
  // clock starts when the graph delivers: the ranges stay contiguous, and the ones it held up are
  // not pulled in a burst that the output FIFO would have to drop.
  bool delivering = false;
  try {
    while (mRunning) {
      const double factor = GetSpeedupFactor();
      if (factor != speedup) {
        speedup = factor;
        // Deadlines for the old position were scaled by the old factor, so the count begins again
        // from now.
        origin = ZqTimestamp::Now();
        position = 0;
        clockDelayNs = 0;
      }
      // Ranges are not scaled by the speedup, only the deadlines are: at factor 2 the timestamps
      // advance two seconds per real second.
      const ZqTimestamp start = origin + ZqTimeInterval(position * periodNs);
      const ZqTimeRange range(start, start + ZqTimeInterval(pullSize * periodNs));
      const ZqTimestamp before = ZqTimestamp::Now();
      const bool delivered = PullAudioData(range, triggerRate);
      if (delivered && !delivering) {
        // The clock now stands at the end of the range just delivered.
        const auto dueNs = static_cast<int64_t>(static_cast<double>((position + pullSize) * periodNs) / speedup);
        clockDelayNs = std::max<int64_t>(0, (ZqTimestamp::Now() - origin).GetNanoSeconds() - dueNs);
      }
      delivering = delivered;
      const double pullSeconds = static_cast<double>((ZqTimestamp::Now() - before).GetNanoSeconds()) * 1e-9;

      if (mPullCounter % kRateCheckPulls == 0) {
        const ZqTimestamp now = ZqTimestamp::Now();
        const double elapsedNs = static_cast<double>(std::max<int64_t>((now - rateMark).GetNanoSeconds(), 1));
        rateMark = now;
        // 256 000 samples over the elapsed seconds, whatever the pull size.
        const double rate = 2.56e14 / elapsedNs;
        // The first interval never warns: it includes the slow first blocks and can hold fewer
        // than 1000 pulls, since mPullCounter is not reset when the thread starts.
        if (rate >= kLowestPullRate || firstReport) {
          endpointWarningSignal(false, rate);
        } else {
          endpointWarningSignal(true, rate);
          ZqPrintWarning(
              "%s: Audio signalpath pull rate is too low, it should be 44100. It is: %f. This will reduce "
              "the samples sent to the soundcard and there will be glitches in sound.",
              kRunSignature, rate);
          if (pullSeconds > kLongestPullSeconds) {
            ZqPrintWarning(
                "%s : Audio signalpath pull rate is too low, pull time is %f seconds, and it should not be above %f "
                "seconds",
                kRunSignature, pullSeconds, kLongestPullSeconds);
          }
        }
        firstReport = false;
      }

      position += pullSize;
      // Each pull is due once the end of its range has been reached on the scaled clock.
      const auto deadlineNs =
          static_cast<int64_t>(static_cast<double>((position + pullSize) * periodNs) * (1.0 / speedup));
      // Positive slack is time left before the next pull, negative slack is how late it is.
      // Lateness within the overflow limit causes no wait, so the following pulls catch up one
      // after another.
      const int64_t slackNs = deadlineNs - ((ZqTimestamp::Now() - origin).GetNanoSeconds() - clockDelayNs);
      const int64_t slackUs = slackNs / 1000;
      if (static_cast<double>(slackUs) > static_cast<double>(kUnderflowUs) / speedup) {
        origin = ZqTimestamp::Now();
        position = 0;
        clockDelayNs = 0;
        ZqPrintWarning("LinuxAudioEngine -> RunTimer underflow, resetting timing %lld (us)",
                       static_cast<long long>(slackUs));
      } else if (slackNs >= 1000) {
        std::unique_lock<std::mutex> lock(mTimerCondition.GetMutex());
        // Checked under the timer's mutex: StopPlaying clears mRunning before it broadcasts under
        // the same mutex, so the stop is either seen here or wakes the wait.
        if (mRunning) {
          mTimerCondition.Wait(slackUs, lock);
        }
      } else if (static_cast<double>(slackUs) < -static_cast<double>(kOverflowUs) / speedup) {
        // The next range starts at the current time, so the samples between the old position and
        // now are skipped rather than pulled late.
        origin = ZqTimestamp::Now();
        position = 0;
        clockDelayNs = 0;
        ZqPrintWarning("LinuxAudioEngine -> RunTimer overflow, dropping some packets and resetting timing %lld (us)",
                       static_cast<long long>(slackUs));
      }
    }
  } catch (const ZqWaitInterruptedException&) {
    // An interrupted wait ends the thread like Stop.
  }
  ZqPrintMessage("%s Processing stopped", kRunSignature);
}

// Fires the trigger for the range, then pulls the sinks and feeds their samples to the framers.
// Returns true if at least one sink delivered a block, even when a later step fails.
bool LinuxAudioEngine::PullAudioData(ZqTimeRange range, StreamGroupSource::EndpointProcessingRate triggerRate) {
  // The sinks are pulled with the same number, which rises by one per call.
  const uint64_t frame = ++mPullCounter;
  bool delivered = false;
  try {
    FireTrigger(triggerRate, range);
    ZqReadWriteLock::AutoReadLock lock(GetGraphLock());
    std::vector<std::shared_ptr<const ZqDataBlock>> outputs;
    ZqTimestamp outputTimestamp;
    const std::vector<std::string> sinks = ListProcessingSinks();
    for (const std::string& name : sinks) {
      const auto pulled = GetProcessingSink(name)->PullSources(frame, false);
      if (pulled.size() != 1 || !pulled.front().second) {
        // Drops the partial frames, so no frame joins samples from before and after the gap.
        ResetFramers();
        continue;
      }
      const auto audio = ProcessingBlock::As<AudioProcessingBlock>(pulled.front().second);
      delivered = true;
      outputTimestamp = audio->GetTimestamp();
      const std::shared_ptr<const ZqDataBlock> data = audio->GetData();
      // Keeps the block alive until the samples have been published below.
      outputs.push_back(data);
      const double rateHz = audio->GetSampleRate();
      // A block without a rate gets a period of 0 and so empty time ranges instead of a division
      // by zero.
      const int64_t periodNs = rateHz > 0.0 ? std::llround(1e9 / rateHz) : 0;
      const auto* samples = static_cast<const float*>(data->Data());
      const size_t count = data->Size() / sizeof(float);
      const size_t channel = name == kLeftSink ? 0 : 1;
      for (size_t k = 0; k < count; k += kFeedChunk) {
        // A block of 300 samples is fed as 128, 128 and 44.
        const size_t m = std::min(kFeedChunk, count - k);
        const ZqTimestamp chunkStart = outputTimestamp + ZqTimeInterval(static_cast<int64_t>(k) * periodNs);
        FeedFramer(channel, samples + k, m,
                   ZqTimeRange(chunkStart, chunkStart + ZqTimeInterval(static_cast<int64_t>(m) * periodNs)));
      }
    }
    if (outputs.size() == 1) {
      EmitMonoOutputSamples(static_cast<const float*>(outputs[0]->Data()),
                            static_cast<long long>(outputs[0]->Size() / sizeof(float)), outputTimestamp);
    } else if (outputs.size() == 2) {
      // The right block may be shorter: only the samples both sides have are published.
      const size_t count = std::min(outputs[0]->Size(), outputs[1]->Size()) / sizeof(float);
      EmitOutputSamples(static_cast<const float*>(outputs[0]->Data()), static_cast<const float*>(outputs[1]->Data()),
                        static_cast<long long>(count), outputTimestamp);
    }
  } catch (const std::exception& error) {
    // An error costs this pull but does not end the processing thread.
    ZqPrintError("%s caught exception: %s",
                 "void LinuxAudioEngine::PullAudioData(ZqTimeRange, const ZqSignal<void (ZqTimeRange)> &)",
                 error.what());
  }
  return delivered;
}

void LinuxAudioEngine::FeedFramer(size_t index, const float* samples, size_t count, ZqTimeRange range) {
  auto& framers = mEndpointRateFramers.empty() ? mDeviceRateFramers : mEndpointRateFramers;
  // After a failed Setup there may be no framers; the samples are then not played, though
  // PullAudioData still publishes them.
  if (index < framers.size()) {
    framers[index]->AddData(samples, count, range);
  }
}

void LinuxAudioEngine::ResetFramers() {
  for (const auto& framer : mEndpointRateFramers) {
    framer->Reset();
  }
  for (const auto& framer : mDeviceRateFramers) {
    framer->Reset();
  }
}

void LinuxAudioEngine::PushEntry(Entry entry) {
  const double speedup = GetSpeedupFactor();
  // The limit shrinks with the speedup: 10 entries at factor 1, 3 at factor 3. Ten entries of 512
  // frames hold about 107 ms at 48000 Hz. Beyond the limit the oldest entries go, which bounds the
  // delay.
  const auto most = static_cast<size_t>(10.0 / (speedup > 0.0 ? speedup : 1.0));
  std::lock_guard<std::mutex> lock(mFifoCondition.GetMutex());
  mOutputFifo.push_back(std::move(entry));
  while (mOutputFifo.size() > most) {
    ZqPrintWarning("LinuxAudioEngine -> Popping block due to overflow on audio fifo %d",
                   static_cast<int>(mOutputFifo.size()));
    mOutputFifo.pop_front();
  }
}

// Returns an empty entry at once when the FIFO is empty: the device's callback gets silence rather
// than waiting for the graph.
std::vector<std::shared_ptr<ZqDataBlock>> LinuxAudioEngine::DequeAudioData() {
  Entry entry;
  std::unique_lock<std::mutex> lock(mFifoCondition.GetMutex());
  if (!mOutputFifo.empty()) {
    entry = std::move(mOutputFifo.front());
    mOutputFifo.pop_front();
  }
  mFifoCondition.Signal(lock);
  return entry;
}

void LinuxAudioEngine::ClearOutputFifo() {
  std::lock_guard<std::mutex> lock(mFifoCondition.GetMutex());
  mOutputFifo.clear();
}

size_t LinuxAudioEngine::GetOutputFifoSize() const {
  std::lock_guard<std::mutex> lock(mFifoCondition.GetMutex());
  return mOutputFifo.size();
}

int32_t LinuxAudioEngine::AudioRendererOutput(uint32_t frames, float* const* buffers, uint32_t channels) {
  const auto expected = static_cast<uint32_t>(mDeviceBufferFrames.load());
  // Returns before taking an entry, so the FIFO keeps its audio and the buffers stay untouched;
  // the nonzero result tells the device that nothing was rendered.
  if (frames != expected) {
    return kWrongFrameCount;
  }
  const Entry entry = DequeAudioData();
  const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
  const size_t written = std::min<size_t>(channels, 2);
  for (size_t i = 0; i < channels; ++i) {
    if (i < written && i < entry.size() && entry[i]->Size() == bytes) {
      std::memcpy(buffers[i], entry[i]->Data(), bytes);
    } else {
      // Silence for an empty FIFO, for channels beyond the stereo pair and for a block that
      // does not fit the buffer; the device never plays what its buffer held before.
      if (i < entry.size() && entry[i]->Size() != bytes) {
        ZqPrintError("LinuxAudioEngine::AudioRendererOutput caught exception: %s",
                     "LinuxAudioEngine::AudioRendererOutput() buffer sizes does not match.");
      }
      std::memset(buffers[i], 0, bytes);
    }
  }
  return 0;
}
