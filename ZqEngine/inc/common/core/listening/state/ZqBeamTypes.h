#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The listening methods of a beam. ZqBeam derives from this class, so the enumeration reads as
// ZqBeam::BeamformerType there; the beam states use it without the beam.
class ZqBeamTypes {
 public:
  // Stored as a 32-bit integer; values outside 0..5 may reach a beam from old data.
  enum BeamformerType : int32_t {
    DAS = 0,     // "Regular"
    ANC = 1,     // "Adaptive noise cancelling"
    AEB = 2,     // "Noise cancelling with noise beam"
    SM = 3,      // "Solo microphone"
    STEREO = 4,  // "Stereo microphone"
    OB = 5,      // "Omni beam"
  };

  // "DAS", "ANC", "AEB", "SM", "STEREO", "OB"; nothing for a value outside 0..5.
  static std::optional<std::string> GetBeamformerTypeString(BeamformerType type);
  // The type whose text equals text exactly (case matters); nothing for any other text.
  static std::optional<BeamformerType> GetBeamformerTypeFromString(std::string_view text);
  // "Regular", ..., "Omni beam" as listed above; empty for a value outside 0..5.
  static std::string GetBeamformerTypeDescription(BeamformerType type);
};
