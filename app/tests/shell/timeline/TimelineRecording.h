#pragma once

// A recording made for the timeline's tests: one group "OmniAudio" with one mono "Audio" stream
// at 48 kHz, 480 samples a block (a block every 10 ms), whose samples rise and fall in level;
// the samples are also written raw (int16, little endian) for the tools that check the levels.
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace timeline_test {

constexpr int64_t kRecordingStartNs = 1'700'000'000'000'000'000;
constexpr int kSamplesInBlock = 480;
constexpr int64_t kBlockNs = 10'000'000;

inline std::vector<int16_t> RecordingSamples(int blocks) {
  std::vector<int16_t> samples(static_cast<std::size_t>(blocks) * kSamplesInBlock);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double level = 0.05 + 0.9 * std::fabs(std::sin(t * 0.7));
    samples[i] = static_cast<int16_t>(std::lround(32767.0 * level * std::sin(2 * M_PI * 440 * t)));
  }
  return samples;
}

// Writes `blocks` blocks to the path (and the raw samples beside it, under rawPath).
inline void WriteRecording(const std::string& path, const std::string& rawPath, int blocks) {
  const std::vector<int16_t> samples = RecordingSamples(blocks);
  StreamsStorageWriterInt16 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")},
                                                                    {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                                                    {"SampleRate", ZqValue(48000.0)},
                                                                    {"SamplesInBlock", ZqValue(480.0)},
                                                                    {"ChannelCount", ZqValue(1.0)}});
  for (int b = 0; b < blocks; ++b) {
    const auto* first = samples.data() + static_cast<std::size_t>(b) * kSamplesInBlock;
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kRecordingStartNs + b * kBlockNs)},
        ZqHeapDataBlock::CreateByCopyingData(first, kSamplesInBlock * sizeof(int16_t), std::nullopt)}));
  }
  writer.Close();
  std::ofstream raw(rawPath, std::ios::binary);
  raw.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

}  // namespace timeline_test
