#pragma once

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ArrayConfiguration;
class ArrayGroup;
class ArrayInputStreamGroup;
class PlaybackStreamGroup;
class ZqFilter;

// A short int16 recording of random array audio, optionally band-limited, shaped like the
// arrays of a group, and playable again as a source (the array health check feeds its beam
// sweeps from it). The recording lives in a folder of the generator's own, made afresh under the
// system's temporary folder, and only as long as the generator: it is written during
// construction, and the folder with everything in it is removed on destruction.
//
// The data: a Mersenne Twister (mt19937) seeded with 1 draws integers uniformly from -32767 to
// 32767, samples-per-channel times block-count values in one sequence; with filtering, the
// sequence passes a low-pass and then a high-pass (each a second-order Butterworth section
// cascaded 13 times, cutoffs in hertz at the array sample rate). Every channel of a frame and
// every stream group carry the same sample, so equal sizes give equal data on every run.
//
// Everything runs on the caller's thread. Handed out as shared pointers, not copied.
class RandomArrayDataGenerator {
 public:
  // The filter passes applied to the sequence.
  static constexpr int kCascadingFactor = 13;

  // Test data for connected arrays: the configuration of the first input; its group attributes
  // with "ArraySerial" set to the serial number of the group's element 0; one stream group per
  // input. Throws std::runtime_error "<signature>: at least one ArrayConfiguration object
  // needed" without inputs.
  static std::shared_ptr<RandomArrayDataGenerator> Create(
      std::shared_ptr<const ArrayGroup> group, const std::vector<std::shared_ptr<ArrayInputStreamGroup>>& inputs,
      ZqTimestamp start, ZqTimestamp end, const std::string& name, bool filter, float highpassCutoff,
      float lowpassCutoff);
  // Test data for an array type that is not connected: a configuration of that type, firmware and
  // rate (serial and part number "Test array", no calibration); group attributes "Type"
  // "MicrophoneArray", "ArrayType", "ArraySerial" (element 0's serial number),
  // "ArrayFirmwareVersion" (full text form), "ArraySampleRate"; one stream group per element of
  // the group. The configuration's errors pass out.
  static std::shared_ptr<RandomArrayDataGenerator> CreateTestData(std::shared_ptr<const ArrayGroup> group,
                                                                  const std::string& arrayType, ZqVersion firmware,
                                                                  double sampleRate, ZqTimestamp start, ZqTimestamp end,
                                                                  const std::string& name, bool filter,
                                                                  float highpassCutoff, float lowpassCutoff);

  // Makes the private folder and the file name, builds the filters when asked, removes whatever
  // lies at the file name and writes the recording, all before returning.
  //
  // The file name is "Random_data_<high-pass>_<low-pass>_<now>.zqlint16" (cutoffs with six
  // decimals, now as ZqDateTime text) for an empty name, else "<name>.zqlint16", in the private
  // folder either way. Throws std::invalid_argument "RandomArrayDataGenerator: invalid recording
  // name \"<name>\"" for a name holding "/", ".." or NUL. Errors of the file system and of the
  // writer pass out; nothing is left behind then.
  RandomArrayDataGenerator(std::shared_ptr<const ArrayGroup> group,
                           std::shared_ptr<const ArrayConfiguration> configuration, ZqKeyValueList groupAttributes,
                           uint64_t groupCount, ZqTimestamp start, ZqTimestamp end, const std::string& name,
                           bool filter, float highpassCutoff, float lowpassCutoff);
  // Removes the private folder with everything in it; failures are ignored.
  ~RandomArrayDataGenerator();

  RandomArrayDataGenerator(const RandomArrayDataGenerator&) = delete;
  RandomArrayDataGenerator& operator=(const RandomArrayDataGenerator&) = delete;

  // A new, independent playback group over the recording on each call. An encrypted recording
  // would be refused with std::runtime_error "RandomArrayDataGenerator::GetRandomDataSource:
  // Encrypted files not supported".
  std::shared_ptr<PlaybackStreamGroup> GetRandomDataSource();
  std::string GetRandomDataFileName() const;
  // The private folder that holds the recording.
  const std::filesystem::path& GetFolder() const { return mFolder; }
  // Removes what lies at the file name (a folder with its contents, anything else as one file);
  // nothing there, nothing happens. Never touches anything outside the private folder.
  void DeleteFile();
  // Writes the recording at the file name: source attributes "Type" "File", "FileVersion"
  // "zqlint16 1.0", "ArrayGroup" (the group's key-value form); groupCount stream groups with
  // the given attributes, each with one stream ("Type" "ArrayAudio", "ArrayAudioFormat"
  // "Int16Interleaved"); (end - start) / block duration blocks, truncated, per group. The
  // writer's errors pass out.
  void WriteRandomDataFile(const std::shared_ptr<const ArrayGroup>& group,
                           const std::shared_ptr<const ArrayConfiguration>& configuration,
                           const ZqKeyValueList& groupAttributes, uint64_t groupCount, ZqTimestamp start,
                           ZqTimestamp end);

 private:
  std::filesystem::path mFolder;
  std::string mFileName;
  std::unique_ptr<ZqFilter> mLowPassFilter;
  std::unique_ptr<ZqFilter> mHighPassFilter;
};
