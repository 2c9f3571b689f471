#pragma once

// Sources and output devices for tests of the audio engine: a node whose two sources play a sine
// in blocks, and an output system of one device that can fail, report no rate or stop by itself.

#include <modules/audio/AudioOutputDevice.h>

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Sources "left" and "right" that deliver, per frame, the next blockSamples samples of a sine
// (the same block to both), stamped on a running sample clock. The first block may take
// firstBlockDelay to make, as a graph setting itself up on its first data does.
class SineSourceNode : public ZqProcessingNode {
 public:
  SineSourceNode(double frequencyHz, double sampleRateHz, size_t blockSamples)
      : ZqProcessingNode("Sine",
                         {{"left", [this](unsigned long long frame) { return Block(frame); }},
                          {"right", [this](unsigned long long frame) { return Block(frame); }}},
                         {}),
        mFrequencyHz(frequencyHz),
        mSampleRateHz(sampleRateHz),
        mBlockSamples(blockSamples) {}

  std::shared_ptr<const ProcessingBlock> Block(unsigned long long frame) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (frame != mFrame || !mBlock) {
      if (!mBlock) {
        std::this_thread::sleep_for(firstBlockDelay);
      }
      mFrame = frame;
      auto data = ZqHeapDataBlock::Create(mBlockSamples * sizeof(float));
      auto* samples = static_cast<float*>(data->Data());
      for (size_t i = 0; i < mBlockSamples; ++i, ++mPosition) {
        samples[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979323846 * mFrequencyHz *
                                                       static_cast<double>(mPosition) / mSampleRateHz));
      }
      const auto stamp = static_cast<long long>(static_cast<double>(mPosition - mBlockSamples) * 1e9 / mSampleRateHz);
      mBlock = std::make_shared<AudioProcessingBlock>(ZqTimestamp(stamp), StreamEvent{}, data,
                                                      AudioProcessingBlock::kAudioDataTypeFloat, mSampleRateHz, 1,
                                                      static_cast<long long>(mBlockSamples));
    }
    return mBlock;
  }

  std::chrono::milliseconds firstBlockDelay{0};

 private:
  std::mutex mMutex;
  const double mFrequencyHz;
  const double mSampleRateHz;
  const size_t mBlockSamples;
  unsigned long long mFrame = 0;
  uint64_t mPosition = 0;
  std::shared_ptr<const ProcessingBlock> mBlock;
};

// A device that takes nothing by itself: a test renders through it, or lets it fail.
class FakeOutputDevice : public AudioOutputDevice {
 public:
  std::string name = "Fake device";
  double sampleRateHz = 48000.0;
  int32_t acceptedFrames = 512;
  bool failStart = false;

  std::string GetName() const override { return name; }
  int32_t GetChannelCount() const override { return 2; }
  double GetSampleRate() const override { return sampleRateHz; }
  int32_t SetBufferSize(int32_t) override { return acceptedFrames; }
  void Start(RenderFunction render, std::function<void()> stoppedByItself) override {
    if (failStart) {
      throw std::runtime_error("the fake device refuses to start");
    }
    std::lock_guard<std::mutex> lock(mutex);
    mRender = std::move(render);
    mStoppedByItself = std::move(stoppedByItself);
    ++starts;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mutex);
    mRender = nullptr;
    ++stops;
  }
  // Calls the engine's render function as the device's I/O thread would; -1 when not started.
  int32_t Render(uint32_t frames, float* const* buffers, uint32_t channels) {
    std::lock_guard<std::mutex> lock(mutex);
    return mRender ? mRender(frames, buffers, channels) : -1;
  }
  void StopByItself() {
    std::function<void()> stopped;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopped = mStoppedByItself;
    }
    stopped();
  }

  std::mutex mutex;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

 private:
  RenderFunction mRender;
  std::function<void()> mStoppedByItself;
};

class FakeOutputSystem : public AudioOutputSystem {
 public:
  std::shared_ptr<FakeOutputDevice> device = std::make_shared<FakeOutputDevice>();
  std::vector<std::shared_ptr<AudioOutputDevice>> ListAvailableOutputs() override { return {device}; }
  std::shared_ptr<AudioOutputDevice> GetDefaultOutputDevice() override { return device; }
};
