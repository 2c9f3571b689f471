#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <string>

namespace ZqAudioImageCalculator {

// What an offline sound map calculation computes; the default is a broadband map of 21 x 11
// points. The list form names the enumerations by text ("broadband", "narrowband"; "db", "dba",
// "dbc"; "impulse", "fast", "slow").
struct AudioImageParameters {
  int32_t width = 21;
  int32_t height = 11;
  int32_t interpolationFactor = 1;
  ZqQuad3<float> imageQuad{{-10, 5, 10}, {10, 5, 10}, {10, -5, 10}, {-10, -5, 10}};
  ZqSoundVisualization::VisualizationMode visMode = ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum;
  bool highResolution = true;
  float selectedNarrowbandFrequency = -1;
  ZqWeightings::SoundWeighting soundWeighting = ZqWeightings::NoWeighting;
  ZqWeightings::SoundPowerAverage soundAveraging = ZqWeightings::Fast;
  bool eraserPointEnabled = false;
  ZqPoint2<float> eraserPointIndex{0, 0};
  float lowerCutoffFrequency = -1;
  float upperCutoffFrequency = -1;
  bool useDifferentInternalConfig = false;
  BeamformingConfiguration::ConfigMainUsage beamformerConfigMainUsage =
      BeamformingConfiguration::BroadbandPlottingHighResolution;
  std::string beamformerConfigName = "bespoke";
  bool dumpImages = false;
  std::string dumpFolder;
  bool useCustomConfig = false;
  std::string customConfigPath;
  bool enableMicrophoneMonitor = true;

  AudioImageParameters() = default;
  // "width", "height" and "imageQuad" are required; the others default as above. "dumpImages"
  // is read, or "dumpPlots" (the key the list form writes) when it is absent. Throws
  // std::runtime_error for an unknown enumeration text, std::invalid_argument naming the key and
  // its range for a "width" or "height" that is no whole number from 2 to 4096 or an
  // "interpolationFactor" that is none from 1 to 16, and the list's and values' errors.
  explicit AudioImageParameters(const ZqKeyValueList& list);
  // 21 entries in field order; throws std::runtime_error for an enumeration value without text.
  explicit operator ZqKeyValueList() const;

  bool operator==(const AudioImageParameters&) const = default;
};

}  // namespace ZqAudioImageCalculator
