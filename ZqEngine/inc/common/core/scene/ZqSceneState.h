#pragma once

#include <memory>
#include <stdexcept>
#include <string>

class ZqKeyValueList;

// One immutable aspect of a scene (a beam's points, a graph's speed-up, ...), identified by its
// type name. The scenes store a state as its key-value list and read it back through the
// factory that ZqSceneStateRegistry holds for the type name. States may be shared and read from
// any thread.
class ZqSceneState {
 public:
  virtual ~ZqSceneState();

  // The name under which the state's type is registered, e.g. "SpatialControllerState".
  virtual const std::string& GetTypeName() const = 0;
  // A short text for logs and views.
  virtual std::string ToShortString() const = 0;
  // Whether other describes the same scene content; states of another type are never equal.
  virtual bool IsEqual(const ZqSceneState& other) const = 0;
  // A state on the way from this one towards target, factor 0 being this and 1 the target.
  // Throws std::invalid_argument when target is null or of another type.
  virtual std::shared_ptr<const ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState> target,
                                                          double factor) const = 0;
  virtual bool CanInterpolate() const = 0;
  // The key-value form, readable by the type's registered factory.
  virtual ZqKeyValueList AsList() const = 0;

  // This state as the concrete type T, whose class name equals its type name T::kTypeName.
  // Throws std::runtime_error "const T &ZqSceneState::As() const [T = <T>] Type assertion
  // failed. <T> != <this state's type name>" for a state of another type.
  template <typename T>
  const T& As() const {
    const auto* state = GetTypeName() == T::kTypeName ? dynamic_cast<const T*>(this) : nullptr;
    if (!state) {
      const std::string name = T::kTypeName;
      throw std::runtime_error("const T &ZqSceneState::As() const [T = " + name + "] Type assertion failed. " + name +
                               " != " + GetTypeName());
    }
    return *state;
  }
};
