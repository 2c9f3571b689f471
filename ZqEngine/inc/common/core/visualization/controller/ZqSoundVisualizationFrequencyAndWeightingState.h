#pragma once

#include <core/scene/ZqSceneStateBase.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/math/geometry/ZqQuad3.h>

#include <memory>
#include <string>

class ZqKeyValueList;

// The frequency range, weighting, averaging, eraser and plotting area of a view's map: the scene
// state "ZqSoundVisualizationFrequencyAndWeightingState". Does not interpolate.
//
// Key-value form, every key required: "frequencyLowerBound", "frequencyUpperBound" (numbers,
// hertz), "soundWeighting", "soundAveraging" (enumeration values), "eraserActive" (bool),
// "suppressionPoint" ({"x", "y"}), "plottingQuad" ({"topLeft", "topRight", "bottomRight",
// "bottomLeft"}, each {"x", "y", "z"}).
class ZqSoundVisualizationFrequencyAndWeightingState
    : public ZqSceneStateBase<ZqSoundVisualizationFrequencyAndWeightingState> {
 public:
  static constexpr const char kTypeName[] = "ZqSoundVisualizationFrequencyAndWeightingState";

  ZqSoundVisualizationFrequencyAndWeightingState(float lowerHz, float upperHz, ZqWeightings::SoundWeighting weighting,
                                                 ZqWeightings::SoundPowerAverage averaging, bool eraserActive,
                                                 ZqPoint2<float> suppressionPoint, ZqQuad3<float> plottingQuad);

  // Throws as ZqKeyValueList::Get for a missing key, as the ZqValue conversions for a value of
  // another kind.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  float GetLowerBoundHz() const { return mLowerHz; }
  float GetUpperBoundHz() const { return mUpperHz; }
  ZqWeightings::SoundWeighting GetSoundWeighting() const { return mWeighting; }
  ZqWeightings::SoundPowerAverage GetSoundAveraging() const { return mAveraging; }
  bool IsEraserActive() const { return mEraserActive; }
  ZqPoint2<float> GetSuppressionPoint() const { return mSuppressionPoint; }
  ZqQuad3<float> GetPlottingQuad() const { return mPlottingQuad; }

  std::string GetStateType() const override;
  // "Frequency selection: (<lower>, <upper>), Sound weighting: <name>, Average time: <name>"
  // [", Suppression point: <x,y>" while the eraser is active] ", Visualization area: (topleft:
  // ..., topright: ..., bottomright: ..., bottomleft: ...)"; no name for values outside the
  // enumerations.
  std::string ToString() const override;
  // Every field equal, the point even while the eraser is off; bounds compared exactly.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  ZqKeyValueList AsList() const override;

 private:
  float mLowerHz;
  float mUpperHz;
  ZqWeightings::SoundWeighting mWeighting;
  ZqWeightings::SoundPowerAverage mAveraging;
  bool mEraserActive;
  ZqPoint2<float> mSuppressionPoint;
  ZqQuad3<float> mPlottingQuad;
};

extern template class ZqSceneStateBase<ZqSoundVisualizationFrequencyAndWeightingState>;
