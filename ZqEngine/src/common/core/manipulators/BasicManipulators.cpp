/*
 * Provides three independent manipulators: one overrides existing source, group and stream
 * attributes, one replaces sample spikes in array audio, and one drops blocks of a selected stream
 * at a fixed stride. The attribute manipulator works through hooks that look up overrides prepared
 * by its constructor. The other two are handed single blocks and return a block, or null for one
 * that is dropped. The spike filter looks at one block at a time, while the stream remover carries
 * a counter from block to block.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/manipulators/StreamBlockManipulators.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ZqDsp::StreamBlockManipulators {

using Json::Schema::Object;
using Json::Schema::RootSchema;

namespace {

// "(group,stream)", the key of a stream's overrides.
std::string StreamKey(size_t group, size_t stream) {
  // Group 0 and stream 2 give "(0,2)". The key is compared as text, so an override written with a
  // space, as "(0, 2)", is not found.
  std::string key(1, '(');
  key.append(std::to_string(group)).append(1, ',').append(std::to_string(stream)).append(1, ')');
  return key;
}

}  // namespace

// Attributes.

ManipulateSourceGroupAndStreamAttributes::ManipulateSourceGroupAndStreamAttributes(const ZqKeyValueList& parameters)
    : mSourceOverrides(parameters.GetDefault("source", ZqValue(ZqKeyValueList())).GetKeyValueList()) {
  // All three tables are optional, and a missing one means no overrides. Keys stay text and are
  // later compared with std::to_string of the index, so "1" matches group 1 but "01" does not.
  for (const auto& pair : parameters.GetDefault("groups", ZqValue(ZqKeyValueList())).GetKeyValueList())
    mGroupOverrides[pair.Key()] = pair.Value().GetKeyValueList();
  for (const auto& pair : parameters.GetDefault("streams", ZqValue(ZqKeyValueList())).GetKeyValueList())
    mStreamOverrides[pair.Key()] = pair.Value().GetKeyValueList();
}

ManipulateSourceGroupAndStreamAttributes::~ManipulateSourceGroupAndStreamAttributes() = default;

std::string ManipulateSourceGroupAndStreamAttributes::Id() { return "Manipulate source, group, and stream attributes"; }

ZqKeyValueList ManipulateSourceGroupAndStreamAttributes::DefaultParameters() { return {}; }

RootSchema<Object> ManipulateSourceGroupAndStreamAttributes::ParameterSchema() {
  RootSchema<Object> root(kParameterMetaSchema, "");
  root.AddObjectProperty("source", false).SetDescription("Source attributes to manipulate.");
  root.AddObjectProperty("groups", false).SetDescription("Group attributes to manipulate. The key is the group index.");
  root.AddObjectProperty("streams", false)
      .SetDescription(
          "Stream attributes to manipulate. The key is the group index and stream index formated as "
          "'(groupIdx,streamIdx)'.");
  return root;
}

// The hooks capture this, so the manipulator has to outlive their use by the target. An override
// can change an attribute but not introduce one: a name that does not exist throws.
void ManipulateSourceGroupAndStreamAttributes::RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) {
  target.sourceHooks.push_back([this](ZqKeyValueList attributes) {
    for (const auto& pair : mSourceOverrides) {
      // Checked first because AddOrOverwrite would add a misspelled name as a new attribute.
      if (!attributes.HasKey(pair.Key()))
        throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": Source attribute '" + pair.Key() +
                                    "' does not exist");
      attributes.AddOrOverwrite(pair);
    }
    return attributes;
  });
  target.groupHooks.push_back(
      [this](size_t group, std::optional<ZqKeyValueList> attributes) -> std::optional<ZqKeyValueList> {
        // An absent group stays absent, and its overrides are not checked against anything.
        if (!attributes) return std::nullopt;
        const auto entry = mGroupOverrides.find(std::to_string(group));
        if (entry == mGroupOverrides.end()) return attributes;
        for (const auto& pair : entry->second) {
          if (!attributes->HasKey(pair.Key()))
            throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": Group attribute '" + pair.Key() +
                                        "' does not exist for group " + std::to_string(group));
          attributes->AddOrOverwrite(pair);
        }
        return attributes;
      });
  target.streamHooks.push_back([this](size_t group, size_t stream, std::optional<ZqKeyValueList> attributes,
                                      const BlockSourceFormat::FormatType&) -> std::optional<ZqKeyValueList> {
    // As for groups, an absent stream is passed on before its overrides are looked up.
    if (!attributes) return std::nullopt;
    const auto entry = mStreamOverrides.find(StreamKey(group, stream));
    if (entry == mStreamOverrides.end()) return attributes;
    for (const auto& pair : entry->second) {
      if (!attributes->HasKey(pair.Key()))
        throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": Stream attribute '" + pair.Key() +
                                    "' does not exist for stream " + std::to_string(stream) + " in group " +
                                    std::to_string(group));
      attributes->AddOrOverwrite(pair);
    }
    return attributes;
  });
}

// Spikes.

RemoveExtremeSpikeValuesInArrayAudio::RemoveExtremeSpikeValuesInArrayAudio(float ratioThreshold,
                                                                           int16_t absoluteThreshold)
    : ArrayAudioDataManipulator(BlockSourceFormat::ArrayAudio::PcmSignedInt16),
      mRatioThreshold(ratioThreshold),
      mAbsoluteThreshold(static_cast<float>(absoluteThreshold)) {}

RemoveExtremeSpikeValuesInArrayAudio::RemoveExtremeSpikeValuesInArrayAudio(const ZqKeyValueList& parameters)
    : ArrayAudioDataManipulator(BlockSourceFormat::ArrayAudio::PcmSignedInt16),
      mRatioThreshold(static_cast<float>(parameters.Get("ratioThreshold").GetDouble())),
      mAbsoluteThreshold(static_cast<float>(parameters.Get("absoluteThreshold").GetInt())) {}

RemoveExtremeSpikeValuesInArrayAudio::~RemoveExtremeSpikeValuesInArrayAudio() = default;

std::string RemoveExtremeSpikeValuesInArrayAudio::Id() { return "Remove extreme spike values in array audio"; }

// A sample has to exceed both limits. With these values 1200 after 100 is replaced (ratio 12),
// while 1200 after 150 (ratio 8) and 900 after 10 (below 1000) stay.
ZqKeyValueList RemoveExtremeSpikeValuesInArrayAudio::DefaultParameters() {
  return {{"ratioThreshold", 10.0}, {"absoluteThreshold", 1000.0}};
}

RootSchema<Object> RemoveExtremeSpikeValuesInArrayAudio::ParameterSchema() {
  RootSchema<Object> root(kParameterMetaSchema, "");
  root.AddNumberProperty("ratioThreshold", true).SetDescription("Sample ratio with previous sample (float)");
  root.AddNumberProperty("absoluteThreshold", true).SetDescription("Global sample value threshold (int)");
  return root;
}

// Walks each channel forward in time and overwrites a spike with the sample before it. The input
// block is const and may be shared, so the work happens on a copy that goes out under the same
// identifier.
std::shared_ptr<const MultiplexedStreamBlock> RemoveExtremeSpikeValuesInArrayAudio::ManipulateArrayData(
    std::shared_ptr<const MultiplexedStreamBlock> block, std::shared_ptr<const ArrayConfiguration> configuration,
    std::shared_ptr<const ArrayGroup>, ZqTimeInterval& offset) {
  const auto channels = static_cast<size_t>(configuration->GetNumberOfChannels());
  const auto samples = static_cast<size_t>(configuration->GetSamplesPerChannel());
  const double rate = configuration->GetArraySampleRate();
  const StreamIdentifier id = block->blockIdentifier.streamIdentifier;
  const size_t values = block->data ? block->data->Size() / 2 : 0;
  // The loops below index by the configured channels and samples, so a block of another size
  // cannot be scanned and is returned untouched with a warning.
  if (values != channels * samples) {
    ZqPrintWarning(
        "In stream (%d, %d): a block of %zu samples is no block of %zu channels of %zu samples, left as it is",
        static_cast<int>(id.groupIndex), static_cast<int>(id.streamIndex), values, channels, samples);
    return block;
  }
  auto copy = ZqHeapDataBlock::CreateByCopyingData(block->data->Data(), block->data->Size());
  auto* data = static_cast<int16_t*>(copy->Data());
  // A block of one sample per channel has no neighbour inside it to compare with.
  for (size_t c = 0; c < channels && samples > 1; ++c) {
    // Going forward means the predecessor has already been repaired, so a run of spikes is removed
    // as a whole: 100, 5000, 5000 becomes 100, 100, 100.
    for (size_t i = 0; i < samples; ++i) {
      // Samples are interleaved, so the same channel's next sample lies channels values further
      // on. The reference lets the assignment below write into the copy.
      int16_t& x = data[i * channels + c];
      // The first sample has no predecessor in the block and is compared with its successor
      // instead, which has not been repaired yet: 8000 followed by 20 becomes 20.
      int neighbour = i == 0 ? data[channels + c] : data[(i - 1) * channels + c];
      // Avoids a division by zero. The substitute is also what gets written, so a spike of 3000
      // after 0 becomes 1.
      if (neighbour == 0) neighbour = 1;
      // Taken as float because the magnitude of -32768 does not fit into int16_t.
      const float magnitude = std::fabs(static_cast<float>(x));
      // Both tests are written as "not greater", so a value equal to a threshold leaves the sample
      // alone, as does a threshold that is NaN.
      if (!(magnitude > mAbsoluteThreshold)) continue;
      if (!(std::fabs(static_cast<double>(x) / neighbour) > static_cast<double>(mRatioThreshold))) continue;
      // Logged before the assignment, since the message shows the old value. The time is the
      // block's offset plus the sample's position within the block.
      ZqPrintMessage("In stream (%d, %d): Replaced extreme value %d with %d for element index %d and time %.3fs",
                     static_cast<int>(id.groupIndex), static_cast<int>(id.streamIndex), static_cast<int>(x), neighbour,
                     static_cast<int>(c), offset.GetSeconds() + static_cast<double>(i) / rate);
      x = static_cast<int16_t>(neighbour);
    }
  }
  auto repaired = std::make_shared<MultiplexedStreamBlock>();
  repaired->blockIdentifier = block->blockIdentifier;
  repaired->data = std::move(copy);
  return repaired;
}

// Streams.

RemoveStream::RemoveStream(std::string selectedStream, int64_t removeStride)
    : ArrayStreamDataManipulator(std::move(selectedStream)), mRemoveStride(removeStride) {}

// The stride has to be given, while the stream falls back to "video".
RemoveStream::RemoveStream(const ZqKeyValueList& parameters)
    : RemoveStream(parameters.GetDefault("selectedStream", ZqValue("video")).GetString(),
                   static_cast<int64_t>(parameters.Get("removeStride").Get<int>())) {}

RemoveStream::~RemoveStream() = default;

std::string RemoveStream::Id() { return "Remove stream"; }

ZqKeyValueList RemoveStream::DefaultParameters() { return {{"selectedStream", "video"}, {"removeStride", 1.0}}; }

RootSchema<Object> RemoveStream::ParameterSchema() {
  RootSchema<Object> root(kParameterMetaSchema, "");
  root.AddStringProperty("selectedStream", true)
      .SetEnum(ZqValueList{"audio", "video", "sensor", "gps"})
      .SetDefault("video")
      .SetDescription("Selected stream");
  root.AddNumberProperty("removeStride", true)
      .SetDefault(1.0)
      .SetDescription("Distance between blocks that are removed");
  return root;
}

// Drops a block when the running counter is a multiple of the stride: for counter values 0 to 5, a
// stride of 3 drops 0 and 3 and keeps the rest, and a stride of 1 drops every block. The counter
// belongs to the manipulator and not to a stream, so all blocks passed in are counted together,
// dropped ones included.
std::shared_ptr<const MultiplexedStreamBlock> RemoveStream::ManipulateStreamData(
    std::shared_ptr<const MultiplexedStreamBlock> block) {
  // A stride of 0 drops everything. It has to be handled here, since the remainder by zero below
  // would be undefined.
  if (mRemoveStride == 0) return nullptr;
  const int64_t counter = mBlockCounter++;
  return counter % mRemoveStride == 0 ? nullptr : block;
}

}  // namespace ZqDsp::StreamBlockManipulators
