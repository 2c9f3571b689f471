#pragma once

#include <memory>
#include <stdexcept>
#include <string>

class ZqKeyValueList;

// One immutable snapshot of the settings of a part of a session (a beam's points, the sound
// map's band, the camera layout, ...), identified by its kind's type name. Scenes, session
// snapshots and presets store a state as its type name beside its key-value list and make it
// again through the factory that ZqSceneStateRegistry holds for the name; the names are part of
// the stored formats and never change. States are shared as std::shared_ptr<const
// ZqSceneState> and may be read from any thread.
class ZqSceneState {
 public:
  virtual ~ZqSceneState();

  // The kind's type name, e.g. "SpatialControllerState".
  virtual std::string GetStateType() const = 0;
  // One line for logs and diagnostics.
  virtual std::string ToString() const = 0;
  // False for a state of another kind (or none); otherwise the kind compares its own fields.
  virtual bool IsEqual(std::shared_ptr<const ZqSceneState> other) const = 0;
  // A new state of this kind between this state (fraction 0) and the target (fraction 1).
  virtual std::shared_ptr<ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState> target,
                                                    double fraction) const = 0;
  virtual bool SupportsInterpolation() const = 0;
  // The key-value form: exactly what the kind's CreateState reads back.
  virtual ZqKeyValueList AsList() const = 0;

  // This state as the kind T, whose type name is T::kTypeName. Throws std::runtime_error "const
  // T &ZqSceneState::As() const [T = <T>] Type assertion failed. <T> != <this state's type name>"
  // for a state of another kind.
  template <typename T>
  const T& As() const {
    const auto* state = GetStateType() == T::kTypeName ? dynamic_cast<const T*>(this) : nullptr;
    if (!state) {
      const std::string name = T::kTypeName;
      throw std::runtime_error("const T &ZqSceneState::As() const [T = " + name + "] Type assertion failed. " + name +
                               " != " + GetStateType());
    }
    return *state;
  }
};
