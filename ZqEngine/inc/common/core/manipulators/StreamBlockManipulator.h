#pragma once

#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/StreamIdentifier.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/value/ZqKeyValueList.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class ArrayAudioBlockDecoder;
class ArrayConfiguration;
class ArrayGroup;
class ZqFlacAudioArrayEncoder;
struct MultiplexedStreamBlock;

namespace ZqDsp {

// A plug-in that rewrites the header and blocks of a recording while ZqlFileUtils splits or
// converts it. Register appends its hooks to the run's StreamDataManipulator; the hooks refer to
// this object without owning it, so the caller keeps it alive for the whole run. One object
// serves one run; its hooks run on the run's thread, one at a time.
class StreamBlockManipulator {
 public:
  virtual ~StreamBlockManipulator();

  // Appends the stream selection hook, then the manipulator's own hooks, then (with a change
  // description) a source hook that appends the description to "ChangesVsOriginal".
  void Register(ZqlFileUtils::StreamDataManipulator& target);
  bool IsSelectedStream(const StreamIdentifier& id) const;
  // What the new recording's "ChangesVsOriginal" says of this manipulator; empty: nothing.
  void SetChangeDescription(std::string description) { mChangeDescription = std::move(description); }

 protected:
  virtual void RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) = 0;
  // The stream "Type" this manipulator works on; empty: every stream that has a "Type".
  virtual std::string SelectedStreamType() const;

  std::set<StreamIdentifier> mSelectedStreams;

 private:
  std::string mChangeDescription;
};

namespace StreamBlockManipulators {

// Replaces or drops whole blocks of one stream kind: "audio", "video", "sensor" or "gps".
class ArrayStreamDataManipulator : public StreamBlockManipulator {
 public:
  ~ArrayStreamDataManipulator() override;

 protected:
  explicit ArrayStreamDataManipulator(std::string selectedStream);
  void RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) override;
  // Throws std::invalid_argument "Unknown stream type<kind>" for a kind outside the four.
  std::string SelectedStreamType() const override;
  // The block to write instead, or null to drop it.
  virtual std::shared_ptr<const MultiplexedStreamBlock> ManipulateStreamData(
      std::shared_ptr<const MultiplexedStreamBlock> block) = 0;

  std::string mSelectedStream;
};

// Works on the array audio of "ArrayAudio" streams as interleaved 16-bit samples: blocks stored
// in another format are decoded first and FLAC blocks encoded again afterwards.
class ArrayAudioDataManipulator : public StreamBlockManipulator {
 public:
  ~ArrayAudioDataManipulator() override;

  double Temperature() const { return mTemperature; }
  double SoundSpeed() const { return mSoundSpeed; }

 protected:
  explicit ArrayAudioDataManipulator(BlockSourceFormat::FormatType workingFormat);
  void RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) override;
  std::string SelectedStreamType() const override;
  // The block in 16-bit samples, its group's input configuration, the source's array group and
  // the time of the block's first sample since the stream's first block. Null drops the block.
  virtual std::shared_ptr<const MultiplexedStreamBlock> ManipulateArrayData(
      std::shared_ptr<const MultiplexedStreamBlock> block, std::shared_ptr<const ArrayConfiguration> configuration,
      std::shared_ptr<const ArrayGroup> arrayGroup, ZqTimeInterval& offset) = 0;
  virtual ZqKeyValueList ManipulateSourceAttr(ZqKeyValueList attributes);
  virtual std::optional<ZqKeyValueList> ManipulateGroupAttr(uint64_t groupIndex,
                                                            std::optional<ZqKeyValueList> attributes);
  virtual std::optional<ZqKeyValueList> ManipulateStreamAttr(uint64_t groupIndex, uint64_t streamIndex,
                                                             std::optional<ZqKeyValueList> attributes,
                                                             const BlockSourceFormat::FormatType& target);

  double mTemperature = 0;
  double mSoundSpeed = 0;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  std::map<uint64_t, std::shared_ptr<const ArrayConfiguration>> mInputConfigurations;
  std::map<uint64_t, std::shared_ptr<ArrayConfiguration>> mOutputConfigurations;
  std::map<StreamIdentifier, ZqTimeInterval> mStreamOffsets;
  std::map<StreamIdentifier, std::shared_ptr<ArrayAudioBlockDecoder>> mDecoders;
  std::map<StreamIdentifier, std::shared_ptr<ZqFlacAudioArrayEncoder>> mEncoders;
  // Streams the split itself transcodes: their blocks arrive decoded and leave in its format.
  std::set<StreamIdentifier> mTranscodedBySplit;
  BlockSourceFormat::FormatType mWorkingFormat;

 private:
  ZqKeyValueList SourceHook(ZqKeyValueList attributes);
  std::optional<ZqKeyValueList> GroupHook(uint64_t groupIndex, std::optional<ZqKeyValueList> attributes);
  std::optional<ZqKeyValueList> StreamHook(uint64_t groupIndex, uint64_t streamIndex,
                                           std::optional<ZqKeyValueList> attributes,
                                           const BlockSourceFormat::FormatType& target);
  std::shared_ptr<const MultiplexedStreamBlock> BlockHook(std::shared_ptr<const MultiplexedStreamBlock> block);
};

}  // namespace StreamBlockManipulators
}  // namespace ZqDsp
