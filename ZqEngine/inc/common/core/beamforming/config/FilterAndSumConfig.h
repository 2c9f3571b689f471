#pragma once

#include <core/beamforming/config/MicrophonePositionId.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ZqKeyValueList;

// The parameters of a filter-and-sum subarray, from which the filter design makes one filter per
// microphone. A plain value owned by the subarray that holds it.
struct FilterAndSumConfig {
  // A ring of concentric elements.
  struct RingParameters {
    float radius = 0.0f;        // metres
    float start_offset = 0.0f;  // radians
    // In ring order: the microphone element's name, then a text carried along unchanged.
    std::vector<std::pair<std::string, std::string>> elements;

    bool operator==(const RingParameters&) const = default;
  };

  // The filter length of the design.
  int64_t filterSize = 0;
  // Per microphone position, one weight per frequency bin of the design.
  std::map<BeamformingConfig::MicrophonePositionId, std::vector<float>> broadsideElementWeighting;
  // Names of microphone elements the design leaves out.
  std::set<std::string> staticallyDisabledChannels;
  std::vector<RingParameters> ringParameters;
  // Per wavenumber (rad/m), one weight per phase-mode order.
  std::map<float, std::map<int32_t, float>> phasemodeOrderMapping;

  // The key-value form: "filterSize", "broadsideElementWeighting", "staticallyDisabledChannels",
  // "ringParameters", "phasemodeOrderMapping", always all five. Wavenumber keys are written with
  // six decimals, so a wavenumber reads back as the float its text denotes.
  ZqKeyValueList Serialize() const;
  // Reads the key-value form. "filterSize" and "broadsideElementWeighting" are required, the
  // others optional; missing keys and values of the wrong kind fail in the list access, a bad
  // position key as the position-id reader does. A phase-mode key is read as its leading decimal
  // number (text after it disregarded); one without (a word, "nan", "inf", hexadecimal), a
  // wavenumber outside 0 to the largest float and an order outside -1024 to 1024 throw
  // std::invalid_argument naming the key and the range.
  static FilterAndSumConfig Deserialize(ZqKeyValueList list);

  bool operator==(const FilterAndSumConfig&) const = default;
};
