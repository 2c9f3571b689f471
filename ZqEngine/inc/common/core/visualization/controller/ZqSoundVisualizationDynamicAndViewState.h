#pragma once

#include <core/scene/ZqSceneStateBase.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <map>
#include <memory>
#include <string>

class ZqKeyValueList;

// How a view draws its map: the dynamic-range settings of every mode and the contour and
// mean-reference flags; the scene state "ZqSoundVisualizationDynamicAndViewState". Does not
// interpolate; its description is empty.
//
// Key-value form, every key required: "soundDynamics" (one list per mode in ascending order:
// "mode", "automaticFromTop", "dynamic", "lowerdynamicThresholdIndB" (optional when read,
// default 0), "manualStart", "manualEnd"), "drawContours", "meanAsReference". A later entry of
// the same mode overwrites an earlier one.
class ZqSoundVisualizationDynamicAndViewState : public ZqSceneStateBase<ZqSoundVisualizationDynamicAndViewState> {
 public:
  using DynamicSettings = std::map<ZqSoundVisualization::VisualizationMode, ZqSoundVisualization::SoundDynamicControl>;

  static constexpr const char kTypeName[] = "ZqSoundVisualizationDynamicAndViewState";

  ZqSoundVisualizationDynamicAndViewState(DynamicSettings dynamics, bool drawContours, bool meanAsReference);

  // Throws as ZqKeyValueList::Get for a missing key, as the ZqValue conversions for a value of
  // another kind.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  const DynamicSettings& GetDynamicSettings() const { return mDynamics; }
  bool GetDrawContours() const { return mDrawContours; }
  bool GetMeanAsReference() const { return mMeanAsReference; }

  std::string GetStateType() const override;
  std::string ToString() const override { return {}; }
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  ZqKeyValueList AsList() const override;

 private:
  DynamicSettings mDynamics;
  bool mDrawContours;
  bool mMeanAsReference;
};

extern template class ZqSceneStateBase<ZqSoundVisualizationDynamicAndViewState>;
