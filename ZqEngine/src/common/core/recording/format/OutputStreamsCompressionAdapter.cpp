/*
 * Sits in front of another output writer, converts chosen streams to a target format and puts
 * blocks into time order before passing them on. Counts go straight through, but attributes are
 * held back until the first block, when Initalize picks the encoders and rewrites the format
 * attributes to match. Each block then passes through its stream's encoder, if it has one, and
 * through a reorder buffer shared by all streams. Close must be called to write out what encoders
 * and buffer still hold.
 */
#include <core/recording/format/OutputStreamsCompressionAdapter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/ZqH264BlockEncoder.h>
#include <core/stream/codec/ZqAudioArrayEncoder.h>
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>
#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

namespace {

// These two names are compared both with the keys of the format map and with the \"Type\"
// attribute of a stream, so they must match the recorded text exactly.
constexpr const char* kArrayAudio = "ArrayAudio";
constexpr const char* kVideoStream = "VideoStream";
// The reorder window: a block leaves once the newest is more than this far ahead of it.
constexpr long long kReorderWindowNs = 250'000'000;
constexpr float kH264FrameRate = 15.0f;

// Hands video frames on as they are.
class JpegPassthroughEncoder : public ZqBlockStreamEncoder {
 public:
  std::optional<EncodedBlock> EncodeBlock(const ZqTimestamp& timestamp,
                                          std::shared_ptr<const ZqDataBlock> block) override {
    return EncodedBlock{timestamp, std::move(block)};
  }
  // Each block was returned at once by EncodeBlock, so nothing is left to hand out.
  std::optional<EncodedBlock> Close() override { return std::nullopt; }
};

// Hands array audio blocks on as they are.
class PcmPassthroughEncoder : public ZqAudioArrayEncoder {
 public:
  bool Initialize(const ZqArrayAudioLayout&) override { return true; }
  std::optional<EncodedBlock> EncodeBlock(const ZqTimestamp& timestamp,
                                          std::shared_ptr<const ZqDataBlock> block) override {
    return EncodedBlock{timestamp, std::move(block)};
  }
  std::optional<EncodedBlock> Close() override { return std::nullopt; }
};

// An empty format text counts as unknown too. As a target, unknown means that the stream keeps its
// source format.
bool IsUnknown(const BlockSourceFormat::FormatType& format) {
  return format == BlockSourceFormat::Unknown || format.Text().empty();
}

bool IsArrayAudioFormat(const BlockSourceFormat::FormatType& format) {
  return format == BlockSourceFormat::ArrayAudio::PcmSignedInt16 || format == BlockSourceFormat::ArrayAudio::FLAC;
}

bool IsVideoFormat(const BlockSourceFormat::FormatType& format) {
  return format == BlockSourceFormat::Video::JPEG || format == BlockSourceFormat::Video::H264;
}

std::shared_ptr<const MultiplexedStreamBlock> MakeBlock(StreamIdentifier stream,
                                                        const ZqBlockStreamEncoder::EncodedBlock& encoded) {
  auto block = std::make_shared<MultiplexedStreamBlock>();
  // Takes the timestamp reported by the encoder, which decides the place of the block in the
  // reorder buffer.
  block->blockIdentifier = BlockIdentifier{stream, encoded.timestamp};
  block->data = encoded.bytes;
  return block;
}

}  // namespace

OutputStreamsCompressionAdapter::OutputStreamsCompressionAdapter(std::shared_ptr<MultiplexedOutputStreams> wrapped,
                                                                 FormatMap formats)
    : mWrappedStreams(std::move(wrapped)), mFormatMap(std::move(formats)) {
  // Checks the member, since the parameter has already been moved from. A bad map thus fails at
  // construction, before any output is opened through this adapter.
  CheckFormatMap(mFormatMap);
}

OutputStreamsCompressionAdapter::~OutputStreamsCompressionAdapter() = default;

// Refuses audio targets for video and the reverse, for example \"ArrayAudio\" mapped to H264.
// Other stream types pass unchecked because Initalize never encodes them.
void OutputStreamsCompressionAdapter::CheckFormatMap(const FormatMap& formats) {
  for (const auto& [type, target] : formats) {
    if (IsUnknown(target)) continue;
    const bool refused =
        (type == kArrayAudio && !IsArrayAudioFormat(target)) || (type == kVideoStream && !IsVideoFormat(target));
    if (refused) {
      throw ZqException(ZqErrorKind::InvalidInput, "OutputStreamsCompressionAdapter: the target format \"" +
                                                       target.Text() + "\" cannot encode streams of type \"" + type +
                                                       "\"");
    }
  }
}

// Initalize asks only when source and target differ. A pair without a codec throws; that includes
// FLAC to FLAC, which has no passthrough here.
std::shared_ptr<ZqBlockStreamEncoder> OutputStreamsCompressionAdapter::GetEncoderByStreamFormat(
    const BlockSourceFormat::FormatType& target, const BlockSourceFormat::FormatType& source) {
  if (target == BlockSourceFormat::ArrayAudio::FLAC && source == BlockSourceFormat::ArrayAudio::PcmSignedInt16) {
    return std::make_shared<ZqFlacAudioArrayEncoder>();
  }
  if (target == BlockSourceFormat::Video::H264 && source == BlockSourceFormat::Video::JPEG) {
    return std::make_shared<ZqH264BlockEncoder>(source, kH264FrameRate);
  }
  if (target == BlockSourceFormat::Video::JPEG) return std::make_shared<JpegPassthroughEncoder>();
  if (target == BlockSourceFormat::ArrayAudio::PcmSignedInt16) return std::make_shared<PcmPassthroughEncoder>();
  throw std::runtime_error(
      "static std::shared_ptr<ZqBlockStreamEncoder> OutputStreamsCompressionAdapter::GetEncoderByStreamFormat(const "
      "BlockSourceFormat::FormatType &, const BlockSourceFormat::FormatType &) no codec for target format: \"" +
      target.Text() + "\" and source format: \"" + source.Text() + "\"");
}

void OutputStreamsCompressionAdapter::Open(const std::string& path) { mWrappedStreams->Open(path); }

void OutputStreamsCompressionAdapter::SetCachingDisabled(bool disabled) {
  mWrappedStreams->SetCachingDisabled(disabled);
}

bool OutputStreamsCompressionAdapter::SupportsHashingScheme() const { return mWrappedStreams->SupportsHashingScheme(); }

void OutputStreamsCompressionAdapter::SetHashingScheme(HashingScheme scheme) {
  mWrappedStreams->SetHashingScheme(scheme);
}

bool OutputStreamsCompressionAdapter::SupportsEncryptionScheme() const {
  return mWrappedStreams->SupportsEncryptionScheme();
}

void OutputStreamsCompressionAdapter::SetEncryptionScheme(EncryptionScheme scheme,
                                                          const ZqCryptoUtils::StoredRsaKey& key) {
  mWrappedStreams->SetEncryptionScheme(scheme, key);
}

void OutputStreamsCompressionAdapter::SetStreamGroupCount(uint64_t groupCount) {
  mWrappedStreams->SetStreamGroupCount(groupCount);
  // Sizes the local copy along with the wrapped writer. This has to come before SetStreamCount and
  // the attribute setters, whose at() calls throw for an index outside the announced counts.
  mGroups.resize(groupCount);
}

void OutputStreamsCompressionAdapter::SetStreamCount(uint64_t groupIndex, uint64_t streamCount) {
  mWrappedStreams->SetStreamCount(groupIndex, streamCount);
  mGroups.at(groupIndex).streamAttributes.resize(streamCount);
}

// Kept here rather than forwarded; Initalize sends source, group and stream attributes together.
void OutputStreamsCompressionAdapter::SetSourceAttributes(const ZqKeyValueList& attributes) {
  mSourceAttributes = attributes;
}

void OutputStreamsCompressionAdapter::SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) {
  mGroups.at(groupIndex).attributes = attributes;
}

void OutputStreamsCompressionAdapter::SetStreamAttributes(StreamIdentifier identifier,
                                                          const ZqKeyValueList& attributes) {
  mGroups.at(identifier.groupIndex).streamAttributes.at(identifier.streamIndex) = attributes;
}

void OutputStreamsCompressionAdapter::SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size) {
  mWrappedStreams->SetFixedBlockSizeForStream(identifier, size);
}

// Counts only what the wrapped writer has received, so blocks still waiting in an encoder or in
// the reorder buffer are missing from the figure.
int64_t OutputStreamsCompressionAdapter::BytesWritten() const { return mWrappedStreams->BytesWritten(); }

// Runs from the first AppendBlock, so counts and attributes must be complete by then; later
// attribute changes no longer reach the wrapped writer.
void OutputStreamsCompressionAdapter::Initalize() {
  mEncoders.clear();
  mWrappedStreams->SetSourceAttributes(mSourceAttributes);
  for (uint64_t group = 0; group < mGroups.size(); ++group) {
    mWrappedStreams->SetGroupAttributes(group, mGroups[group].attributes);
    const std::vector<ZqKeyValueList>& streams = mGroups[group].streamAttributes;
    for (uint64_t stream = 0; stream < streams.size(); ++stream) {
      // A copy, so the stored attributes keep describing the source format and a repeated run
      // would still see the right source.
      ZqKeyValueList attributes = streams[stream];
      const StreamIdentifier identifier{group, stream};
      const ZqValue* type = attributes.HasKey("Type") ? &attributes.Get("Type") : nullptr;
      if (type != nullptr && type->GetValueType() == ZqValue::ZqValueType::String) {
        const std::string typeText = type->GetString();
        const auto entry = mFormatMap.find(typeText);
        // Streams whose type is absent or not in the map get no encoder and keep their attributes
        // unchanged.
        if (entry != mFormatMap.end()) {
          const BlockSourceFormat::FormatType source = ZqlFileUtils::FormatFromStreamAttributes(attributes);
          // An unknown target becomes the source format, so the comparisons below find no
          // difference and no encoder is created.
          const BlockSourceFormat::FormatType target = IsUnknown(entry->second) ? source : entry->second;
          if (typeText == kVideoStream && source != target) {
            mEncoders[identifier] = GetEncoderByStreamFormat(target, source);
            // The wrapped writer must record the format of the encoded blocks, not the one the
            // caller announced.
            attributes.AddOrOverwrite({"VideoFormat", ZqlFileUtils::GetStreamFormatAttributeForVideoFormat(target)});
          } else if (typeText == kArrayAudio && source != target) {
            // The array layout is described by the attributes of the group, not by those of the
            // single stream.
            const std::shared_ptr<ArrayConfiguration> configuration =
                ArrayConfiguration::Create(mGroups[group].attributes);
            std::shared_ptr<ZqBlockStreamEncoder> encoder = GetEncoderByStreamFormat(target, source);
            // The FLAC encoder is set up from the whole configuration, so it is tested for first;
            // other audio encoders get just channels, samples per channel and rate.
            if (auto flac = std::dynamic_pointer_cast<ZqFlacAudioArrayEncoder>(encoder)) {
              flac->Initialize(configuration);
            } else if (auto audio = std::dynamic_pointer_cast<ZqAudioArrayEncoder>(encoder)) {
              ZqArrayAudioLayout layout;
              layout.channels = configuration->GetNumberOfChannels();
              layout.samplesPerChannel = configuration->GetSamplesPerChannel();
              layout.sampleRateHz = configuration->GetArraySampleRate();
              audio->Initialize(layout);
            }
            mEncoders[identifier] = std::move(encoder);
            attributes.AddOrOverwrite(
                {"ArrayAudioFormat", ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(target)});
          }
        }
      }
      mWrappedStreams->SetStreamAttributes(identifier, attributes);
    }
  }
}

void OutputStreamsCompressionAdapter::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) {
  if (!mInitialized) {
    Initalize();
    // Set only after Initalize succeeds, so if it throws, the next block tries again, starting
    // with an empty encoder map.
    mInitialized = true;
  }
  const StreamIdentifier stream = block->blockIdentifier.streamIdentifier;
  const auto encoder = mEncoders.find(stream);
  if (encoder == mEncoders.end()) {
    // Unencoded blocks take the same path through the buffer; written directly, they would
    // overtake encoded blocks of other streams.
    FlushBlock(std::move(block));
    return;
  }
  // No result means the encoder has nothing to hand out yet; Close collects what remains at the
  // end.
  if (const auto encoded = encoder->second->EncodeBlock(block->blockIdentifier.sampleTimestamp, block->data)) {
    FlushBlock(MakeBlock(stream, *encoded));
  }
}

// Sorts the block in and passes on those that have fallen out of the window. With blocks at 0 and
// 100 ms waiting, one at 250 ms releases nothing, as the distance must exceed 250 ms; one at 260
// ms releases the first, and the second stays at a distance of 160 ms. Blocks that arrive later
// than the window allows can still go out of order.
void OutputStreamsCompressionAdapter::FlushBlock(std::shared_ptr<const MultiplexedStreamBlock> block) {
  const BlockIdentifier identifier = block->blockIdentifier;
  // A block with the same identifier as a waiting one replaces it. The loop takes the first and
  // last keys as oldest and newest, which needs BlockIdentifier to sort by time first.
  mBlockBuffer.insert_or_assign(identifier, std::move(block));
  while (!mBlockBuffer.empty() &&
         (mBlockBuffer.rbegin()->first.sampleTimestamp - mBlockBuffer.begin()->first.sampleTimestamp).GetNanoSeconds() >
             kReorderWindowNs) {
    const auto oldest = mBlockBuffer.begin();
    // Out of the window before the writer sees it, so a failing block is not written twice.
    std::shared_ptr<const MultiplexedStreamBlock> written = std::move(oldest->second);
    mBlockBuffer.erase(oldest);
    mWrappedStreams->AppendBlock(std::move(written));
  }
}

void OutputStreamsCompressionAdapter::Close() {
  // Encoders are finished before the buffer is drained, because their last blocks still have to be
  // sorted in among the waiting ones.
  for (auto& [stream, encoder] : mEncoders) {
    if (const auto encoded = encoder->Close()) FlushBlock(MakeBlock(stream, *encoded));
  }
  // Drains everything, oldest first and whatever its age, since no later block can arrive to push
  // it out. The wrapped writer is closed only after that.
  while (!mBlockBuffer.empty()) {
    const auto oldest = mBlockBuffer.begin();
    std::shared_ptr<const MultiplexedStreamBlock> written = std::move(oldest->second);
    mBlockBuffer.erase(oldest);
    mWrappedStreams->AppendBlock(std::move(written));
  }
  mWrappedStreams->Close();
}
