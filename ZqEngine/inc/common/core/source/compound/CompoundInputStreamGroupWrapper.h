#pragma once

#include <core/stream/block/ArrayInputStreamGroup.h>

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BeamformerBuffer;
class CompoundBlockInputStreamWrapper;
class CompoundStreamGroupSource;
class StreamDataBlock;

// One input stream group of a CompoundStreamGroupSource, built once with the source for one
// stream-group attribute list and kept while the source's underlying group comes and goes. It
// holds one CompoundBlockInputStreamWrapper per stream of the group (stream index 0, 1, ...)
// and, for a "MicrophoneArray" group, a BeamformerBuffer that its array audio fills.
//
// Its group index is its position among the source's attribute lists; the base class's own
// group index (SetGroupIndex, GetGroupIndex) is not set and keeps its default. Attributes are a
// copy of the source's stored list, also after the source is gone; the array configuration
// comes from the underlying group.
class CompoundInputStreamGroupWrapper : public ArrayInputStreamGroup {
 public:
  // Throws the attribute lookup's std::out_of_range for a group index beyond the source's lists.
  CompoundInputStreamGroupWrapper(const std::shared_ptr<CompoundStreamGroupSource>& source, uint64_t groupIndex);
  // Clears the group-wrapper reference of each block wrapper first.
  ~CompoundInputStreamGroupWrapper() override;

  CompoundInputStreamGroupWrapper(const CompoundInputStreamGroupWrapper&) = delete;
  CompoundInputStreamGroupWrapper& operator=(const CompoundInputStreamGroupWrapper&) = delete;

  ZqKeyValueList GetInputStreamGroupAttributes() const override;
  // The block wrappers.
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override;
  // Throws std::runtime_error "virtual std::shared_ptr<ArrayConfiguration>
  // CompoundInputStreamGroupWrapper::GetArrayConfiguration() const Not an array (<type>)" for a
  // group that is not a "MicrophoneArray". Empty once the source is gone. Without an underlying
  // group, runs the source's presence for its whole window (which makes one); then the
  // configuration of the array group at this index in the underlying group (std::out_of_range
  // beyond its groups, std::runtime_error "... is no array group" for a group of another kind),
  // or empty when there is still no underlying group.
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override;

  // Queues an array audio block in the beamformer buffer when the underlying group has the
  // array's configuration; without one logs the warning "<signature>, ArrayConfiguration is
  // zero, but did receive a block anyways?". Nothing happens without a buffer. Runs on block
  // delivery threads: unlike GetArrayConfiguration it never makes an underlying group.
  void BeamformerDistribute(std::shared_ptr<StreamDataBlock> block);
  // The buffer that the group's array audio fills, empty for groups of other types.
  std::shared_ptr<BeamformerBuffer> GetBeamformerBuffer() const { return mBeamformerBuffer; }

 private:
  // The configuration from the current underlying group only; empty without one.
  std::shared_ptr<const ArrayConfiguration> ConfigurationOfUnderlyingGroup(
      const CompoundStreamGroupSource& source) const;

  const std::weak_ptr<CompoundStreamGroupSource> mSource;
  const uint64_t mWrapperGroupIndex;
  const ZqKeyValueList mGroupAttributes;
  std::string mType;  // "Type" of the attributes; empty when it cannot be read
  std::vector<std::shared_ptr<CompoundBlockInputStreamWrapper>> mBlockStreams;
  std::shared_ptr<BeamformerBuffer> mBeamformerBuffer;
};
