#include <modules/audio/NullAudioOutput.h>

#include <core/audio/effects/WavWriter.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Buffers the stream waits before its first one, as a device's output buffer fills.
constexpr int64_t kStartLatencyBuffers = 4;
// Later than this, the stream starts its timing afresh instead of catching up in a burst.
constexpr int64_t kMaxBehindNs = 70'000'000;

class NullAudioOutputDevice : public AudioOutputDevice {
 public:
  explicit NullAudioOutputDevice(std::optional<std::filesystem::path> wavFile) : mWavFile(std::move(wavFile)) {}

  ~NullAudioOutputDevice() override {
    try {
      Stop();
    } catch (const std::exception& error) {
      ZqPrintError("Null output: %s", error.what());
    }
    if (mWriter) {
      try {
        mWriter->StopWriting(true);
      } catch (const std::exception& error) {
        ZqPrintError("Null output: cannot finish %s: %s", mWriter->GetFilePath().c_str(), error.what());
      }
    }
  }

  std::string GetName() const override { return NullAudioOutputSystem::kDeviceName; }
  int32_t GetChannelCount() const override { return 2; }
  double GetSampleRate() const override { return NullAudioOutputSystem::kSampleRateHz; }
  int32_t SetBufferSize(int32_t frames) override {
    mFrames = frames > 0 ? frames : 512;
    return mFrames;
  }

  void Start(RenderFunction render, std::function<void()> /*stoppedByItself*/) override {
    if (mThread) {
      return;
    }
    if (mWavFile && !mWriter) {
      auto writer = std::make_unique<WavWriter>(mWavFile->string(), NullAudioOutputSystem::kSampleRateHz, 2,
                                                ZqTimeRange(ZqTimestamp::DistantPast(), ZqTimestamp::DistantPast()),
                                                WaveHeader::Float32);
      writer->StartWriting(true);
      mWriter = std::move(writer);
    }
    mRender = std::move(render);
    {
      std::lock_guard<std::mutex> lock(mTimer.GetMutex());
      mRunning = true;
    }
    mTimer.EnableWaiting();
    mThread = std::make_unique<ZqThread>([this] { Run(); }, "Null audio output", ZqThreadPoolType::Processing);
    mThread->Start();
  }

  void Stop() override {
    if (!mThread) {
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mTimer.GetMutex());
      mRunning = false;
      mTimer.BroadcastAndDisableWaiting(lock);
    }
    mThread->Join();
    mThread.reset();
    mRender = nullptr;
  }

 private:
  void Run() {
    ZqThisThread::SetHighPriority();
    const uint32_t frames = static_cast<uint32_t>(mFrames);
    std::vector<float> left(frames), right(frames);
    float* const buffers[2] = {left.data(), right.data()};
    const int64_t periodNs = static_cast<int64_t>(frames) * 1'000'000'000LL / 48000;
    int64_t originNs = ZqMonotonicClock::NowNanoseconds() + kStartLatencyBuffers * periodNs;
    int64_t taken = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mTimer.GetMutex());
        const int64_t waitNs = originNs + taken * periodNs - ZqMonotonicClock::NowNanoseconds();
        if (mRunning && waitNs >= 1000) {
          mTimer.Wait(waitNs / 1000, lock);
        }
        if (!mRunning) {
          break;
        }
      }
      const int64_t lateNs = ZqMonotonicClock::NowNanoseconds() - (originNs + taken * periodNs);
      if (lateNs > kMaxBehindNs) {
        originNs = ZqMonotonicClock::NowNanoseconds();
        taken = 0;
      }
      if (mRender(frames, buffers, 2) == 0 && mWriter) {
        try {
          mWriter->AddStereoData(left.data(), right.data(), static_cast<int>(frames));
        } catch (const std::exception& error) {
          ZqPrintError("Null output: stops writing %s: %s", mWriter->GetFilePath().c_str(), error.what());
          mWriter.reset();
        }
      }
      ++taken;
    }
  }

  const std::optional<std::filesystem::path> mWavFile;
  int32_t mFrames = 512;
  RenderFunction mRender;
  ZqWaitCondition mTimer;
  bool mRunning = false;  // guarded by the timer's mutex
  std::unique_ptr<ZqThread> mThread;
  std::unique_ptr<WavWriter> mWriter;  // used by the stream's thread while it runs
};

}  // namespace

NullAudioOutputSystem::NullAudioOutputSystem(std::optional<std::filesystem::path> wavFile)
    : mDevice(CreateDevice(std::move(wavFile))) {}

NullAudioOutputSystem::~NullAudioOutputSystem() = default;

std::vector<std::shared_ptr<AudioOutputDevice>> NullAudioOutputSystem::ListAvailableOutputs() { return {mDevice}; }

std::shared_ptr<AudioOutputDevice> NullAudioOutputSystem::GetDefaultOutputDevice() { return mDevice; }

std::shared_ptr<AudioOutputDevice> NullAudioOutputSystem::CreateDevice(std::optional<std::filesystem::path> wavFile) {
  return std::make_shared<NullAudioOutputDevice>(std::move(wavFile));
}
