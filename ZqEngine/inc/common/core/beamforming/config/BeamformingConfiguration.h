#pragma once

#include <core/beamforming/config/SubarrayConfiguration.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ArrayGroup;
class StreamGroupSource;
class ZqFilter;
class ZqKeyValueList;

namespace BeamformingConfig {

// The geometry a configuration was made for: 64 lower-case hexadecimal digits.
using ArrayGeometryHash = std::string;

}  // namespace BeamformingConfig

// How to beamform with one array group for one purpose: per beamformer sample rate (hertz,
// matched exactly), the ordered subarrays that split the audio band, each with its band filter.
// Complete when constructed and never changed afterwards; shared as
// std::shared_ptr<const BeamformingConfiguration> and read from any thread without locking.
class BeamformingConfiguration {
 public:
  enum ConfigMainUsage : int32_t {
    Unknown = 0,
    HighQualityAudio = 1,
    BroadbandPlottingLowResolution = 2,
    BroadbandPlottingHighResolution = 3,
    NarrowbandPlotting = 4,
    SimpleLiveAudio = 5,
  };

  enum BeamformerType : int32_t { DelayAndSum = 0, FilterAndSum = 1 };

  // The generator that made a configuration: 0 is generator 1.0, 1 is 2.0, 2 is 3.0.
  enum GeneratorVersion : int32_t { Generator_1_0 = 0, Generator_2_0 = 1, Generator_3_0 = 2 };

  // Takes the fraction of the work done (0 to 1) and returns true to stop the work. An empty one
  // is never called.
  using ReportProgress = std::function<bool(float)>;

  // Name, then free-text description.
  using Description = std::pair<std::string, std::string>;

  // The band filter of one subarray. The filter is a prototype: a user takes its own CleanCopy,
  // so the configuration's filter keeps no history.
  struct SubarrayFilter {
    BeamformingConfig::FrequencyRange frequencyRange{-1.0, -1.0};
    std::shared_ptr<ZqFilter> filter;
  };

  // Sample rate (hertz) -> the subarrays at that rate; a subarray's position is its index.
  using SubarrayMap = std::map<double, std::vector<std::pair<SubarrayConfiguration, SubarrayFilter>>>;

  // Beamformer type text: 0 "DelayAndSum", 1 "FilterAndSum". Built once, race-free.
  static const std::map<BeamformerType, std::string>& BeamformerTypeString();

  // Empty name, description and hash, usage Unknown, delay-and-sum, no sample rates.
  BeamformingConfiguration();
  BeamformingConfiguration(ConfigMainUsage usage, Description description, BeamformingConfig::ArrayGeometryHash hash,
                           BeamformerType type, SubarrayMap subarrays);
  // Reads the JSON document at path, through the deciphering stream when encrypted. Every
  // failure of the file or the document leaves the constructor; no object results.
  BeamformingConfiguration(const std::string& path, bool encrypted);
  // Reads the key-value form (the document as a list) in the same way.
  explicit BeamformingConfiguration(const ZqKeyValueList& list);

  // The document: "configName", "configDescription", "arrayGeometryHash", "configMainUse",
  // "beamformerType", "beamformerParameters" (per sample rate, text with six decimals, the list
  // of [subarray, {"frequencyRange", "filter"}] entries). Filters with feedback keep it ("a").
  // Throws std::invalid_argument for a subarray without filter.
  ZqKeyValueList Serialize() const;
  // Writes the document, named name, as "<hash>_<name>_<usage text>.json" into the custom
  // configuration folder, replacing an older file. Throws std::invalid_argument for a name or
  // hash that cannot be part of a file name (empty name, "/", "..", NUL).
  void SaveAsCustomConfig(const std::string& name) const;
  // Deletes the custom file of that name, hash and usage; true when it existed and is gone.
  // Names are checked as by SaveAsCustomConfig.
  static bool DeleteCustomConfig(const std::string& name, const BeamformingConfig::ArrayGeometryHash& hash,
                                 ConfigMainUsage usage);
  // The geometry hash: SHA-256 (64 lower-case hexadecimal digits) of
  // "BeamformerConfigElementString" followed by "_<id>" for every distinct position id of the
  // group's placed microphones, ids ascending. Throws std::runtime_error "<signature>: Need at
  // least one element in group and one array configuration." for no vectors, no group or an
  // empty group, and "<signature>: arrayGroup->GetNumberOfArrayGroupElements() !=
  // microphoneElementVectors.size() (<arrays>,<vectors>)" when they differ.
  static BeamformingConfig::ArrayGeometryHash GetMicrophoneArrayGeometryHash(
      std::shared_ptr<const ArrayGroup> arrayGroup,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors);
  // "additional_configs" in the platform's per-user data folder.
  static std::filesystem::path GetCustomConfigFolder();

  // Selection of configurations. Create, Generate and ListBeamformingConfigs hand their work to
  // the installed Selection (below), which the family core/beamforming/selection (the
  // generators and the cache) installs when it is loaded: code that selects configurations
  // links that family. Without it they throw std::logic_error.
  //
  // Every operation may run on any thread; a configuration found or made is shared and
  // immutable, an empty pointer means none. Where the group's array count differs from the
  // number of element vectors they throw std::runtime_error "void (anonymous
  // namespace)::CheckGroupAndMicrophoneElementVectorListSize(...) Insuficient number of
  // microphone element vectors given. Expected <arrays>, found <vectors>."; an empty group fails
  // as GetMicrophoneArrayGeometryHash does. Generation runs on the caller's thread; a request
  // stopped through reportProgress returns empty and leaves nothing in the cache.

  // The built-in configuration of the geometry and usage, else one made by the latest generator
  // (through the cache).
  static std::shared_ptr<const BeamformingConfiguration> Create(
      ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress);
  // As above for the arrays of a source; arrayGroup, when not empty, replaces the source's group.
  static std::shared_ptr<const BeamformingConfiguration> Create(ConfigMainUsage usage,
                                                                std::shared_ptr<const StreamGroupSource> source,
                                                                std::shared_ptr<const ArrayGroup> arrayGroup);
  // The configuration called name: built-in, custom (product 3 only) or a generator version
  // string; empty when there is none.
  static std::shared_ptr<const BeamformingConfiguration> Create(
      std::string name, ConfigMainUsage usage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress);
  // Generated by that version through the cache. Disabled microphones are part of the cache
  // entry's name, so a configuration made without them is not returned for them. Throws
  // std::runtime_error "<signature> Microphone element vector list was empty." for no vectors.
  static std::shared_ptr<const BeamformingConfiguration> Generate(
      GeneratorVersion version, ConfigMainUsage usage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
      const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones);
  // Generated by the latest generator, never cached.
  static std::shared_ptr<const BeamformingConfiguration> Generate(
      ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
      const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones);
  // The names Create by name accepts for the geometry and usage: built-in ones, the generator
  // versions (newest first), then custom ones; duplicates kept.
  static std::vector<std::string> ListBeamformingConfigs(
      ConfigMainUsage usage, const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      std::shared_ptr<const ArrayGroup> arrayGroup);
  // The configuration of a JSON file, deciphered when encrypted; parser failures propagate.
  static std::shared_ptr<const BeamformingConfiguration> CreateConfigFromFile(const std::filesystem::path& path,
                                                                              bool encrypted);
  // "Solo generated" for HighQualityAudio: one pass-through subarray per supported sample rate
  // whose microphone the listening side chooses. Never cached.
  static std::shared_ptr<const BeamformingConfiguration> CreateAutomaticSoloConfig(
      std::shared_ptr<const ArrayGroup> arrayGroup,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors);
  // As above for one microphone of array arrayIndex; an index outside the group throws
  // std::out_of_range.
  static std::shared_ptr<const BeamformingConfiguration> CreateSoloConfig(
      std::shared_ptr<const ArrayGroup> arrayGroup,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
      const ArrayDescription::MicrophoneElement& element, int arrayIndex);
  // Creates the configurations of the usual usages ahead of use, so that generated ones are in
  // the cache. reportProgress hears the overall fraction done and may stop the work.
  static void StoreConfigsInCache(const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors,
                                  std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress);

  const std::string& GetConfigurationName() const { return mName; }
  const std::string& GetConfigurationDescription() const { return mDescription; }
  const BeamformingConfig::ArrayGeometryHash& GetArrayGeometryHash() const { return mArrayGeometryHash; }
  const ConfigMainUsage& GetConfigMainUsage() const { return mMainUsage; }
  BeamformerType GetBeamformerType() const { return mBeamformerType; }
  const SubarrayMap& GetSubarrayMap() const { return mSubarrays; }

  // 0 for a sample rate that is not a key.
  size_t GetNumberOfSubarrays(double sampleRate) const;
  // Throws std::out_of_range "map::at:  key not found" for an unknown sample rate and
  // "<signature> No subarray configuration exists for index <index>" for an index beyond them.
  const SubarrayConfiguration& GetSubarrayConfiguration(double sampleRate, size_t index) const;
  // Throws std::out_of_range "map::at:  key not found" for an unknown sample rate and "vector"
  // for an index beyond the subarrays.
  const SubarrayFilter& GetSubarrayFilter(double sampleRate, size_t index) const;
  // The first subarray whose usable range holds the frequency (both ends inclusive; an unset
  // lower bound is 0, an unset upper one unbounded); 0 without looking when there is one
  // subarray. Throws std::out_of_range "map::at:  key not found" for an unknown sample rate and
  // std::runtime_error "<signature> could not determine ..." when no subarray matches or a range
  // has neither bound.
  size_t GetSubarrayIndexForFrequency(double sampleRate, float frequency) const;

  // The built-in, custom, cached and generated configurations behind Create, Generate and
  // ListBeamformingConfigs, with their contracts. Installed once, at load time, and never removed.
  class Selection {
   public:
    using ElementVectors = std::vector<ArrayDescription::MicrophoneElementVector>;
    using DisabledMicrophones = std::vector<std::set<ArrayDescription::MicrophoneName>>;
    using ConfigPtr = std::shared_ptr<const BeamformingConfiguration>;

    virtual ~Selection() = default;
    virtual ConfigPtr Create(ConfigMainUsage usage, const ElementVectors& elementVectors,
                             std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) = 0;
    virtual ConfigPtr Create(ConfigMainUsage usage, std::shared_ptr<const StreamGroupSource> source,
                             std::shared_ptr<const ArrayGroup> arrayGroup) = 0;
    virtual ConfigPtr Create(std::string name, ConfigMainUsage usage, const ElementVectors& elementVectors,
                             std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress) = 0;
    virtual ConfigPtr Generate(GeneratorVersion version, ConfigMainUsage usage, const ElementVectors& elementVectors,
                               std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
                               const DisabledMicrophones& disabledMicrophones) = 0;
    virtual ConfigPtr Generate(ConfigMainUsage usage, const ElementVectors& elementVectors,
                               std::shared_ptr<const ArrayGroup> arrayGroup, ReportProgress reportProgress,
                               const DisabledMicrophones& disabledMicrophones) = 0;
    virtual std::vector<std::string> ListBeamformingConfigs(ConfigMainUsage usage, const ElementVectors& elementVectors,
                                                            std::shared_ptr<const ArrayGroup> arrayGroup) = 0;
  };
  // Makes `selection` (never destroyed) the one behind the operations above. Any thread.
  static void InstallSelection(Selection* selection);

  // "unknown", "high-quality-audio", "broadband-plotting-low-resolution",
  // "broadband-plotting-high-resolution", "narrowband-plotting", "simple-live-audio". Throws
  // std::invalid_argument for a value outside 0..5.
  static std::string GetConfigMainUsageString(ConfigMainUsage usage);
  // Those texts and the older spellings, case-sensitive. Throws std::invalid_argument otherwise.
  static ConfigMainUsage GetConfigMainUsageFromString(std::string text);
  // The five usages other than Unknown, in enumeration order.
  static std::vector<ConfigMainUsage> ListConfigMainUsages();

 private:
  friend class BeamformingConfigurationParser;

  std::string mName;
  std::string mDescription;
  BeamformingConfig::ArrayGeometryHash mArrayGeometryHash;
  ConfigMainUsage mMainUsage;
  BeamformerType mBeamformerType;
  SubarrayMap mSubarrays;
};
