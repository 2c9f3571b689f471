/*
 * Presents one stream group of a compound source, with a stream wrapper for each stream that the
 * source's attributes count. A microphone array group also owns a buffer for beamforming, which
 * the stream wrappers feed through BeamformerDistribute on their delivery threads. The group
 * registers itself with each wrapper on construction and withdraws on destruction. The array
 * configuration is not kept here but looked up in the underlying group at each request.
 */
#include <core/source/compound/CompoundInputStreamGroupWrapper.h>

#include <core/array/ArrayConfiguration.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/recording/format/ZqSourceAttributes.h>
#include <core/source/compound/CompoundBlockInputStreamWrapper.h>
#include <core/source/compound/CompoundStreamGroupSource.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <stdexcept>

namespace {

const char* const kMicrophoneArray = "MicrophoneArray";

// A missing or non-text type yields an empty string, so the group is treated as no array and its
// construction does not fail.
std::string TypeOf(const ZqKeyValueList& attributes) {
  try {
    return attributes.Get("Type").GetString();
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace

// The type is read from the member mGroupAttributes, so that member must be declared before mType:
// members are initialised in declaration order.
CompoundInputStreamGroupWrapper::CompoundInputStreamGroupWrapper(
    const std::shared_ptr<CompoundStreamGroupSource>& source, uint64_t groupIndex)
    : mSource(source),
      mWrapperGroupIndex(groupIndex),
      mGroupAttributes(source->GetSourceAttributes().GetGroupAttributes(groupIndex)),
      mType(TypeOf(mGroupAttributes)) {
  // Created before the wrappers are registered, because a block can reach BeamformerDistribute as
  // soon as the first one is, and the pointer is read there without a lock.
  if (mType == kMicrophoneArray) {
    mBeamformerBuffer = std::make_shared<BeamformerBuffer>();
  }
  const size_t streamCount = source->GetSourceAttributes().GetStreamCount(groupIndex);
  for (uint64_t streamIndex = 0; streamIndex < streamCount; ++streamIndex) {
    auto stream = std::make_shared<CompoundBlockInputStreamWrapper>(source, groupIndex, streamIndex);
    mBlockStreams.push_back(stream);
    // Blocks that arrive before this reach no beamformer buffer.
    stream->SetGroupWrapper(this);
  }
}

CompoundInputStreamGroupWrapper::~CompoundInputStreamGroupWrapper() {
  for (const auto& stream : mBlockStreams) {
    // Waits for a distribution in progress. The streams may live longer than this group, since
    // GetBlockInputStreams hands out shared pointers to them.
    stream->SetGroupWrapper(nullptr);
  }
}

ZqKeyValueList CompoundInputStreamGroupWrapper::GetInputStreamGroupAttributes() const { return mGroupAttributes; }

std::vector<std::shared_ptr<BlockInputStream>> CompoundInputStreamGroupWrapper::GetBlockInputStreams() const {
  return std::vector<std::shared_ptr<BlockInputStream>>(mBlockStreams.begin(), mBlockStreams.end());
}

// Null tells that no group is present, while a group of the wrong kind throws. It never causes a
// group to be opened, which is why the delivery path can use it.
std::shared_ptr<const ArrayConfiguration> CompoundInputStreamGroupWrapper::ConfigurationOfUnderlyingGroup(
    const CompoundStreamGroupSource& source) const {
  auto group = source.GetUnderlyingSource();
  if (!group) {
    return nullptr;
  }
  auto arrayGroup =
      std::dynamic_pointer_cast<ArrayInputStreamGroup>(group->GetInputStreamGroups().at(mWrapperGroupIndex));
  if (!arrayGroup) {
    throw std::runtime_error(
        "virtual std::shared_ptr<ArrayConfiguration> CompoundInputStreamGroupWrapper::GetArrayConfiguration() const "
        "the underlying group at index " +
        std::to_string(mWrapperGroupIndex) + " is no array group");
  }
  return arrayGroup->GetArrayConfiguration();
}

std::shared_ptr<const ArrayConfiguration> CompoundInputStreamGroupWrapper::GetArrayConfiguration() const {
  if (mType != kMicrophoneArray) {
    throw std::runtime_error(
        "virtual std::shared_ptr<ArrayConfiguration> CompoundInputStreamGroupWrapper::GetArrayConfiguration() const"
        " Not an array (" +
        mType + ")");
  }
  auto source = mSource.lock();
  if (!source) {
    return nullptr;
  }
  // Asks the source to provide a group for its whole time range, so this call can take long. The
  // result may still be null afterwards if none came of it.
  if (!source->GetUnderlyingSource()) {
    source->UpdateUnderyingSourcePresence(ZqTimeRange(source->GetStartPosition(), source->GetEndPosition()));
  }
  return ConfigurationOfUnderlyingGroup(*source);
}

void CompoundInputStreamGroupWrapper::BeamformerDistribute(std::shared_ptr<StreamDataBlock> block) {
  // Groups of other types have no buffer, so their blocks end here.
  if (!mBeamformerBuffer) {
    return;
  }
  // On a delivery thread: a missing group here means it was just dropped, and making a new one
  // would reopen every recording (and wait for the source's operations); see the class comment.
  std::shared_ptr<const ArrayConfiguration> configuration;
  if (auto source = mSource.lock()) {
    configuration = ConfigurationOfUnderlyingGroup(*source);
  }
  if (configuration) {
    // The block is buffered only when a configuration is at hand; otherwise it is left out of the
    // buffer with a warning, while the stream wrapper still publishes it.
    mBeamformerBuffer->DataReady(std::move(block));
  } else {
    ZqPrintWarning("%s, ArrayConfiguration is zero, but did receive a block anyways?",
                   "void CompoundInputStreamGroupWrapper::BeamformerDistribute(StreamDataBlockPtr)");
  }
}
