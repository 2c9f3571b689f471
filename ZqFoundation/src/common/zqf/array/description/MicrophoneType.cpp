#include <zqf/array/description/MicrophoneType.h>

#include <zqf/log/ZqLog.h>

#include <array>
#include <utility>

namespace {

struct KnownPart {
  const char* partName;
  MicrophoneModel model;
  double signalToNoiseRatio;
  double noiseFloor;
  double startHz;
  double endHz;
};

// Overload point 120 dB SPL, maximum input 160 dB SPL and sensitivity -26 dBFS are common to all.
constexpr std::array<KnownPart, 5> kKnownParts = {{
    {"INMP521", MicrophoneModel::INMP521, 65, -91, 100, 16000},
    {"ICS-43432", MicrophoneModel::ICS43432, 65, -91, 50, 20000},
    {"ICS-43434", MicrophoneModel::ICS43434, 64, -90, 60, 20000},
    {"INMP421", MicrophoneModel::INMP421, 61, -87, 100, 15000},
    {"DigiSiMic", MicrophoneModel::DigiSiMic, 60, -86, 20, 20000},
}};

MicrophoneType FromPart(const KnownPart& part, std::string partName, MicrophoneModel model) {
  MicrophoneType type;
  type.partName = std::move(partName);
  type.model = model;
  type.ruvodezuOverloadPoint = 120;
  type.maximumRuvodezuInput = 160;
  type.signalToNoiseRatio = part.signalToNoiseRatio;
  type.noiseFloor = part.noiseFloor;
  type.sensitivity = -26;
  type.frequencyRange = FrequencyRange<double>(part.startHz, part.endHz);
  return type;
}

}  // namespace

MicrophoneType MicrophoneType::ForPartName(const std::string& partName) {
  for (const KnownPart& part : kKnownParts) {
    if (partName == part.partName) {
      return FromPart(part, part.partName, part.model);
    }
  }
  ZqPrintWarning("Microphone data missing for part: %s, Serving INMP521 parameters", partName.c_str());
  return FromPart(kKnownParts[0], "Unknown", MicrophoneModel::Unknown);
}
