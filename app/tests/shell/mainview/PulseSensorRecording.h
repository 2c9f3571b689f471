/*
 * Supplies in-memory recordings whose sensor readings are computed when a selection is asked for
 * rather than stored beforehand. PulseRecording puts a PulseStream into an ArrayGroup, and its
 * NewSelection packs the running pulse counts of the requested instants into blocks. The stream's
 * attributes carry the pulses per round that belong to those counts, so the two have to be changed
 * together. Stream and blocks share one SensorDescription, which is created before the group is
 * added. AudioRecording covers the same three seconds with an audio stream alone.
 */
#pragma once

// A recording in memory with two pulse inputs, for the sensor panel's tests: 3 s of packed
// readings every 10 ms of an array whose input 1 turns at 600 rev/min and whose input 2 reads
// 50 Km/h, and a recording of the same length without a sensor stream.
#include "stream/block/SeekableTestFakes.h"

#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace pulse_test {

// Nanoseconds in a signed 64-bit value: 1.7e18 lies well below the limit of about 9.2e18, so
// adding the recording's three seconds cannot overflow.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;

// Input 1 counts 1000 pulses a second at 100 pulses per round (600 rev/min); input 2 counts 50
// a second at 600 Hz per unit (50 Km/h).
class PulseStream : public FakeBlockSource {
 public:
  explicit PulseStream(std::shared_ptr<const SensorDescription> description)
      : FakeBlockSource(
            StreamIdentifier{0, 0}, "ArraySensor",
            ZqKeyValueList{
                {"SensorKeys", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{{"SensorId", 1},
                                                                          {"SensorType", "SensorTypeRpm"},
                                                                          {"SensorPulsesPerRound", 100.0},
                                                                          {"SensorPulsesAverageTime", 0.5}}),
                                                   ZqValue(ZqKeyValueList{{"SensorId", 2},
                                                                          {"SensorType", "SensorTypeKmh"},
                                                                          {"SensorPulsesPerRound", 600.0},
                                                                          {"SensorPulsesAverageTime", 0.5}})})}}),
        mDescription(std::move(description)) {}
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override { return mDescription; }

 private:
  std::shared_ptr<const SensorDescription> mDescription;
};

class ArrayGroup : public InputStreamGroup {
 public:
  explicit ArrayGroup(std::vector<std::shared_ptr<BlockInputStream>> streams) : mStreams(std::move(streams)) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")}, {"ArraySerial", ZqValue("A-1")}};
  }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return mStreams; }

 private:
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
};

// Appends the low byte first and drops what lies above the given size: value 258 with size 2 gives
// the bytes 2 and 1. The size must not exceed 8, because a shift by 64 bits is undefined.
inline void PutLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int size) {
  for (int b = 0; b < size; ++b) bytes.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

// A 3 s recording with a packed reading of both inputs every 10 ms.
class PulseRecording : public FakeSeekableSource {
 public:
  PulseRecording()
      : FakeSeekableSource(ZqTimestamp(kStartNs), ZqTimestamp(kStartNs) + 3.0),
        description(std::make_shared<const SensorDescription>(ArrayDescription())) {
    // This runs in the body, after the member description has been initialised, since the stream
    // takes its pointer from there.
    AddGroup(std::make_shared<ArrayGroup>(
        std::vector<std::shared_ptr<BlockInputStream>>{std::make_shared<PulseStream>(description)}));
  }
  // The range includes its start and excludes its end, so a selection of the whole recording has
  // 300 blocks, at 0 to 2990 ms. The set of streams must not be empty: its first identifier is put
  // on every block.
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    std::vector<StreamDataBlockPtr> blocks;
    // Counting starts at the recording's start whatever the selection's start is, so a count
    // depends on the instant alone. A selection from 1 s begins with i = 100 and a count of 1000
    // for input 1.
    for (int64_t i = 0;; ++i) {
      const ZqTimestamp time(kStartNs + i * 10'000'000);
      if (!(time < to)) break;
      if (time < from) continue;
      std::vector<uint8_t> bytes;
      // A reading has 14 bytes: a leading two-byte 2, then for inputs 1 and 2 a two-byte number
      // and a four-byte running count.
      PutLittleEndian(bytes, 2, 2);
      PutLittleEndian(bytes, 1, 2);
      PutLittleEndian(bytes, static_cast<uint64_t>(i * 10), 4);
      PutLittleEndian(bytes, 2, 2);
      PutLittleEndian(bytes, static_cast<uint64_t>(i * 5), 4);
      auto stored = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{*streams.begin(), time}, ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size())});
      blocks.push_back(StreamDataBlock::Create("ArraySensor", std::move(stored), StreamEvent{0}, nullptr, nullptr,
                                               description, nullptr, false, time, nullptr));
    }
    return std::make_shared<FakeMemorySelection>(std::move(blocks));
  }
  std::shared_ptr<const SensorDescription> description;
};

// A recording of audio only: no sensor stream.
class AudioRecording : public FakeSeekableSource {
 public:
  AudioRecording() : FakeSeekableSource(ZqTimestamp(kStartNs), ZqTimestamp(kStartNs) + 3.0) {
    AddGroup(std::make_shared<ArrayGroup>(std::vector<std::shared_ptr<BlockInputStream>>{
        std::make_shared<FakeBlockSource>(StreamIdentifier{0, 1}, "ArrayAudio", ZqKeyValueList())}));
  }
};

}  // namespace pulse_test
