#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/state/ZqBeamTypes.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ZqBeamCalculator {

// The request of an offline beam calculation.
struct BeamParameters {
  struct SoloMicrophone {
    int64_t arrayIndex = 0;  // index of the array in the source's array group
    std::string elementName;
    bool operator==(const SoloMicrophone&) const = default;
  };

  ZqBeamTypes::BeamformerType beamType = ZqBeamTypes::DAS;
  BeamformingComplexity beamformingComplexity = BeamformingComplexity::Full;  // not in the list form
  bool autoPositionReferenceBeam = true;
  ZqPoint3<float> referenceBeamFocalPoint{0, 0, 0};
  std::string beamformerConfigName;
  BeamformingConfiguration::ConfigMainUsage beamformerConfigMainUsage = BeamformingConfiguration::HighQualityAudio;
  std::string customConfigPath;
  std::optional<SoloMicrophone> selectSoloMicrophone;
  std::string equalizerPreset;  // empty: no equaliser
  float volumeInDb = 0;
  bool enableMicrophoneMonitor = true;
  std::map<ZqTimestamp, ZqPoint3<float>> track;  // focal points over time
  bool enableLimiter = false;
  uint32_t fileDumpFormat = 0;  // 0 no file, 1 "int16", 2 "float32"
  std::string fileDumpPath;
  ZqPoint3<float> focalPoint{0, 0, 0};  // with an empty track; not in the list form

  bool operator==(const BeamParameters&) const = default;
};

// The 14 keys of the list form, in order. Throws std::runtime_error "Invalid beam type: <n>" and
// "Invalid wave format: <n>" for values without text.
ZqKeyValueList Serialize(const BeamParameters& parameters);
// Starts from the defaults and takes the keys the list has. Throws std::runtime_error for unknown
// texts ("Invalid beam type: <text>", "Invalid wave format: <text>, expected int16 or float32")
// and "Invalid selectSoloMicrophone value type"; the values' and lists' errors pass.
BeamParameters Deserialize(const ZqKeyValueList& list);

}  // namespace ZqBeamCalculator
