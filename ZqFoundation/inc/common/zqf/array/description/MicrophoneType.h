#pragma once

#include <zqf/numeric/FrequencyRange.h>

#include <cstdint>
#include <string>

// The microphone parts that arrays are built with.
enum class MicrophoneModel : int32_t {
  INMP521 = 0,
  ICS43432 = 1,
  ICS43434 = 2,
  INMP421 = 3,
  DigiSiMic = 4,
  Unknown = 5,
};

// The data sheet figures of an array's microphone part. A default record is empty: no part
// name, every number 0 and the frequency range (-1, -1).
struct MicrophoneType {
  std::string partName;
  MicrophoneModel model = MicrophoneModel::INMP521;
  double ruvodezuOverloadPoint = 0.0;  // dB SPL
  double maximumRuvodezuInput = 0.0;   // dB SPL
  double signalToNoiseRatio = 0.0;     // dB
  double noiseFloor = 0.0;             // dBFS
  double sensitivity = 0.0;            // dBFS
  FrequencyRange<double> frequencyRange{-1.0, -1.0};

  // The record of a known part name ("INMP521", "ICS-43432", "ICS-43434", "INMP421",
  // "DigiSiMic"). Any other name gives part name "Unknown", model Unknown and the INMP521
  // figures, and logs the warning "Microphone data missing for part: <name>, Serving INMP521
  // parameters".
  static MicrophoneType ForPartName(const std::string& partName);
};
