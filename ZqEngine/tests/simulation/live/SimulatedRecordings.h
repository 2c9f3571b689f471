#pragma once

#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Short int16 recordings for the simulated-array tests: each group is an omnidirectional
// recorder ("OmniAudio", serial "rec-<group>") with one mono "Audio" stream of 10 ms blocks at
// 44100 Hz; each block holds its index in the recording as every sample.
namespace SimulatedRecordings {

inline constexpr long long kMs = 1'000'000;
inline constexpr long long kBlockMs = 10;
// The recordings start at 1000 s.
inline constexpr long long kStartNs = 1'000'000 * kMs;

inline ZqKeyValueList AudioStreamAttributes() {
  return ZqKeyValueList{{"Type", "Audio"},
                        {"AudioFormat", "InterleavedPcm16LE"},
                        {"SampleRate", 44100.0},
                        {"SamplesInBlock", 441.0},
                        {"ChannelCount", 1.0}};
}

// Writes blocks 0 .. blockCount-1 of every group to a new folder "<name>.zqlint16" and returns
// its path. Streams listed in `unreadableStreams` (by index, every group) get a stream type no
// receiver takes.
inline std::filesystem::path Write(const std::filesystem::path& folder, const std::string& name, uint64_t groups,
                                   int blockCount, std::vector<uint64_t> unreadableStreams = {}) {
  const std::filesystem::path path = folder / (name + ".zqlint16");
  const uint64_t streams = 1 + unreadableStreams.size();
  StreamsStorageWriterInt16 writer;
  writer.Open(path.string());
  writer.SetStreamGroupCount(groups);
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", "File"}});
  for (uint64_t group = 0; group < groups; ++group) {
    writer.SetStreamCount(group, streams);
    writer.SetGroupAttributes(group,
                              ZqKeyValueList{{"Type", "OmniAudio"}, {"SerialNumber", "rec-" + std::to_string(group)}});
    for (uint64_t stream = 0; stream < streams; ++stream) {
      const bool unreadable = stream != 0;
      writer.SetStreamAttributes(StreamIdentifier{group, stream},
                                 unreadable ? ZqKeyValueList{{"Type", "Thermometer"}} : AudioStreamAttributes());
    }
  }
  for (int index = 0; index < blockCount; ++index) {
    for (uint64_t group = 0; group < groups; ++group) {
      for (uint64_t stream = 0; stream < streams; ++stream) {
        std::vector<int16_t> samples(441, static_cast<int16_t>(index));
        auto data = std::make_shared<ZqHeapDataBlock>(samples.size() * sizeof(int16_t), std::nullopt);
        std::memcpy(data->Data(), samples.data(), data->Size());
        auto block = std::make_shared<MultiplexedStreamBlock>();
        block->blockIdentifier =
            BlockIdentifier{StreamIdentifier{group, stream}, ZqTimestamp(kStartNs + index * kBlockMs * kMs)};
        block->data = std::move(data);
        writer.AppendBlock(block);
      }
    }
  }
  writer.Close();
  return path;
}

}  // namespace SimulatedRecordings
