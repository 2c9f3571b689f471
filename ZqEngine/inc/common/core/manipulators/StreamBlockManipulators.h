#pragma once

#include <core/manipulators/StreamBlockManipulator.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqValueList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;

namespace ZqSimulation {
class PointSourceSimulator;
}

// The stream manipulators and their registry. Each manipulator has an id, default parameters
// and a JSON schema of its parameters; Create validates the parameters against the schema
// before it builds one. Nothing inside the system calls the registry: it is the library's
// interface for whoever drives a split or conversion (see ZqlFileUtils::SplitFile).
namespace ZqDsp::StreamBlockManipulators {

// The meta-schema every parameter schema names under "$schema".
inline constexpr const char* kParameterMetaSchema = "http://json-schema.org/schema#";

// The ids, in this order: "Manipulate source, group, and stream attributes", "Remove extreme
// spike values in array audio", "Remove stream", "Array data injector", "Remove tiles",
// "Resample array audio data".
std::vector<std::string> List();
// The parameter schema in its key-value form. An unknown id throws std::runtime_error
// "<signature>: Unknown StreamBlockManipulator id (<id>)", as GetDefaultParameters does.
ZqKeyValueList GetParameterSchema(const std::string& id);
ZqKeyValueList GetDefaultParameters(const std::string& id);
// A new manipulator from parameters that pass its schema; others throw std::invalid_argument
// "<signature>: invalid parameters (<validation report>)" and nothing is built.
std::shared_ptr<StreamBlockManipulator> Create(const std::string& id, const ZqKeyValueList& parameters);
std::shared_ptr<StreamBlockManipulator> Create(const std::string& id);

// Overwrites existing source attributes, attributes of groups (keyed by the group index in
// decimal) and of streams (keyed "(group,stream)"). An override of an attribute that does not
// exist throws std::invalid_argument naming it.
class ManipulateSourceGroupAndStreamAttributes : public StreamBlockManipulator {
 public:
  explicit ManipulateSourceGroupAndStreamAttributes(const ZqKeyValueList& parameters);
  ~ManipulateSourceGroupAndStreamAttributes() override;

  static std::string Id();
  static ZqKeyValueList DefaultParameters();
  static Json::Schema::RootSchema<Json::Schema::Object> ParameterSchema();

 protected:
  void RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) override;

 private:
  ZqKeyValueList mSourceOverrides;
  std::map<std::string, ZqKeyValueList> mGroupOverrides;
  std::map<std::string, ZqKeyValueList> mStreamOverrides;
};

// Replaces a sample that is above the absolute threshold and more than the ratio threshold times
// its neighbour (the sample before it; the first sample of a block looks at the second) by that
// neighbour, logging each replacement.
class RemoveExtremeSpikeValuesInArrayAudio : public ArrayAudioDataManipulator {
 public:
  RemoveExtremeSpikeValuesInArrayAudio(float ratioThreshold, int16_t absoluteThreshold);
  explicit RemoveExtremeSpikeValuesInArrayAudio(const ZqKeyValueList& parameters);
  ~RemoveExtremeSpikeValuesInArrayAudio() override;

  static std::string Id();
  static ZqKeyValueList DefaultParameters();
  static Json::Schema::RootSchema<Json::Schema::Object> ParameterSchema();

 protected:
  std::shared_ptr<const MultiplexedStreamBlock> ManipulateArrayData(
      std::shared_ptr<const MultiplexedStreamBlock> block, std::shared_ptr<const ArrayConfiguration> configuration,
      std::shared_ptr<const ArrayGroup> arrayGroup, ZqTimeInterval& offset) override;

 private:
  float mRatioThreshold;
  float mAbsoluteThreshold;
};

// Drops every block (stride 0 or 1) or every n-th block, counting from the first, of the streams
// of one kind; the streams stay declared.
class RemoveStream : public ArrayStreamDataManipulator {
 public:
  RemoveStream(std::string selectedStream, int64_t removeStride);
  explicit RemoveStream(const ZqKeyValueList& parameters);
  ~RemoveStream() override;

  static std::string Id();
  static ZqKeyValueList DefaultParameters();
  static Json::Schema::RootSchema<Json::Schema::Object> ParameterSchema();

 protected:
  std::shared_ptr<const MultiplexedStreamBlock> ManipulateStreamData(
      std::shared_ptr<const MultiplexedStreamBlock> block) override;

 private:
  int64_t mRemoveStride;
  int64_t mBlockCounter = 0;
};

// Adds simulated point sources to the array audio: each array stream gets its own simulation of
// every source, heard from the first block at or after the source's insert point. The recorded
// samples are scaled by the original-signal gain first; sums are saturated to 16 bits.
class ArrayDataInjector : public ArrayAudioDataManipulator {
 public:
  // A source of simulated array audio, heard from its insert point on.
  class AudioSource {
   public:
    explicit AudioSource(ZqTimeInterval insertPoint) : mInsertPoint(insertPoint) {}
    virtual ~AudioSource();
    virtual std::shared_ptr<AudioSource> Clone() const = 0;
    // Whether Clone gives an independent source (no simulation made yet).
    virtual bool IsCloneable() const = 0;
    virtual std::shared_ptr<ZqSimulation::PointSourceSimulator> GetSimulator(
        std::shared_ptr<const ArrayConfiguration> configuration, const ZqAffineTransform<float>& transform,
        double soundSpeed, double temperature) = 0;

    // The data (16-bit interleaved, may be empty) with this source's next simulated block added,
    // once the offset has reached the insert point and while the simulation gives blocks.
    std::shared_ptr<ZqDataBlock> InjectData(std::shared_ptr<ZqDataBlock> data, ZqTimeInterval offset,
                                            std::shared_ptr<const ArrayConfiguration> configuration,
                                            const ZqAffineTransform<float>& transform, double soundSpeed,
                                            double temperature);

   protected:
    ZqTimeInterval mInsertPoint;
  };

  // A point source of ZqSimulation::PointSourceSimulator from its "simulator" parameters.
  class AudioPointSource : public AudioSource {
   public:
    explicit AudioPointSource(const ZqKeyValueList& parameters);
    ~AudioPointSource() override;

    static ZqKeyValueList DefaultParameters();
    static Json::Schema::Schema<Json::Schema::Object> ParameterSchema();

    std::shared_ptr<AudioSource> Clone() const override;
    bool IsCloneable() const override { return !mSimulator; }
    std::shared_ptr<ZqSimulation::PointSourceSimulator> GetSimulator(
        std::shared_ptr<const ArrayConfiguration> configuration, const ZqAffineTransform<float>& transform,
        double soundSpeed, double temperature) override;

   private:
    ZqKeyValueList mSimulatorParameters;
    std::shared_ptr<ZqSimulation::PointSourceSimulator> mSimulator;
  };

  explicit ArrayDataInjector(const ZqKeyValueList& parameters);
  // The gain is a linear amplitude factor.
  ArrayDataInjector(std::vector<std::shared_ptr<AudioSource>> sources, double originalSignalGain);
  ~ArrayDataInjector() override;

  static std::string Id();
  static ZqKeyValueList DefaultParameters();
  static Json::Schema::RootSchema<Json::Schema::Object> ParameterSchema();

 protected:
  std::optional<ZqKeyValueList> ManipulateStreamAttr(uint64_t groupIndex, uint64_t streamIndex,
                                                     std::optional<ZqKeyValueList> attributes,
                                                     const BlockSourceFormat::FormatType& target) override;
  std::shared_ptr<const MultiplexedStreamBlock> ManipulateArrayData(
      std::shared_ptr<const MultiplexedStreamBlock> block, std::shared_ptr<const ArrayConfiguration> configuration,
      std::shared_ptr<const ArrayGroup> arrayGroup, ZqTimeInterval& offset) override;

 private:
  std::map<StreamIdentifier, std::vector<std::shared_ptr<AudioSource>>> mStreamSources;
  std::vector<std::shared_ptr<AudioSource>> mSources;
  double mOriginalSignalGain = 1.0;
};

// Converts the array audio between 44100, 33075, 22050 and 16537.5 Hz: each channel upsampled by
// L, low-passed by the antialiasing FIR of factor max(L, D) and every D-th sample kept, computed
// in polyphase form. Filter history and decimation phase carry from block to block, so no sample
// is lost and block timestamps follow the output rate. Output is rounded and saturated to 16
// bits. A conversion the filters cannot do (22050 to 33075) is refused while the header is read.
class ResampleArrayAudio : public ArrayAudioDataManipulator {
 public:
  // Throws std::invalid_argument for a rate outside the four.
  explicit ResampleArrayAudio(double targetSampleRate);
  explicit ResampleArrayAudio(const ZqKeyValueList& parameters);
  ~ResampleArrayAudio() override;

  static std::string Id();
  static ZqKeyValueList DefaultParameters();
  static Json::Schema::RootSchema<Json::Schema::Object> ParameterSchema();

  struct Factors {
    int up = 1;
    int down = 1;
  };
  // L and D for the conversion; throws std::invalid_argument for a rate outside the four.
  static Factors FactorsFor(double inputRate, double targetRate);

 protected:
  std::optional<ZqKeyValueList> ManipulateGroupAttr(uint64_t groupIndex,
                                                    std::optional<ZqKeyValueList> attributes) override;
  // Refuses a FLAC stream kept as FLAC whose resampled blocks would not be whole blocks of the
  // array at the new rate (the FLAC blocks decode to exactly that many samples).
  std::optional<ZqKeyValueList> ManipulateStreamAttr(uint64_t groupIndex, uint64_t streamIndex,
                                                     std::optional<ZqKeyValueList> attributes,
                                                     const BlockSourceFormat::FormatType& target) override;
  std::shared_ptr<const MultiplexedStreamBlock> ManipulateArrayData(
      std::shared_ptr<const MultiplexedStreamBlock> block, std::shared_ptr<const ArrayConfiguration> configuration,
      std::shared_ptr<const ArrayGroup> arrayGroup, ZqTimeInterval& offset) override;

 private:
  struct Chain;
  // Samples per channel of an input block and of a block of the array at the target rate.
  struct BlockLengths {
    long long input = 0;
    long long output = 0;
    double inputRate = 0;
  };
  std::map<uint64_t, BlockLengths> mBlockLengths;

  // The taps of the antialiasing filter of a factor, designed once.
  const std::vector<float>& Taps(int factor);

  double mTargetSampleRate;
  std::map<int, std::vector<float>> mTaps;
  std::map<StreamIdentifier, std::shared_ptr<Chain>> mChains;
};

// Keeps the chosen tiles (array stream groups, by group index or by array serial number) of a
// multi-tile recording, with the non-array groups unless told otherwise: the other groups go
// with their streams and blocks, the kept ones are numbered again in ascending order of their
// old index, and the source's array group is rewritten to the kept arrays. A recording whose
// source describes no array group is refused.
class RemoveTilesFromMultiTile : public StreamBlockManipulator {
 public:
  RemoveTilesFromMultiTile(uint64_t tileCount, bool removeNonArrayGroups);
  explicit RemoveTilesFromMultiTile(const ZqKeyValueList& parameters);
  ~RemoveTilesFromMultiTile() override;

  static std::string Id();
  static ZqKeyValueList DefaultParameters();
  static Json::Schema::RootSchema<Json::Schema::Object> ParameterSchema();

  bool KeepGroup(uint64_t groupIndex) const;
  // The group's index in the new recording; the number of kept groups for a group not kept.
  uint64_t GetNewGroupIndex(uint64_t groupIndex) const;

 protected:
  void RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) override;

 private:
  void Keep(uint64_t groupIndex);
  ZqKeyValueList SourceHook(ZqKeyValueList attributes);

  std::vector<uint64_t> mKeptGroups;  // ascending, each once
  std::vector<std::string> mKeptSerialNumbers;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  std::map<uint64_t, std::shared_ptr<const ArrayConfiguration>> mArrayConfigurations;
  bool mRemoveNonArrayGroups = false;
};

}  // namespace ZqDsp::StreamBlockManipulators
