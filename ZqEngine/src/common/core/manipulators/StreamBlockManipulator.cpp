#include <core/manipulators/StreamBlockManipulator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <vector>

namespace ZqDsp {

namespace {

bool HasStringValue(const ZqKeyValueList& attributes, std::string_view key, const std::string& value) {
  if (!attributes.HasKey(key)) return false;
  const ZqValue& held = attributes.Get(key);
  return held.GetValueType() == ZqValue::ZqValueType::String && held.GetString() == value;
}

}  // namespace

StreamBlockManipulator::~StreamBlockManipulator() = default;

void StreamBlockManipulator::Register(ZqlFileUtils::StreamDataManipulator& target) {
  target.streamHooks.push_back([this](size_t group, size_t stream, std::optional<ZqKeyValueList> attributes,
                                      const BlockSourceFormat::FormatType&) -> std::optional<ZqKeyValueList> {
    if (!attributes) return std::nullopt;
    if (attributes->HasKey("Type")) {
      const std::string type = SelectedStreamType();
      if (type.empty() || attributes->Get("Type") == ZqValue(type)) mSelectedStreams.insert({group, stream});
    }
    return attributes;
  });
  RegisterInternal(target);
  if (mChangeDescription.empty()) return;
  target.sourceHooks.push_back([this](ZqKeyValueList attributes) {
    ZqValueList changes;
    if (attributes.HasKey("ChangesVsOriginal")) changes = attributes.Get("ChangesVsOriginal").GetValueList();
    changes.Add(ZqValue(ZqlFileUtils::ChangeNote(mChangeDescription)));
    attributes.AddOrOverwrite({"ChangesVsOriginal", ZqValue(changes)});
    return attributes;
  });
}

bool StreamBlockManipulator::IsSelectedStream(const StreamIdentifier& id) const {
  return mSelectedStreams.count(id) != 0;
}

std::string StreamBlockManipulator::SelectedStreamType() const { return {}; }

namespace StreamBlockManipulators {

ArrayStreamDataManipulator::ArrayStreamDataManipulator(std::string selectedStream)
    : mSelectedStream(std::move(selectedStream)) {}

ArrayStreamDataManipulator::~ArrayStreamDataManipulator() = default;

std::string ArrayStreamDataManipulator::SelectedStreamType() const {
  if (mSelectedStream == "audio") return "ArrayAudio";
  if (mSelectedStream == "video") return "VideoStream";
  if (mSelectedStream == "sensor") return "ArraySensor";
  if (mSelectedStream == "gps") return "GeoPosition";
  throw std::invalid_argument("Unknown stream type" + mSelectedStream);
}

void ArrayStreamDataManipulator::RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) {
  target.blockHooks.push_back(
      [this](std::shared_ptr<const MultiplexedStreamBlock> block) -> std::shared_ptr<const MultiplexedStreamBlock> {
        if (!block || !IsSelectedStream(block->blockIdentifier.streamIdentifier)) return block;
        return ManipulateStreamData(std::move(block));
      });
}

ArrayAudioDataManipulator::ArrayAudioDataManipulator(BlockSourceFormat::FormatType workingFormat)
    : mWorkingFormat(std::move(workingFormat)) {}

ArrayAudioDataManipulator::~ArrayAudioDataManipulator() = default;

std::string ArrayAudioDataManipulator::SelectedStreamType() const { return "ArrayAudio"; }

ZqKeyValueList ArrayAudioDataManipulator::ManipulateSourceAttr(ZqKeyValueList attributes) { return attributes; }

std::optional<ZqKeyValueList> ArrayAudioDataManipulator::ManipulateGroupAttr(uint64_t,
                                                                             std::optional<ZqKeyValueList> attributes) {
  return attributes;
}

std::optional<ZqKeyValueList> ArrayAudioDataManipulator::ManipulateStreamAttr(uint64_t, uint64_t,
                                                                              std::optional<ZqKeyValueList> attributes,
                                                                              const BlockSourceFormat::FormatType&) {
  return attributes;
}

void ArrayAudioDataManipulator::RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) {
  target.sourceHooks.push_back([this](ZqKeyValueList attributes) { return SourceHook(std::move(attributes)); });
  target.groupHooks.push_back([this](size_t group, std::optional<ZqKeyValueList> attributes) {
    return GroupHook(group, std::move(attributes));
  });
  target.streamHooks.push_back([this](size_t group, size_t stream, std::optional<ZqKeyValueList> attributes,
                                      const BlockSourceFormat::FormatType& format) {
    return StreamHook(group, stream, std::move(attributes), format);
  });
  target.blockHooks.push_back(
      [this](std::shared_ptr<const MultiplexedStreamBlock> block) { return BlockHook(std::move(block)); });
}

ZqKeyValueList ArrayAudioDataManipulator::SourceHook(ZqKeyValueList attributes) {
  if (attributes.HasKey("UserSetEnvironment")) {
    const ZqKeyValueList& environment = attributes.Get("UserSetEnvironment").GetKeyValueList();
    mTemperature = environment.GetDefault("OutsideTemperatureDuringRecording", ZqValue(20.0)).ConvertToDouble();
  } else if (mSoundSpeed == 0) {
    // Without the recording's environment the standard air of 20 degrees is assumed.
    mTemperature = 20.0;
    ZqPrintMessage("Stream manipulator: the recording states no environment, using %.1f degrees Celsius", mTemperature);
  }
  mSoundSpeed = 0.6 * mTemperature + 331.5;
  std::vector<std::shared_ptr<const ArrayConfiguration>> configurations(mInputConfigurations.size());
  for (const auto& [group, configuration] : mInputConfigurations) configurations.at(group) = configuration;
  mArrayGroup = StreamGroupSource::CreateArrayGroupFromSourceAttributes(attributes, configurations);
  return ManipulateSourceAttr(std::move(attributes));
}

std::optional<ZqKeyValueList> ArrayAudioDataManipulator::GroupHook(uint64_t groupIndex,
                                                                   std::optional<ZqKeyValueList> attributes) {
  if (attributes && HasStringValue(*attributes, "Type", "MicrophoneArray"))
    mInputConfigurations[groupIndex] = ArrayConfiguration::Create(*attributes);
  std::optional<ZqKeyValueList> result = ManipulateGroupAttr(groupIndex, std::move(attributes));
  if (result && HasStringValue(*result, "Type", "MicrophoneArray"))
    mOutputConfigurations[groupIndex] = ArrayConfiguration::Create(*result);
  return result;
}

std::optional<ZqKeyValueList> ArrayAudioDataManipulator::StreamHook(uint64_t groupIndex, uint64_t streamIndex,
                                                                    std::optional<ZqKeyValueList> attributes,
                                                                    const BlockSourceFormat::FormatType& target) {
  if (!attributes) return std::nullopt;
  const StreamIdentifier id{groupIndex, streamIndex};
  if (!IsSelectedStream(id)) return attributes;
  mStreamOffsets[id] = ZqTimeInterval();
  const BlockSourceFormat::FormatType stored = ZqlFileUtils::FormatFromStreamAttributes(*attributes);
  // The split runs these hooks several times, with its target format only in some of them.
  if (target != BlockSourceFormat::Unknown && target != stored) mTranscodedBySplit.insert(id);
  mDecoders.erase(id);
  mEncoders.erase(id);
  if (!mTranscodedBySplit.count(id)) {
    if (stored != BlockSourceFormat::Unknown && stored != mWorkingFormat) {
      const auto input = mInputConfigurations.find(groupIndex);
      mDecoders[id] = ArrayAudioBlockDecoder::CreateForFormat(
          stored, input == mInputConfigurations.end() ? nullptr : input->second);
      if (stored != BlockSourceFormat::ArrayAudio::FLAC)
        throw std::runtime_error(std::string(__PRETTY_FUNCTION__) +
                                 ": Encoding back to other format than FLAC is not implemented");
      auto encoder = std::make_shared<ZqFlacAudioArrayEncoder>();
      const auto output = mOutputConfigurations.find(groupIndex);
      encoder->Initialize(output == mOutputConfigurations.end() ? nullptr : output->second);
      mEncoders[id] = std::move(encoder);
    }
  }
  return ManipulateStreamAttr(groupIndex, streamIndex, std::move(attributes), target);
}

std::shared_ptr<const MultiplexedStreamBlock> ArrayAudioDataManipulator::BlockHook(
    std::shared_ptr<const MultiplexedStreamBlock> block) {
  if (!block) return block;
  const StreamIdentifier id = block->blockIdentifier.streamIdentifier;
  if (!IsSelectedStream(id)) return block;
  const auto input = mInputConfigurations.find(id.groupIndex);
  if (input == mInputConfigurations.end() || !input->second) return block;
  const std::shared_ptr<const ArrayConfiguration>& configuration = input->second;
  if (const auto decoder = mDecoders.find(id); decoder != mDecoders.end()) {
    auto decoded = std::make_shared<MultiplexedStreamBlock>();
    decoded->blockIdentifier = block->blockIdentifier;
    decoded->data =
        decoder->second->DecodeToPcmSignedInt16(block->blockIdentifier.sampleTimestamp, block->data, StreamEvent{});
    block = std::move(decoded);
  }
  ZqTimeInterval& offset = mStreamOffsets[id];
  std::shared_ptr<const MultiplexedStreamBlock> result = ManipulateArrayData(block, configuration, mArrayGroup, offset);
  offset += ZqTimeInterval::Seconds(configuration->GetSamplesPerChannel() / configuration->GetArraySampleRate());
  const auto encoder = mEncoders.find(id);
  if (encoder == mEncoders.end() || !result) return result;
  // The encoder holds each block back until the next one, and a split tells no end of the
  // stream: each block is encoded on its own (FLAC frames decode on their own), so the last one
  // is not lost.
  ZqFlacAudioArrayEncoder blockEncoder;
  if (!blockEncoder.Initialize(mOutputConfigurations.at(id.groupIndex)))
    throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + ": the FLAC encoder refused the array's format");
  std::optional<ZqBlockStreamEncoder::EncodedBlock> encoded =
      blockEncoder.EncodeBlock(result->blockIdentifier.sampleTimestamp, result->data);
  if (!encoded) encoded = blockEncoder.Close();
  if (!encoded) return nullptr;
  auto written = std::make_shared<MultiplexedStreamBlock>();
  written->blockIdentifier = result->blockIdentifier;
  written->data = encoded->bytes;
  return written;
}

}  // namespace StreamBlockManipulators
}  // namespace ZqDsp
