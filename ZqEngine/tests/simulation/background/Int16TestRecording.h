#pragma once

#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Int16 recordings of array audio for tests, written with the recording writer.
namespace Int16TestRecording {

// The sample of channel `channel` at frame `frame` (counted from the recording's start).
inline int16_t Sample(int64_t frame, int channel) { return int16_t((frame * 7 + channel * 1000) % 30000); }

// The timestamp of block `block` of a recording written by Write.
inline ZqTimestamp BlockTimestamp(ZqTimestamp start, const ArrayConfiguration& configuration, int64_t block) {
  return start + ZqTimeInterval::Seconds(double(block) * configuration.GetSamplesPerChannel() /
                                         configuration.GetArraySampleRate());
}

// Writes `seconds` of the configuration's array audio to a new recording at `path` (a folder whose
// name ends in ".zqlint16"): one stream group with the given attributes holding one stream
// "ArrayAudio" in "Int16Interleaved"; whole blocks of the configuration's samples per channel,
// block k stamped BlockTimestamp(start, configuration, k) and holding the samples Sample(frame,
// channel) interleaved by frame.
inline void Write(const std::string& path, const ZqKeyValueList& groupAttributes,
                  const ArrayConfiguration& configuration, double seconds, ZqTimestamp start = ZqTimestamp(1000.0)) {
  const std::shared_ptr<MultiplexedOutputStreams> writer =
      ZqlFileUtils::GetCorrectOutputStreamForVersion(path, FileVersion::Storage_Version_Int16, {});
  writer->SetStreamGroupCount(1);
  writer->SetStreamCount(0, 1);
  writer->SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}, {"FileVersion", ZqValue("zqlint16 1.0")}});
  writer->SetGroupAttributes(0, groupAttributes);
  writer->SetStreamAttributes(
      StreamIdentifier{0, 0},
      ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  const int channels = configuration.GetNumberOfChannels();
  const int64_t frames = configuration.GetSamplesPerChannel();
  const auto blocks = int64_t(seconds * configuration.GetArraySampleRate() / double(frames));
  const std::shared_ptr<ZqHeapDataBlock> data = ZqHeapDataBlock::Create(uint64_t(channels * frames) * 2);
  for (int64_t k = 0; k < blocks; ++k) {
    auto* samples = static_cast<int16_t*>(data->Data());
    for (int64_t s = 0; s < frames; ++s) {
      for (int c = 0; c < channels; ++c) samples[s * channels + c] = Sample(k * frames + s, c);
    }
    writer->AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, BlockTimestamp(start, configuration, k)}, data}));
  }
  writer->Close();
}

}  // namespace Int16TestRecording
