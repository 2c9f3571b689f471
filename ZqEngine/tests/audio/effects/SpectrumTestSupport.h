#pragma once

// Mono float blocks for the spectrum tests and a recorder of an effect's spectra.

#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

constexpr double kRateHz = 48000.0;
constexpr long long kPeriodNs = 20833;  // one sample at 48000 Hz, as the arrays count it
constexpr long long kOriginNs = 1'000'000'000'000;

// A block of samples whose first sample is sample `first` of the stream clock.
inline std::shared_ptr<ProcessingBlock> MonoBlock(const std::vector<float>& samples, long long first,
                                                  int32_t event = StreamEvent::Continuing, double rateHz = kRateHz) {
  auto data = ZqHeapDataBlock::Create(samples.size() * sizeof(float));
  if (!samples.empty()) {
    std::memcpy(data->Data(), samples.data(), samples.size() * sizeof(float));
  }
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(kOriginNs + first * kPeriodNs), StreamEvent{event}, data,
                                                AudioProcessingBlock::kAudioDataTypeFloat, rateHz, 1,
                                                static_cast<long long>(samples.size()));
}

// The time just after sample `index` - 1 of the stream clock.
inline long long SampleTimeNs(long long index) { return kOriginNs + index * kPeriodNs; }

// amplitude * sin(2 pi f t) for samples first .. first + count - 1.
inline std::vector<float> Sine(double amplitude, double frequencyHz, long long first, size_t count) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + static_cast<long long>(i)) / kRateHz;
    samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequencyHz * t));
  }
  return samples;
}

// Records the spectra an effect publishes, and whether two emissions ever overlapped. The
// records live as long as the slot, so a late emission never meets a destroyed recorder.
class SpectrumRecorder {
 public:
  explicit SpectrumRecorder(FFTCalculatorEffect& effect) : mState(std::make_shared<State>()) {
    mConnection = effect.mOutputDataSignal.connect([state = mState](const FFTCalculatorEffect::OutputData& data) {
      std::unique_lock<std::mutex> lock(state->mutex);
      if (++state->active > 1) {
        state->overlapped = true;
      }
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
      state->data.push_back(data);
      --state->active;
      state->changed.notify_all();
    });
  }
  ~SpectrumRecorder() { mConnection.disconnect(); }

  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mState->mutex);
    return mState->changed.wait_for(lock, std::chrono::seconds(20), [&] { return mState->data.size() >= count; });
  }
  std::vector<FFTCalculatorEffect::OutputData> Data() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->data;
  }
  bool Overlapped() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->overlapped;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FFTCalculatorEffect::OutputData> data;
    int active = 0;
    bool overlapped = false;
  };
  std::shared_ptr<State> mState;
  boost::signals2::connection mConnection;
};
