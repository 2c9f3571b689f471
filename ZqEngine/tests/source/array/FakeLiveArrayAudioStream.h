#pragma once

// An array audio stream that behaves like a driver's: a read waits (a bounded time) for a queued
// block or for the teardown, and publishes the block on the reading thread.

#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class FakeLiveArrayAudioStream : public ZqArrayAudioStream {
 public:
  explicit FakeLiveArrayAudioStream(
      BlockSourceFormat::FormatType format = BlockSourceFormat::ArrayAudio::PcmSignedInt16,
      double sampleRateHz = 44100.0)
      : mFormat(std::move(format)), mSampleRateHz(sampleRateHz) {}

  void Queue(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mBlocks.emplace_back(timestamp, std::move(block));
    }
    mChanged.notify_all();
  }

  // Every later read calls failure (which throws) instead of reading.
  void FailReadsWith(std::function<void()> failure) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFailure = std::move(failure);
  }
  // A read waiting when the stream is torn down throws, as a cancelled socket read does.
  void ThrowWhenTornDown() {
    std::lock_guard<std::mutex> lock(mMutex);
    mThrowWhenTornDown = true;
  }
  void FailSetupWith(std::string message) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSetupFailure = std::move(message);
  }

  BlockSourceFormat::FormatType GetAudioFormat() const override { return mFormat; }
  double GetSampleRate() const override { return mSampleRateHz; }

  void SetupStream(AudioBlockParameters parameters) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSetupFailure.empty()) {
      throw std::runtime_error(mSetupFailure);
    }
    mParameters = parameters;
    mSetUp = true;
    ++mSetups;
  }

  void TeardownStream() override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSetUp = false;
      ++mTeardowns;
    }
    mChanged.notify_all();
  }

  bool ReadNextAudioBlock() override {
    std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>> next;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      ++mReads;
      mChanged.notify_all();
      if (mFailure) {
        std::function<void()> failure = mFailure;
        lock.unlock();
        failure();
        return false;
      }
      // Drivers bound their wait; the guard here only keeps a broken test from spinning.
      mChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return !mSetUp || !mBlocks.empty(); });
      if (!mSetUp) {
        if (mThrowWhenTornDown) {
          throw std::runtime_error("read cancelled");
        }
        return false;
      }
      if (mBlocks.empty()) {
        return false;
      }
      next = std::move(mBlocks.front());
      mBlocks.pop_front();
    }
    PublishAudioBlock(next.first, next.second);
    return true;
  }

  AudioBlockParameters Parameters() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mParameters;
  }
  int Reads() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReads;
  }
  int Setups() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSetups;
  }
  int Teardowns() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTeardowns;
  }
  bool QueueEmpty() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks.empty();
  }

 private:
  const BlockSourceFormat::FormatType mFormat;
  const double mSampleRateHz;

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> mBlocks;
  std::function<void()> mFailure;
  std::string mSetupFailure;
  bool mThrowWhenTornDown = false;
  bool mSetUp = false;
  AudioBlockParameters mParameters;
  int mReads = 0;
  int mSetups = 0;
  int mTeardowns = 0;
};

// One interleaved block of frames × channels samples; sample (frame f, channel c) holds
// first + f * channels + c, so blocks and channels can be told apart.
inline std::shared_ptr<ZqDataBlock> MakeInterleavedBlock(int frames, int channels, int16_t first) {
  std::vector<int16_t> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(first + static_cast<int16_t>(i));
  }
  return ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
}
