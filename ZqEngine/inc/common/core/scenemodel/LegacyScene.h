#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ParametricEqualizerConfig;
class ZqInputStream;

// Scene files of version 4.0: a scene as complete key frames of the view, the sound map and
// the listening beams. Read only, to be turned into a scene of the current model by the legacy
// scene loader. Not locked: made and used on one thread.
namespace legacy {

// The camera view of a key frame: "zoom", "panX", "panY" (required), "rotation" (degrees,
// default 0), "grayscale" (default false). A key frame without one has zoom 1 and colour.
struct VideoViewState {
  VideoViewState() = default;
  explicit VideoViewState(const ZqKeyValueList& list);

  float zoom = 1.0f;
  ZqPoint2<float> pan;
  ZqAngle<float> rotation;
  bool grayscale = false;
};

// The sound map's view settings of a key frame. A key frame without them (or whose list lacks
// "automatic") keeps the fixed values below and `present` false.
struct PlottingViewSettings {
  PlottingViewSettings() = default;
  explicit PlottingViewSettings(const ZqKeyValueList& list);

  bool automatic = true;
  float dbLow = -1.0f;
  float dbHigh = -1.0f;
  float broadDynamic = 3.0f;
  float narrowDynamic = 3.0f;
  bool present = false;
  bool sourceSuppressionEnabled = false;
  ZqPoint2<float> sourceSuppressionPoint;
  bool contourPlotting = false;
};

// One listening beam of a key frame.
struct BeamformerState {
  // Empty id, the origin as focal point, 0 dB, a new default equaliser.
  BeamformerState();
  // "beamformerId" (default "BeamformerGraph"), "focalpointX/Y/Z" and "gainInDb" (required),
  // "secondaryFocalPoints", the equaliser ("parametricEqualizerConfig", or "highpassFrequency",
  // "lowpassFrequency" and "filtersEnabled"), "limiterEnabled", "customParameters".
  explicit BeamformerState(const ZqKeyValueList& list);

  std::string beamformerId;
  ZqPoint3<float> focalPoint;
  std::vector<ZqPoint3<float>> secondaryFocalPoints;
  float gainInDb = 0.0f;
  std::shared_ptr<ParametricEqualizerConfig> equalizer;
  bool limiterEnabled = false;
  ZqKeyValueList customParameters;
};

// The sound-map plotter of a key frame: its plotting quad (top-left, top-right, bottom-right,
// bottom-left), size and kind ("PlottingId").
class IntensityPlotterState {
 public:
  explicit IntensityPlotterState(const ZqKeyValueList& list);
  virtual ~IntensityPlotterState();
  // The twelve corner keys (top-left, top-right, bottom-left, bottom-right; x, y, z each),
  // "PlottingWidth", "PlottingHeight", "PlottingId".
  virtual ZqKeyValueList AsList() const;

  ZqQuad3<float> plottingQuad;
  int32_t plottingWidth = 0;
  int32_t plottingHeight = 0;
  std::string plottingId;
};

// "BroadbandLowpassFrequency", "BroadbandHighpassFrequency", "RemoveIndices" (optional).
class BroadbandPlotterState : public IntensityPlotterState {
 public:
  explicit BroadbandPlotterState(const ZqKeyValueList& list);
  ZqKeyValueList AsList() const override;
  bool operator==(const BroadbandPlotterState& other) const;

  float lowpassFrequency = 0.0f;
  float highpassFrequency = 0.0f;
  std::vector<int32_t> removeIndices;
};

// "NarrowbandFrequency".
class NarrowbandPlotterState : public IntensityPlotterState {
 public:
  explicit NarrowbandPlotterState(const ZqKeyValueList& list);
  ZqKeyValueList AsList() const override;
  bool operator==(const NarrowbandPlotterState& other) const;

  float narrowbandFrequency = 0.0f;
};

// A complete snapshot at one instant. "type" 0 ("linearInterpolation") blends the interpolating
// states from the previous key frame, 1 switches.
struct KeyFrame {
  // Reads "time" (required) and the optional records; beam indices are decimal 32-bit texts
  // (std::invalid_argument or std::out_of_range for anything else).
  explicit KeyFrame(const ZqKeyValueList& list);

  ZqTimestamp time;
  std::map<int32_t, BeamformerState> beamformerStates;
  VideoViewState videoViewState;
  PlottingViewSettings plottingViewSettings;
  std::shared_ptr<IntensityPlotterState> intensityPlotterState;
  ZqKeyValueList userEnvironment;
  std::string plotMode;
  std::string weighting;
  int32_t type = 1;
};

class Scene {
 public:
  // Reads a 4.0 file from the stream's read position, reporting progressStart + progressSpan x
  // read position / length to `progress` (may be empty). Throws std::runtime_error "legacy::
  // Scene::Scene(std::shared_ptr<ZqInputStream>, std::function<void (double)>, double, double):
  // Invalid file. Expected prefix: ZQSC" and "...: Invalid file. Expected file version 4.0", the
  // key-value list's, the stream's and AddKeyFrame's errors.
  Scene(std::shared_ptr<ZqInputStream> stream, std::function<void(double)> progress, double progressStart,
        double progressSpan);

  // Throws std::invalid_argument "Scene::AddKeyFrame() ERROR: There is already a key-frame at
  // this timestamp".
  void AddKeyFrame(const KeyFrame& keyFrame);
  // Throws std::runtime_error "Scene::GetFirstKeyFrame() No keyframes available".
  KeyFrame GetFirstKeyFrame() const;
  // The key frame with the least time after t. Throws std::range_error "SceneFrame::
  // GetFirstKeyFrameAfter() no keyframe were found after <t, nine decimals, UTC>".
  KeyFrame GetFirstKeyFrameAfter(const ZqTimestamp& t) const;

  ZqTimestamp start;
  ZqTimestamp end;
  std::string name;
  std::string description;
  std::string arrayGrouping;

 private:
  std::map<ZqTimestamp, KeyFrame> mKeyFrames;
};

}  // namespace legacy
