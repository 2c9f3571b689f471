#include <core/simulation/testdata/RandomArrayDataGenerator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/math/linear/ZqVector.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqDateTime.h>
#include <zqf/time/ZqTimeInterval.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

namespace {

std::string SixDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// The recording's name lies inside the private folder: it must not lead out of it.
void CheckName(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    std::string shown;
    for (const char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw std::invalid_argument("RandomArrayDataGenerator: invalid recording name \"" + shown + "\"");
  }
}

// A new folder only this process knows the name of, under the system's temporary folder.
std::filesystem::path MakePrivateFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "RandomArrayData-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "RandomArrayDataGenerator: cannot make a folder for the recording");
  }
  return pattern;
}

std::unique_ptr<ZqFilter> MakeButterworthFilter(double cutoffHz, double sampleRateHz, bool highPass) {
  const ZqDsp::ButterworthSection section = ZqDsp::DesignButterworthSection(cutoffHz, sampleRateHz, highPass);
  ZqVector<float> b{float(section.b0), float(section.b1), float(section.b2)};
  ZqVector<float> a{1.0f, float(section.a1), float(section.a2)};
  return ZqFilter::CreateIirFilter(b, a, RandomArrayDataGenerator::kCascadingFactor);
}

// Filtered values may overshoot the int16 range; they are saturated rather than wrapped.
int16_t ToSample(float value) { return int16_t(std::clamp(std::trunc(double(value)), -32768.0, 32767.0)); }

}  // namespace

std::shared_ptr<RandomArrayDataGenerator> RandomArrayDataGenerator::Create(
    std::shared_ptr<const ArrayGroup> group, const std::vector<std::shared_ptr<ArrayInputStreamGroup>>& inputs,
    ZqTimestamp start, ZqTimestamp end, const std::string& name, bool filter, float highpassCutoff,
    float lowpassCutoff) {
  if (inputs.empty()) {
    throw std::runtime_error(
        "static std::shared_ptr<RandomArrayDataGenerator> RandomArrayDataGenerator::Create(std::shared_ptr<const "
        "ArrayGroup>, const std::vector<std::shared_ptr<ArrayInputStreamGroup>> &, ZqTimestamp, ZqTimestamp, const "
        "std::string &, bool, float, float): at least one ArrayConfiguration object needed");
  }
  const std::shared_ptr<ArrayInputStreamGroup>& first = inputs.front();
  ZqKeyValueList attributes = first->GetInputStreamGroupAttributes();
  attributes.AddOrOverwrite(
      ZqKeyValuePair("ArraySerial", ZqValue(group->GetArrayGroupElementWithIndex(0).GetSerialNumber())));
  return std::make_shared<RandomArrayDataGenerator>(group, first->GetArrayConfiguration(), std::move(attributes),
                                                    inputs.size(), start, end, name, filter, highpassCutoff,
                                                    lowpassCutoff);
}

std::shared_ptr<RandomArrayDataGenerator> RandomArrayDataGenerator::CreateTestData(
    std::shared_ptr<const ArrayGroup> group, const std::string& arrayType, ZqVersion firmware, double sampleRate,
    ZqTimestamp start, ZqTimestamp end, const std::string& name, bool filter, float highpassCutoff,
    float lowpassCutoff) {
  auto configuration =
      std::make_shared<const ArrayConfiguration>(arrayType, firmware, sampleRate, "Test array", "Test array", nullptr);
  ZqKeyValueList attributes{
      {"Type", ZqValue("MicrophoneArray")},
      {"ArrayType", ZqValue(arrayType)},
      {"ArraySerial", ZqValue(group->GetArrayGroupElementWithIndex(0).GetSerialNumber())},
      {"ArrayFirmwareVersion", ZqValue(firmware.ToString(ZqVersion::Full))},
      {"ArraySampleRate", ZqValue(sampleRate)},
  };
  return std::make_shared<RandomArrayDataGenerator>(group, std::move(configuration), std::move(attributes),
                                                    group->GetNumberOfArrayGroupElements(), start, end, name, filter,
                                                    highpassCutoff, lowpassCutoff);
}

RandomArrayDataGenerator::RandomArrayDataGenerator(std::shared_ptr<const ArrayGroup> group,
                                                   std::shared_ptr<const ArrayConfiguration> configuration,
                                                   ZqKeyValueList groupAttributes, uint64_t groupCount,
                                                   ZqTimestamp start, ZqTimestamp end, const std::string& name,
                                                   bool filter, float highpassCutoff, float lowpassCutoff) {
  if (!name.empty()) {
    CheckName(name);
  }
  mFolder = MakePrivateFolder();
  try {
    if (name.empty()) {
      mFileName = (mFolder / ("Random_data_" + SixDecimals(highpassCutoff) + "_" + SixDecimals(lowpassCutoff) + "_" +
                              ZqDateTime().ToString() + ".zqlint16"))
                      .string();
    } else {
      mFileName = (mFolder / (name + ".zqlint16")).string();
    }
    if (filter) {
      const double rateHz = configuration->GetArraySampleRate();
      mLowPassFilter = MakeButterworthFilter(lowpassCutoff, rateHz, false);
      mHighPassFilter = MakeButterworthFilter(highpassCutoff, rateHz, true);
    }
    DeleteFile();
    WriteRandomDataFile(group, configuration, groupAttributes, groupCount, start, end);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
    throw;
  }
}

RandomArrayDataGenerator::~RandomArrayDataGenerator() {
  std::error_code ignored;
  std::filesystem::remove_all(mFolder, ignored);
}

std::shared_ptr<PlaybackStreamGroup> RandomArrayDataGenerator::GetRandomDataSource() {
  const MultiplexedInputStreams::PasswordCallback refuse =
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
    throw std::runtime_error("RandomArrayDataGenerator::GetRandomDataSource: Encrypted files not supported");
  };
  return PlaybackStreamGroup::Open(mFileName, refuse, {}, {}, std::nullopt);
}

std::string RandomArrayDataGenerator::GetRandomDataFileName() const { return mFileName; }

void RandomArrayDataGenerator::DeleteFile() {
  const std::filesystem::path path(mFileName);
  // The name was checked when it was formed; this keeps the rule visible where files go.
  if (path.parent_path() != mFolder) {
    throw std::logic_error("RandomArrayDataGenerator::DeleteFile: the recording lies outside its folder");
  }
  const std::filesystem::file_status status = std::filesystem::symlink_status(path);
  if (status.type() == std::filesystem::file_type::not_found) {
    return;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    std::filesystem::remove_all(path);
  } else {
    std::filesystem::remove(path);
  }
}

void RandomArrayDataGenerator::WriteRandomDataFile(const std::shared_ptr<const ArrayGroup>& group,
                                                   const std::shared_ptr<const ArrayConfiguration>& configuration,
                                                   const ZqKeyValueList& groupAttributes, uint64_t groupCount,
                                                   ZqTimestamp start, ZqTimestamp end) {
  const std::shared_ptr<MultiplexedOutputStreams> writer =
      ZqlFileUtils::GetCorrectOutputStreamForVersion(mFileName, FileVersion::Storage_Version_Int16, {});

  writer->SetStreamGroupCount(groupCount);
  for (uint64_t g = 0; g < groupCount; ++g) {
    writer->SetStreamCount(g, 1);
  }
  writer->SetSourceAttributes(ZqKeyValueList{
      {"Type", ZqValue("File")}, {"FileVersion", ZqValue("zqlint16 1.0")}, {"ArrayGroup", ZqValue(group->AsList())}});
  const ZqKeyValueList streamAttributes{
      {"Type", ZqValue("ArrayAudio")},
      {"ArrayAudioFormat", ZqValue(ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(
                               BlockSourceFormat::ArrayAudio::PcmSignedInt16))}};
  for (uint64_t g = 0; g < groupCount; ++g) {
    writer->SetGroupAttributes(g, groupAttributes);
    writer->SetStreamAttributes(StreamIdentifier{g, 0}, streamAttributes);
  }

  const size_t channels = size_t(configuration->GetNumberOfChannels());
  const size_t samplesPerChannel = size_t(configuration->GetSamplesPerChannel());
  const double rateHz = configuration->GetArraySampleRate();
  const double blockSeconds = double(samplesPerChannel) / rateHz;
  const double blocks = std::trunc((end - start).GetSeconds() / blockSeconds);
  // Also no blocks for a configuration without block size or rate (not a number or infinite).
  const size_t blockCount = blocks > 0.0 && std::isfinite(blocks) ? size_t(blocks) : 0;

  std::mt19937 generator(1);
  std::uniform_int_distribution<int32_t> distribution(-32767, 32767);
  ZqVector<float> sequence(int(samplesPerChannel * blockCount));
  for (int i = 0; i < int(samplesPerChannel * blockCount); ++i) {
    sequence[i] = float(distribution(generator));
  }
  if (mLowPassFilter && mHighPassFilter) {
    mLowPassFilter->ApplyFilterInplace(sequence);
    mHighPassFilter->ApplyFilterInplace(sequence);
  }

  std::vector<std::shared_ptr<ZqHeapDataBlock>> data;
  for (uint64_t g = 0; g < groupCount; ++g) {
    data.push_back(ZqHeapDataBlock::Create(channels * samplesPerChannel * sizeof(int16_t)));
  }
  for (size_t k = 0; k < blockCount; ++k) {
    for (const std::shared_ptr<ZqHeapDataBlock>& block : data) {
      auto* samples = reinterpret_cast<int16_t*>(block->Data());
      for (size_t s = 0; s < samplesPerChannel; ++s) {
        std::fill_n(samples + s * channels, channels, ToSample(sequence[int(k * samplesPerChannel + s)]));
      }
    }
    const ZqTimestamp timestamp = start + ZqTimeInterval::Seconds(double(k) * blockSeconds);
    for (uint64_t g = 0; g < groupCount; ++g) {
      writer->AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{g, 0}, timestamp}, data[g]}));
    }
  }
  writer->Close();
}
