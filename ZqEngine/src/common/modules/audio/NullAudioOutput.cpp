/*
 * Provides an output device that needs no sound hardware: a thread asks the render function for
 * one stereo buffer per buffer period at 48000 Hz, and the samples are discarded or appended to a
 * WAV file. Start opens the file and launches the thread, Stop joins it, and the sizes in the
 * file's header are filled in when the device is destroyed. The timer's mutex guards the running
 * flag, while Start and Stop touch the render function and the writer only when no thread is
 * running.
 */
#include <modules/audio/NullAudioOutput.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Buffers the stream waits before its first one, as a device's output buffer fills.
constexpr int64_t kStartLatencyBuffers = 4;
// Later than this, the stream starts its timing afresh instead of catching up in a burst.
constexpr int64_t kMaxBehindNs = 70'000'000;

// A stereo WAV file of 32-bit float samples at 48000 Hz, written as a float WAV is read: an
// 18-byte "fmt " chunk ending in its empty extension and a "fact" chunk with the frame count
// before the "data" chunk. The sizes are written when the file is finished.
class FloatWavFile {
 public:
  explicit FloatWavFile(const std::filesystem::path& path) : mPath(path.string()) {
    mFile = std::fopen(mPath.c_str(), "wbe");
    if (mFile == nullptr) throw std::runtime_error("cannot create " + mPath + ": " + std::strerror(errno));
    // Reserves the header's space with zero sizes, so the samples begin at their final offset.
    WriteHeader(0);
  }
  ~FloatWavFile() {
    if (mFile != nullptr) std::fclose(mFile);
  }
  FloatWavFile(const FloatWavFile&) = delete;
  FloatWavFile& operator=(const FloatWavFile&) = delete;

  const std::string& Path() const { return mPath; }

  void Add(const float* left, const float* right, uint32_t frames) {
    mInterleaved.resize(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      mInterleaved[2 * i] = left[i];
      mInterleaved[2 * i + 1] = right[i];
    }
    // The sizes are 32-bit fields, which limits the file to 536870904 frames, a little over three
    // hours at 48000 Hz.
    if (mFrames + frames > kMaximumFrames) throw std::runtime_error("the file reached the WAV format's 4 GiB");
    if (std::fwrite(mInterleaved.data(), sizeof(float), mInterleaved.size(), mFile) != mInterleaved.size() ||
        std::fflush(mFile) != 0) {
      throw std::runtime_error(std::strerror(errno));
    }
    mFrames += frames;
  }

  void Finish() {
    // WriteHeader writes at the current position, which after Add is the end of the file.
    if (std::fseek(mFile, 0, SEEK_SET) != 0) throw std::runtime_error(std::strerror(errno));
    WriteHeader(static_cast<uint32_t>(mFrames));
    const int closed = std::fclose(mFile);
    // The handle is invalid after fclose even if that failed, so it is cleared before the check
    // and the destructor does not close it again.
    mFile = nullptr;
    if (closed != 0) throw std::runtime_error(std::strerror(errno));
  }

 private:
  // The RIFF header, then the "fmt ", "fact" and "data" chunks, the last without its samples: 58
  // bytes.
  static constexpr uint32_t kHeaderBytes = 12 + 26 + 12 + 8;
  static constexpr uint64_t kMaximumFrames = (0xFFFFFFFFull - kHeaderBytes) / 8;

  void WriteHeader(uint32_t frames) {
    uint8_t header[kHeaderBytes] = {};
    size_t at = 0;
    const auto text = [&](const char* four) {
      std::memcpy(header + at, four, 4);
      at += 4;
    };
    const auto put = [&](uint64_t value, int bytes) {
      // Lowest byte first, as WAV requires: 48000 is 0xBB80 and is stored as 80 BB 00 00.
      for (int i = 0; i < bytes; ++i) header[at++] = static_cast<uint8_t>(value >> (8 * i));
    };
    const uint32_t dataBytes = frames * 8;
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 512 frames give 50 + 4096 = 4146.
    put(kHeaderBytes - 8 + uint64_t(dataBytes), 4);
    text("WAVE");
    text("fmt ");
    put(18, 4);
    put(3, 2);  // IEEE float
    put(2, 2);
    put(48000, 4);
    put(48000 * 8, 4);
    put(8, 2);
    put(32, 2);
    put(0, 2);  // no extension bytes follow
    text("fact");
    put(4, 4);
    put(frames, 4);
    text("data");
    put(dataBytes, 4);
    if (std::fwrite(header, 1, sizeof header, mFile) != sizeof header || std::fflush(mFile) != 0) {
      throw std::runtime_error(std::strerror(errno));
    }
    // Back to the end, so that the next Add appends after the header.
    if (std::fseek(mFile, 0, SEEK_END) != 0) throw std::runtime_error(std::strerror(errno));
  }

  std::string mPath;
  std::FILE* mFile = nullptr;
  uint64_t mFrames = 0;
  std::vector<float> mInterleaved;
};

class NullAudioOutputDevice : public AudioOutputDevice {
 public:
  explicit NullAudioOutputDevice(std::optional<std::filesystem::path> wavFile) : mWavFile(std::move(wavFile)) {}

  ~NullAudioOutputDevice() override {
    try {
      // The thread has to end first, because it uses the writer that is finished below.
      Stop();
    } catch (const std::exception& error) {
      ZqPrintError("Null output: %s", error.what());
    }
    if (mWriter) {
      try {
        mWriter->Finish();
      } catch (const std::exception& error) {
        ZqPrintError("Null output: cannot finish %s: %s", mWriter->Path().c_str(), error.what());
      }
    }
  }

  std::string GetName() const override { return NullAudioOutputSystem::kDeviceName; }
  int32_t GetChannelCount() const override { return 2; }
  double GetSampleRate() const override { return NullAudioOutputSystem::kSampleRateHz; }
  int32_t SetBufferSize(int32_t frames) override {
    // Run reads the size once when it begins, so a change applies from the next Start.
    mFrames = frames > 0 ? frames : 512;
    return mFrames;
  }

  void Start(RenderFunction render, std::function<void()> /*stoppedByItself*/) override {
    if (mThread) {
      return;
    }
    // The writer outlives Stop, so a restart continues the same file. If the file cannot be
    // created, this throws before the thread exists.
    if (mWavFile && !mWriter) {
      mWriter = std::make_unique<FloatWavFile>(*mWavFile);
      ZqPrintMessage("Null output: writes what it plays to %s", mWriter->Path().c_str());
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
    // Released only after the join, since the thread calls it without a lock.
    mRender = nullptr;
  }

 private:
  void Run() {
    ZqThisThread::SetHighPriority();
    const uint32_t frames = static_cast<uint32_t>(mFrames);
    std::vector<float> left(frames), right(frames);
    float* const buffers[2] = {left.data(), right.data()};
    // 512 frames give 10666666 ns, so the first buffer is due about 42.7 ms after the start.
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
      // At 30 ms late the next two buffers follow without a wait and the schedule is met again;
      // beyond 70 ms the missed time is given up.
      const int64_t lateNs = ZqMonotonicClock::NowNanoseconds() - (originNs + taken * periodNs);
      if (lateNs > kMaxBehindNs) {
        originNs = ZqMonotonicClock::NowNanoseconds();
        taken = 0;
      }
      // Rendered outside the lock, so Stop need not wait for it. A nonzero result means the
      // buffers were not filled, and nothing is written.
      if (mRender(frames, buffers, 2) == 0 && mWriter) {
        try {
          mWriter->Add(left.data(), right.data(), frames);
        } catch (const std::exception& error) {
          ZqPrintError("Null output: stops writing %s: %s", mWriter->Path().c_str(), error.what());
          // The stream keeps its pace without the file.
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
  std::unique_ptr<FloatWavFile> mWriter;  // used by the stream's thread while it runs
};

}  // namespace

NullAudioOutputSystem::NullAudioOutputSystem(std::optional<std::filesystem::path> wavFile)
    : mDevice(CreateDevice(std::move(wavFile))) {}

NullAudioOutputSystem::~NullAudioOutputSystem() = default;

std::vector<std::shared_ptr<AudioOutputDevice>> NullAudioOutputSystem::ListAvailableOutputs() { return {mDevice}; }

std::shared_ptr<AudioOutputDevice> NullAudioOutputSystem::GetDefaultOutputDevice() { return mDevice; }

// Lets callers have a device without a system, as LinuxAudioEngine does for its fallback.
std::shared_ptr<AudioOutputDevice> NullAudioOutputSystem::CreateDevice(std::optional<std::filesystem::path> wavFile) {
  return std::make_shared<NullAudioOutputDevice>(std::move(wavFile));
}
