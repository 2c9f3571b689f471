#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <memory>
#include <string>

class ZqKeyValueList;

// The output settings of a beam (gain, pan, mute, solo, phase inversion): the scene state
// "ZqProcessingBeamOutputState". Immutable; interpolates gain and pan.
//
// Key-value form, every key required: "gainInDb", "pan" (numbers), "muted", "solo",
// "phaseInvert" (booleans).
class ZqProcessingBeamOutputState : public ZqSceneStateBase<ZqProcessingBeamOutputState> {
 public:
  static constexpr const char kTypeName[] = "ZqProcessingBeamOutputState";

  ZqProcessingBeamOutputState(float gainDb, float pan, bool muted, bool solo, bool phaseInverted);
  // A missing key throws as ZqKeyValueList::Get, a value that does not convert as the ZqValue
  // converting getters.
  explicit ZqProcessingBeamOutputState(const ZqKeyValueList& list);

  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  float GetGainDb() const { return mGainDb; }
  float GetPan() const { return mPan; }
  bool IsMuted() const { return mMuted; }
  bool IsSolo() const { return mSolo; }
  bool IsPhaseInverted() const { return mPhaseInverted; }

  std::string GetStateType() const override;
  // "Processing channel parameters: Muted", or "Processing channel parameters: Volume: <gain>
  // dB, Pan: <pan>" and ", PhaseInverted" when the phase is inverted. Solo is not shown.
  std::string ToString() const override;
  // Same type name, mute, solo and phase inversion, and pans less than 0.01 apart; the gain
  // takes no part.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  // Gain and pan (1 - factor) * this + factor * target, not clamped; mute, solo and phase
  // inversion the target's when factor is 1 or more, this state's otherwise. Throws
  // std::invalid_argument when target is null or of another type.
  std::shared_ptr<ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState> target, double factor) const override;
  bool SupportsInterpolation() const override { return true; }
  ZqKeyValueList AsList() const override;

 private:
  float mGainDb;
  float mPan;
  bool mMuted;
  bool mSolo;
  bool mPhaseInverted;
};

extern template class ZqSceneStateBase<ZqProcessingBeamOutputState>;
