#include <modules/audio/LinuxAudioEngine.h>

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitInterruptedException.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cmath>
#include <exception>
#include <stdexcept>

namespace {

// A deadline further ahead than this means the clock went back; one further behind means the
// thread could not keep up. Either way timing starts afresh from now.
constexpr int64_t kMaxAheadNs = 700'000'000;
constexpr int64_t kMaxBehindNs = 70'000'000;

}  // namespace

LinuxAudioEngine::LinuxAudioEngine(double sampleRateHz)
    : AudioEngine(sampleRateHz),
      mThread(std::make_unique<ZqThread>([this] { Run(); }, "Audio processing", ZqThreadPoolType::Processing)) {}

LinuxAudioEngine::~LinuxAudioEngine() { Stop(); }

void LinuxAudioEngine::OnModuleInstall(ZqEngine& /*engine*/) { Start(); }

void LinuxAudioEngine::OnModuleRemove() { Stop(); }

void LinuxAudioEngine::Start() {
  std::lock_guard<std::mutex> lock(mStartStopMutex);
  if (mRunning) {
    return;
  }
  if (!(GetSampleRate() > 0.0)) {
    throw std::runtime_error("Invalid samplerate");
  }
  mRunning = true;
  mTimer.EnableWaiting();
  mThread->Start();
}

void LinuxAudioEngine::Stop() {
  std::lock_guard<std::mutex> lock(mStartStopMutex);
  if (!mRunning) {
    return;
  }
  {
    std::unique_lock<std::mutex> timerLock(mTimer.GetMutex());
    mRunning = false;
    // Every later wait returns at once, so the thread cannot miss this.
    mTimer.BroadcastAndDisableWaiting(timerLock);
  }
  mThread->Join();
}

void LinuxAudioEngine::Run() {
  ZqThisThread::SetHighPriority();
  const double sampleRateHz = GetSampleRate();
  const double samplePeriodNs = 1e9 / sampleRateHz;
  const auto triggerRate = sampleRateHz == 48000.0 ? StreamGroupSource::OmniAudioRate : StreamGroupSource::ArrayRate;
  const auto offsetNs = [samplePeriodNs](int64_t samples) {
    return ZqTimeInterval(std::llround(static_cast<double>(samples) * samplePeriodNs));
  };

  ZqTimestamp origin = ZqTimestamp::Now();
  int64_t position = 0;  // samples since origin
  try {
    while (mRunning) {
      const ZqTimeRange range(origin + offsetNs(position), origin + offsetNs(position + kPullSizeSamples));
      try {
        FireTrigger(triggerRate, range);
      } catch (const std::exception& error) {
        ZqPrintError("%s caught exception: %s", "void LinuxAudioEngine::Run()", error.what());
      }
      position += kPullSizeSamples;

      // The next block is due once its range has passed.
      const int64_t slackNs = (offsetNs(position + kPullSizeSamples) - (ZqTimestamp::Now() - origin)).GetNanoSeconds();
      if (slackNs > kMaxAheadNs) {
        ZqPrintWarning("LinuxAudioEngine -> RunTimer underflow, resetting timing %lld (us)",
                       static_cast<long long>(slackNs / 1000));
        origin = ZqTimestamp::Now();
        position = 0;
      } else if (slackNs >= 1000) {
        std::unique_lock<std::mutex> lock(mTimer.GetMutex());
        if (mRunning) {
          mTimer.Wait(slackNs / 1000, lock);
        }
      } else if (slackNs < -kMaxBehindNs) {
        ZqPrintWarning("LinuxAudioEngine -> RunTimer overflow, dropping some packets and resetting timing %lld (us)",
                       static_cast<long long>(slackNs / 1000));
        origin = ZqTimestamp::Now();
        position = 0;
      }
    }
  } catch (const ZqWaitInterruptedException&) {
    // Interrupted waits end the thread like Stop.
  }
  ZqPrintMessage("%s Processing stopped", "void LinuxAudioEngine::Run()");
}
