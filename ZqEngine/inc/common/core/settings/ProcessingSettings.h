#pragma once

#include <cstdint>
#include <string>

// The product-wide settings of the signal chain: processing block sizes, the default equaliser
// preset, what decides which beamforming configurations the product keeps, and how its recordings
// are named and noted. A product's main module sets them once at start-up
// (ScopedProcessingSettings); before that, and in programs without a product, the defaults below
// hold. Read-only afterwards: the processing code reads them from any thread.
struct ProcessingSettings {
  uint32_t blockSize33075 = 192;  // samples per processing block at 33075 Hz
  uint32_t blockSize44100 = 256;  // at 44100 Hz
  uint32_t blockSize48000 = 270;  // at 48000 Hz (the audio output's pull size)
  std::string defaultEqualizerPreset = "No filter";
  // The highest listening volume a session takes, in dB.
  double maximumListeningVolumeDb = 60.0;
  // Whether the user's custom beamforming configurations are offered beside the built-in ones.
  bool customBeamformingConfigurations = false;
  // The product version as full text; it names the folder of the generated configurations'
  // cache, so that each version keeps its own. The defaults hold the engine's build version.
  std::string productVersion;
  // The product as the notes of a recording's copy name it: "<product id>-<full version>". The
  // defaults hold the engine's full build version alone.
  std::string productText;
  // Whether recording file names also carry the recorded source's identifier.
  bool sourceIdentifierInFileNames = false;

  // The settings in force: those of the newest live ScopedProcessingSettings, else the defaults.
  static const ProcessingSettings& Current();
};

// Puts settings in force for its lifetime; when it ends, the newest scope still alive (else the
// defaults) is in force again. Made and destroyed before and after the processing that reads
// them (the main module's set-up and end, a test's fixture); any thread.
class ScopedProcessingSettings {
 public:
  // The settings stay at this object's address until it is destroyed.
  explicit ScopedProcessingSettings(ProcessingSettings settings);
  ~ScopedProcessingSettings();

  ScopedProcessingSettings(const ScopedProcessingSettings&) = delete;
  ScopedProcessingSettings& operator=(const ScopedProcessingSettings&) = delete;

 private:
  ProcessingSettings mSettings;
};
