#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class MicrophoneMonitor;  // the live microphone monitor of an array (array health)
class ZqAudioCalibration;
class ZqDataBlock;

// The engine's view of one microphone array while it streams: its description, the array sample
// rate with the beamformer sample rate and upsampling factor derived from it, the processing
// block size, the microphones that processing leaves out (those the description marks as not in
// use, and those that microphone monitoring switched off), the monitor that switches them and a
// signal that tells holders when that set changes.
//
// Sample rates are compared as exact doubles. Array rates 22050 and 16537.5 Hz are upsampled by 2
// to the beamformer rates 44100 and 33075 Hz; the other rates are their own beamformer rate. The
// processing block size is the product's block size for the beamformer rate (the processing
// settings in force, read once at construction: 256 at 44100 Hz, 192 at 33075 Hz by default);
// any other beamformer rate, 48000 Hz included, fails construction.
//
// Not copied: holders share one instance (std::shared_ptr). Apart from the auto-disabled
// microphones and the managing monitor nothing changes after construction, and everything may be
// read from any thread. The auto-disabled set and the monitor reference are guarded by one
// mutex; the update signal runs its slots on the thread that set the auto-disabled microphones,
// after that mutex is released, so a slot may call back into the configuration.
//
// Checked accessors throw std::runtime_error "ArrayConfiguration has not loaded
// ArrayDescription" while the description did not load.
class ArrayConfiguration {
 public:
  using MicrophoneNameSet = std::set<ArrayDescription::MicrophoneName>;

  // A placeholder that its owner replaces before use: an empty (not loaded) description, array
  // sample rate 0, processing block size 0, empty sets, empty type, no monitor.
  ArrayConfiguration();
  // Copies the description. Throws std::runtime_error "void
  // ArrayConfiguration::InitiateArrayConfig() Could not determine processing block size for
  // beamformer samplerate <rate as %.17g>Hz" for a beamformer rate other than 44100 and 33075 Hz.
  ArrayConfiguration(const ArrayDescription& description, double arraySampleRate);
  // The description of that array type for that firmware (read from the description folders),
  // with serial, part number and calibration; keeps the type text. The description's errors and
  // the block size error above propagate.
  ArrayConfiguration(std::string arrayType, ZqVersion firmwareVersion, double arraySampleRate, std::string arraySerial,
                     std::string partNumber, std::shared_ptr<const ZqAudioCalibration> calibration);
  // The description read from the array's binary device configuration, kept as its binary
  // representation; the firmware version is accepted and not used. Errors as above.
  ArrayConfiguration(std::shared_ptr<const ZqDataBlock> deviceConfiguration, double arraySampleRate,
                     std::string arraySerial, ZqVersion firmwareVersion,
                     std::shared_ptr<const ZqAudioCalibration> calibration);
  // Copies the description and takes the processing block size from the caller instead of the
  // product, for any array sample rate (tools, codecs and tests that do not beamform; no engine
  // needed). Throws std::invalid_argument "ArrayConfiguration: processing block size must be
  // positive, not <n>" for a block size below 1.
  ArrayConfiguration(const ArrayDescription& description, double arraySampleRate, int processingBlockSize);
  virtual ~ArrayConfiguration();

  ArrayConfiguration(const ArrayConfiguration&) = delete;
  ArrayConfiguration& operator=(const ArrayConfiguration&) = delete;

  // From the stream-group attributes of an array: "ArraySampleRate" (a number, or a string holding
  // one), "ArraySerial" and "ArrayFirmwareVersion" (strings) are required; "AudioCalibration" (a
  // key-value list) is optional; "ArrayDeviceConfiguration" (a data block) selects the block
  // constructor, otherwise "ArrayType" (string) is required and "ArrayPartNumber" (string,
  // default "") is read.
  // A missing key throws std::invalid_argument "ZqKeyValueList::Get() Invalid key: <key>". A value
  // that cannot be read throws its own error text followed by " (stream-group attribute
  // \"<key>\")": as std::invalid_argument when the reader threw one (an unreadable version), else
  // as std::runtime_error (a value of the wrong kind, a text that is no number). The
  // constructors' errors propagate unchanged (an "ArrayDeviceConfiguration" holding no block:
  // "No zip archive"). Nothing is built when anything fails.
  static std::shared_ptr<ArrayConfiguration> Create(ZqKeyValueList attributes);

  // Sample rates and timing.

  double GetArraySampleRate() const { return mArraySampleRate; }
  // 2 for 22050 and 16537.5 Hz, else 1.
  int GetBeamformerUpsamplingFactor() const;
  // The array sample rate times the upsampling factor.
  double GetBeamformerSampleRate() const;
  // Samples per channel of one processing block at the beamformer rate; 0 for the placeholder.
  int GetProcessingBlockSize() const { return mProcessingBlockSize; }
  // The processing block size divided (rounding down) by the upsampling factor: the block length
  // requested from the array's audio stream.
  int GetSamplesPerChannel() const;
  // The sample period of the array rate, in whole nanoseconds; throws for a rate outside 48000,
  // 44100, 33075, 22050 and 16537.5 Hz (ArrayDescription::AudioNetworkProtocol).
  ZqTimeInterval GetAudioSamplePeriod() const;
  static ZqTimeInterval GetSamplePeriodForArraySampleRate(double arraySampleRate);
  // 48000, 44100, 33075, 22050, 16537.5.
  static std::vector<double> GetSupportedArraySampleRates();
  // 44100, 33075.
  static std::vector<double> GetSupportedBeamformerSampleRates();

  // Description access. Good and the unchecked accessors never throw.

  bool Good() const { return mArrayDescription.Good(); }
  const ArrayDescription& GetArrayDescription() const { return mArrayDescription; }
  // True; throws when the description did not load.
  bool CheckArrayDescriptionPresence() const;
  const ArrayDescription::MicrophoneElementVector& GetMicrophoneElements() const;
  // Both: the description's microphone element count (disabled elements included).
  int GetNumberOfChannels() const;
  int GetMicrophoneElementCount() const;
  const ArrayDescription::AudioNetworkProtocol& GetAudioNetworkProtocol() const;
  std::string GetConfigSubPath() const;
  // The device configuration block given to the block constructor; empty otherwise.
  std::shared_ptr<const ZqDataBlock> GetBinaryRepresentation() const;
  // One copy of each configuration's element vector, in input order. Throws the
  // not-loaded error at the first configuration whose description did not load, and
  // std::invalid_argument "static std::vector<ArrayDescription::MicrophoneElementVector>
  // ArrayConfiguration::ExtractMicrophoneElementVectors(const
  // std::vector<std::shared_ptr<const ArrayConfiguration>> &): no configuration at index <i>" at
  // an empty pointer.
  static std::vector<ArrayDescription::MicrophoneElementVector> ExtractMicrophoneElementVectors(
      const std::vector<std::shared_ptr<const ArrayConfiguration>>& configurations);

  // Microphone sets, signal and monitor.

  // The names of the elements the description marks as not in use.
  MicrophoneNameSet GetUnusedMicrophones() const;
  // The microphones switched off by monitoring (names need not be in the description).
  MicrophoneNameSet GetAutoDisabledMicrophones() const;
  // The union of the auto-disabled and the unused microphones.
  MicrophoneNameSet GetDisabledMicrophones() const;
  // Replaces the auto-disabled set, then fires the update signal with this configuration, on
  // every call (also when the set is unchanged).
  void SetAutoDisabledMicrophones(MicrophoneNameSet microphones);
  // The slot runs on the thread that sets the auto-disabled microphones; it is disconnected when
  // the returned object goes or the configuration is destroyed.
  ZqScopedConnection ConnectToUpdateSignal(std::function<void(ArrayConfiguration*)> slot);
  // Keeps a weak reference; an empty pointer clears it.
  void SetManagingMicrophoneMonitor(std::shared_ptr<MicrophoneMonitor> monitor);
  // Empty when none was set or the monitor is gone.
  std::shared_ptr<MicrophoneMonitor> GetManagingMicrophoneMonitor() const;
  // {"ArrayType": type text (empty unless made from a type), "ArraySampleRate": number,
  //  "AutoDisabledMicrophonesList": [index of every description element whose name is
  //  auto-disabled, in description order]}. Throws when the description did not load.
  ZqKeyValueList GetStateInfo() const;

 private:
  // The processing block size of the beamformer rate from the product, and the unused set.
  void InitiateArrayConfig();
  // The unused set from the description's in-use flags.
  void CollectUnusedMicrophones();
  const ArrayDescription& LoadedDescription() const;

  ArrayDescription mArrayDescription;
  double mArraySampleRate = 0.0;
  int mProcessingBlockSize = 0;
  MicrophoneNameSet mUnusedMicrophones;
  // Guards the auto-disabled set and the managing monitor.
  mutable std::mutex mMicrophoneLock;
  MicrophoneNameSet mAutoDisabledMicrophones;
  std::string mArrayType;
  ZqSignal<void(ArrayConfiguration*)> mUpdateSignal;
  std::weak_ptr<MicrophoneMonitor> mManagingMicrophoneMonitor;
};
