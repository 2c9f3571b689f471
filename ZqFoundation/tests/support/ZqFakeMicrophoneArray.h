#pragma once

#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/description/ZqArraySensorStream.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/memory/ZqDataBlock.h>

#include "support/ZqFakeArrayMemories.h"
#include "support/ZqFakeDebugMicrophoneArray.h"
#include "support/ZqFakeProductionMicrophoneArray.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// An audio stream that publishes queued blocks, one per ReadNextAudioBlock; false once the queue
// is empty. Blocks may be queued from any thread.
class ZqFakeArrayAudioStream : public ZqArrayAudioStream {
 public:
  void Queue(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) {
    std::lock_guard<std::mutex> lock(mMutex);
    mBlocks.emplace_back(timestamp, std::move(block));
  }

  BlockSourceFormat::FormatType GetAudioFormat() const override {
    return BlockSourceFormat::ArrayAudio::PcmSignedInt16;
  }
  double GetSampleRate() const override { return 48000.0; }
  void SetupStream(AudioBlockParameters parameters) override { mParameters = parameters; }
  void TeardownStream() override {}
  bool ReadNextAudioBlock() override {
    std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>> next;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mBlocks.empty()) {
        return false;
      }
      next = std::move(mBlocks.front());
      mBlocks.pop_front();
    }
    PublishAudioBlock(next.first, next.second);
    return true;
  }

  const AudioBlockParameters& Parameters() const { return mParameters; }

 private:
  std::mutex mMutex;
  std::deque<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> mBlocks;
  AudioBlockParameters mParameters;
};

// A sensor stream that publishes queued blocks, one per ReadNextSensorBlock; nothing once the
// queue is empty.
class ZqFakeArraySensorStream : public ZqArraySensorStream {
 public:
  void Queue(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) {
    std::lock_guard<std::mutex> lock(mMutex);
    mBlocks.emplace_back(timestamp, std::move(block));
  }

  void SetupStream() override {}
  void TeardownStream() override {}
  void ReadNextSensorBlock() override {
    std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>> next;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mBlocks.empty()) {
        return;
      }
      next = std::move(mBlocks.front());
      mBlocks.pop_front();
    }
    PublishSensorBlock(next.first, next.second);
  }

 private:
  std::mutex mMutex;
  std::deque<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> mBlocks;
};

// An array with an identifier, an audio and a sensor stream, and a production and a debug view
// over simulated memories (ZqFakeArrayMemories: the five memories of the USB debug array); the
// views are made anew on every request, as the drivers make them, and share the array's
// memories, commands and production state. Everything else keeps the defaults of
// ZqMicrophoneArray. Driver tests derive from it to add what their hardware offers.
class ZqFakeMicrophoneArray : public ZqMicrophoneArray {
 public:
  explicit ZqFakeMicrophoneArray(std::string identifier)
      : mIdentifier(std::move(identifier)),
        mAudio(std::make_shared<ZqFakeArrayAudioStream>()),
        mSensors(std::make_shared<ZqFakeArraySensorStream>()),
        mCommands(ZqFakeDebugMicrophoneArray::BuiltInCommands(mMemories)) {}

  std::string GetArrayIdentifier() const override { return mIdentifier; }
  ArrayRuntimeInformation GetArrayRuntimeInformation() const override { return {mIdentifier}; }
  bool HasArrayAudioStream() const override { return true; }
  std::shared_ptr<ZqArrayAudioStream> CreateArrayAudioStream() override { return mAudio; }
  bool HasArraySensorStream() const override { return true; }
  std::shared_ptr<ZqArraySensorStream> CreateSensorStream() override { return mSensors; }
  std::shared_ptr<ZqProductionMicrophoneArray> GetProductionMicrophoneArray() override {
    return std::make_shared<ZqFakeProductionMicrophoneArray>(mMemories, mProduction);
  }
  std::shared_ptr<ZqDebugMicrophoneArray> GetDebugMicrophoneArray() override {
    return std::make_shared<ZqFakeDebugMicrophoneArray>(mMemories, mCommands);
  }

  // The streams that the Create operations hand out.
  const std::shared_ptr<ZqFakeArrayAudioStream>& AudioStream() const { return mAudio; }
  const std::shared_ptr<ZqFakeArraySensorStream>& SensorStream() const { return mSensors; }
  // What the views work on; change them before or between the views' calls.
  ZqFakeArrayMemories& Memories() { return mMemories; }
  ZqFakeProductionState& Production() { return mProduction; }
  // Adds or replaces a debug command.
  void AddDebugCommand(const std::string& name, ZqFakeDebugCommand command) {
    mCommands.insert_or_assign(name, std::move(command));
  }

 private:
  std::string mIdentifier;
  std::shared_ptr<ZqFakeArrayAudioStream> mAudio;
  std::shared_ptr<ZqFakeArraySensorStream> mSensors;
  ZqFakeArrayMemories mMemories;
  ZqFakeDebugCommands mCommands;
  ZqFakeProductionState mProduction;
};
