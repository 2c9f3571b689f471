#include <modules/diagnostics/ZqBeamParameters.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <array>
#include <stdexcept>

namespace ZqBeamCalculator {
namespace {

constexpr std::array<const char*, 6> kBeamTypes = {"DelayAndSum",      "AdaptiveNoiseCancelling", "RuvodezuEraser",
                                                   "SingleMicrophone", "StereoMicrophone",        "Omni"};
constexpr std::array<const char*, 3> kFormats = {"", "int16", "float32"};

ZqKeyValueList PointList(const ZqPoint3<float>& point) {
  return ZqKeyValueList{{"x", ZqValue(point.x)}, {"y", ZqValue(point.y)}, {"z", ZqValue(point.z)}};
}

}  // namespace

ZqKeyValueList Serialize(const BeamParameters& parameters) {
  const auto type = static_cast<int32_t>(parameters.beamType);
  if (type < 0 || type >= static_cast<int32_t>(kBeamTypes.size())) {
    throw std::runtime_error("Invalid beam type: " + std::to_string(type));
  }
  if (parameters.fileDumpFormat >= kFormats.size()) {
    throw std::runtime_error("Invalid wave format: " + std::to_string(parameters.fileDumpFormat));
  }
  ZqValue solo;
  if (parameters.selectSoloMicrophone) {
    solo = ZqValue(ZqKeyValueList{{"arrayIndex", ZqValue(parameters.selectSoloMicrophone->arrayIndex)},
                                  {"elementName", ZqValue(parameters.selectSoloMicrophone->elementName)}});
  }
  ZqKeyValueList track;
  for (const auto& [time, point] : parameters.track)
    track.Add({static_cast<std::string>(time), ZqValue(PointList(point))});
  return ZqKeyValueList{
      {"beamType", ZqValue(kBeamTypes[static_cast<size_t>(type)])},
      {"autoPositionReferenceBeam", ZqValue(parameters.autoPositionReferenceBeam)},
      {"referenceBeamFocalPoint", ZqValue(ZqPoint3Serializer<float>::AsValueList(parameters.referenceBeamFocalPoint))},
      {"beamformerConfigName", ZqValue(parameters.beamformerConfigName)},
      {"beamformerConfigMainUsage",
       ZqValue(BeamformingConfiguration::GetConfigMainUsageString(parameters.beamformerConfigMainUsage))},
      {"customConfigPath", ZqValue(parameters.customConfigPath)},
      {"selectSoloMicrophone", solo},
      {"equalizerPreset", ZqValue(parameters.equalizerPreset)},
      {"volumeInDb", ZqValue(parameters.volumeInDb)},
      {"enableMicrophoneMonitor", ZqValue(parameters.enableMicrophoneMonitor)},
      {"track", ZqValue(track)},
      {"enableLimiter", ZqValue(parameters.enableLimiter)},
      {"fileDumpFormat", ZqValue(kFormats[parameters.fileDumpFormat])},
      {"fileDumpPath", ZqValue(parameters.fileDumpPath)},
  };
}

BeamParameters Deserialize(const ZqKeyValueList& list) {
  BeamParameters parameters;
  if (list.HasKey("beamType")) {
    const std::string text = list.Get("beamType").GetString();
    bool known = false;
    for (size_t i = 0; i < kBeamTypes.size(); ++i) {
      if (text == kBeamTypes[i]) {
        parameters.beamType = static_cast<ZqBeamTypes::BeamformerType>(i);
        known = true;
      }
    }
    if (!known) throw std::runtime_error("Invalid beam type: " + text);
  }
  if (list.HasKey("autoPositionReferenceBeam")) {
    parameters.autoPositionReferenceBeam = list.Get("autoPositionReferenceBeam").GetBoolean();
  }
  if (list.HasKey("referenceBeamFocalPoint")) {
    parameters.referenceBeamFocalPoint =
        ZqPoint3Serializer<float>::FromValueList(list.Get("referenceBeamFocalPoint").GetValueList());
  }
  if (list.HasKey("beamformerConfigName"))
    parameters.beamformerConfigName = list.Get("beamformerConfigName").GetString();
  if (list.HasKey("beamformerConfigMainUsage")) {
    parameters.beamformerConfigMainUsage =
        BeamformingConfiguration::GetConfigMainUsageFromString(list.Get("beamformerConfigMainUsage").GetString());
  }
  if (list.HasKey("customConfigPath")) parameters.customConfigPath = list.Get("customConfigPath").GetString();
  if (list.HasKey("selectSoloMicrophone")) {
    const ZqValue& solo = list.Get("selectSoloMicrophone");
    if (solo.GetValueType() == ZqValue::ZqValueType::KeyValueList) {
      const ZqKeyValueList& entry = solo.GetKeyValueList();
      parameters.selectSoloMicrophone =
          BeamParameters::SoloMicrophone{entry.Get("arrayIndex").GetInt(), entry.Get("elementName").GetString()};
    } else if (solo.GetValueType() == ZqValue::ZqValueType::Null) {
      parameters.selectSoloMicrophone.reset();
    } else {
      throw std::runtime_error("Invalid selectSoloMicrophone value type");
    }
  }
  if (list.HasKey("equalizerPreset")) parameters.equalizerPreset = list.Get("equalizerPreset").GetString();
  if (list.HasKey("volumeInDb")) parameters.volumeInDb = static_cast<float>(list.Get("volumeInDb").GetDouble());
  if (list.HasKey("enableMicrophoneMonitor")) {
    parameters.enableMicrophoneMonitor = list.Get("enableMicrophoneMonitor").GetBoolean();
  }
  if (list.HasKey("track")) {
    std::map<ZqTimestamp, ZqPoint3<float>> track;
    for (const auto& [key, value] : list.Get("track").GetKeyValueList()) {
      const ZqKeyValueList& point = value.GetKeyValueList();
      track.emplace(ZqTimestamp(key), ZqPoint3<float>(static_cast<float>(point.Get("x").GetDouble()),
                                                      static_cast<float>(point.Get("y").GetDouble()),
                                                      static_cast<float>(point.Get("z").GetDouble())));
    }
    parameters.track = std::move(track);
  }
  if (list.HasKey("enableLimiter")) parameters.enableLimiter = list.Get("enableLimiter").GetBoolean();
  if (list.HasKey("fileDumpFormat")) {
    const std::string text = list.Get("fileDumpFormat").GetString();
    bool known = false;
    for (size_t i = 0; i < kFormats.size(); ++i) {
      if (text == kFormats[i]) {
        parameters.fileDumpFormat = static_cast<uint32_t>(i);
        known = true;
      }
    }
    if (!known) throw std::runtime_error("Invalid wave format: " + text + ", expected int16 or float32");
  }
  if (list.HasKey("fileDumpPath")) parameters.fileDumpPath = list.Get("fileDumpPath").GetString();
  return parameters;
}

}  // namespace ZqBeamCalculator
