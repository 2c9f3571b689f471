#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <optional>
#include <vector>

class ZqSceneState;
class ZqVideoLayoutState;

// The parts of a ".velpreset" file's "data" list, each read on its own so that a load can apply
// the parts in order and stop at the first that fails. Every part is optional (none when its key
// is missing); a part that is present must have its form, else its reader throws the list's,
// the value's, the scene registry's or the layout state's error.
//
// "userEnvironmentState": "OutsideTemperatureDuringRecording", "TargetDistanceFromArray",
// "TargetDistanceIsUsedForDelayingVideoFrame", all three required. "plotterStates": scene state
// type name -> that state's list. "cameraState": a ZqVideoLayoutState list. "fftMode" (the view
// mode's segment) and "eqEnabled" (the band filter's, -1 for none): whole numbers.
class ZQLPresetFile {
 public:
  static constexpr const char* kEnvironment = "userEnvironmentState";
  static constexpr const char* kPlotterStates = "plotterStates";
  static constexpr const char* kCameraState = "cameraState";
  static constexpr const char* kViewMode = "fftMode";
  static constexpr const char* kBandFilter = "eqEnabled";

  static constexpr const char* kTemperature = "OutsideTemperatureDuringRecording";
  static constexpr const char* kDistance = "TargetDistanceFromArray";
  static constexpr const char* kVideoDelay = "TargetDistanceIsUsedForDelayingVideoFrame";

  struct Environment {
    ZqValue temperature;
    ZqValue distance;
    ZqValue videoDelay;
  };

  static std::optional<Environment> ReadEnvironment(const ZqKeyValueList& data);
  // The states in file order, each made by the scene state registry.
  static std::optional<std::vector<std::shared_ptr<const ZqSceneState>>> ReadPlotterStates(const ZqKeyValueList& data);
  static std::shared_ptr<const ZqVideoLayoutState> ReadCameraState(const ZqKeyValueList& data);
  // A segment number from -1 to 64; std::out_of_range beyond.
  static std::optional<int> ReadSegment(const ZqKeyValueList& data, const char* key);
};
