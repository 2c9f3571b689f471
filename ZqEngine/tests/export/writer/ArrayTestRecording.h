#pragma once

// Recordings of the program's int16 kind made for the export tests: one or more demo arrays
// (64 microphones at 44100 Hz) whose samples tell where they are, array a, microphone c and
// frame f holding Value(a, c, f), optionally with stored blocks left out.

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace export_test {

constexpr int64_t kRecordingStartNs = 1'767'225'600'000'000'000;  // 2026-01-01T00:00:00Z

inline int16_t Value(int array, int channel, int64_t frame) {
  return static_cast<int16_t>(array * 10000 + channel * 100 + frame % 97 - 3000);
}

inline ZqKeyValueList ArrayAttributes(int array) {
  return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                        {"ArrayType", ZqValue("VRC-Spiral64")},
                        {"ArraySerial", ZqValue("EXPORT-" + std::to_string(array + 1))},
                        {"ArrayFirmwareVersion", ZqValue(ZqVersion("1.2.0").ToString(ZqVersion::Full))},
                        {"ArraySampleRate", ZqValue(44100.0)}};
}

// `seconds` of `arrays` arrays in one int16 recording at path, with an array group of them when
// `grouped`; the blocks whose numbers are in `missing` are not stored. The demo array's
// description must be in place.
inline std::string WriteArrayRecording(const std::string& path, int arrays, double seconds, bool grouped,
                                       const std::set<int64_t>& missing = {}) {
  const auto configuration = ArrayConfiguration::Create(ArrayAttributes(0));
  const int channels = configuration->GetNumberOfChannels();
  const int samples = configuration->GetSamplesPerChannel();
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (int a = 0; a < arrays; ++a) {
    ZqAffineTransform<float> transform(ZqAffineTransform<float>::Prepend);
    elements.emplace_back(a, "EXPORT-" + std::to_string(a + 1), transform, ArrayDescription::ArrayOutline{});
  }
  const ArrayGroup group("Export", std::move(elements), std::vector<ArrayGroup::SecondaryVideoSource>{});

  StreamsStorageWriterInt16 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(static_cast<uint64_t>(arrays));
  ZqKeyValueList source{{"Type", ZqValue("File")}, {"FileVersion", ZqValue("zqlint16 1.0")}};
  if (grouped) source.Add({"ArrayGroup", ZqValue(group.AsList())});
  writer.SetSourceAttributes(source);
  for (int a = 0; a < arrays; ++a) {
    writer.SetStreamCount(static_cast<uint64_t>(a), 1);
    writer.SetGroupAttributes(static_cast<uint64_t>(a), ArrayAttributes(a));
    writer.SetStreamAttributes(
        StreamIdentifier{static_cast<uint64_t>(a), 0},
        ZqKeyValueList{{"Type", ZqValue("ArrayAudio")},
                       {"ArrayAudioFormat", ZqValue(ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(
                                                BlockSourceFormat::ArrayAudio::PcmSignedInt16))}});
  }
  const auto blocks = static_cast<int64_t>(seconds * 44100.0 / samples);
  for (int64_t b = 0; b < blocks; ++b) {
    const auto time = ZqTimestamp(kRecordingStartNs + b * samples * 1'000'000'000LL / 44100);
    for (int a = 0; a < arrays; ++a) {
      if (missing.count(b) != 0) continue;
      const auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(channels) * samples * sizeof(int16_t));
      auto* values = static_cast<int16_t*>(data->Data());
      for (int f = 0; f < samples; ++f) {
        for (int c = 0; c < channels; ++c) values[f * channels + c] = Value(a, c, b * samples + f);
      }
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{static_cast<uint64_t>(a), 0}, time}, data}));
    }
  }
  writer.Close();
  return path;
}

}  // namespace export_test
