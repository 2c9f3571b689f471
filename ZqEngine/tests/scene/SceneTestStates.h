/*
 * Supplies the states that the scene tests schedule, compare and read back. Each class wraps one
 * double, writes it under the key "level" in AsList and rebuilds it from such a list in
 * CreateState, which lets a stored list and a type name stand for a state. The two classes are
 * alike except for blending, so a test can tell rules about kinds from rules about values. The
 * constant at the end registers both names.
 */
#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <memory>
#include <string>

// Two small state kinds for the tests of scenes: "SceneTestLevelState" holds a number and does
// not interpolate; "SceneTestBlendState" holds a number and blends it linearly. Both register
// when the test program starts.
class SceneTestLevelState : public ZqSceneStateBase<SceneTestLevelState> {
 public:
  static constexpr const char kTypeName[] = "SceneTestLevelState";
  explicit SceneTestLevelState(double level) : mLevel(level) {}
  // A list without the key "level" makes Get throw, and the exception passes on to the caller.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list) {
    return std::make_shared<SceneTestLevelState>(list.Get("level").GetDouble());
  }
  std::string GetStateType() const override { return kTypeName; }
  std::string ToString() const override { return "level " + std::to_string(mLevel); }
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override {
    // The pointer cast gives null for a null pointer and for another kind alike, so both compare
    // unequal instead of throwing.
    const auto* level = dynamic_cast<const SceneTestLevelState*>(other.get());
    return level != nullptr && level->mLevel == mLevel;
  }
  ZqKeyValueList AsList() const override { return ZqKeyValueList{{"level", ZqValue(mLevel)}}; }
  double Level() const { return mLevel; }

 private:
  double mLevel;
};

class SceneTestBlendState : public ZqSceneStateBase<SceneTestBlendState> {
 public:
  static constexpr const char kTypeName[] = "SceneTestBlendState";
  explicit SceneTestBlendState(double level) : mLevel(level) {}
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list) {
    return std::make_shared<SceneTestBlendState>(list.Get("level").GetDouble());
  }
  std::string GetStateType() const override { return kTypeName; }
  std::string ToString() const override { return "blend " + std::to_string(mLevel); }
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override {
    const auto* blend = dynamic_cast<const SceneTestBlendState*>(other.get());
    return blend != nullptr && blend->mLevel == mLevel;
  }
  std::shared_ptr<ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState> target,
                                            double fraction) const override {
    // The target must not be null, as it is dereferenced here; a target of another kind throws
    // std::bad_cast.
    const double to = dynamic_cast<const SceneTestBlendState&>(*target).mLevel;
    // The fraction is not clamped. From 1 towards 3 at 0.5 this gives 1 + (3 - 1) * 0.5 = 2.
    return std::make_shared<SceneTestBlendState>(mLevel + (to - mLevel) * fraction);
  }
  bool SupportsInterpolation() const override { return true; }
  ZqKeyValueList AsList() const override { return ZqKeyValueList{{"level", ZqValue(mLevel)}}; }
  double Level() const { return mLevel; }

 private:
  double mLevel;
};

// Being inline, this is one object however many test files include the header. The && stops at the
// first false, so true means that both registrations succeeded.
inline const bool kSceneTestStatesRegistered = SceneTestLevelState::RegisterType(SceneTestLevelState::kTypeName) &&
                                               SceneTestBlendState::RegisterType(SceneTestBlendState::kTypeName);
