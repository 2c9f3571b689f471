#pragma once

#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <memory>
#include <stdexcept>
#include <string>

// The base of each state kind T, which provides `static constexpr const char kTypeName[]` and
// `static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList&)`. It gives the
// defaults of a kind that does not interpolate; a kind that interpolates overrides both.
//
// `r` registers T when the library that defines T is loaded: the kind's source instantiates
// the base (template class ZqSceneStateBase<T>;) and its header declares that instantiation
// (extern template class ZqSceneStateBase<T>;).
template <typename T>
class ZqSceneStateBase : public ZqSceneState {
 public:
  // Throws std::runtime_error "<type name> instance cannot be interpolated.".
  std::shared_ptr<ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState>, double) const override {
    throw std::runtime_error(GetStateType() + " instance cannot be interpolated.");
  }
  bool SupportsInterpolation() const override { return false; }

  // Registers T::CreateState under the name; returns true.
  static bool RegisterType(const std::string& typeName) {
    ZqSceneStateRegistry::GetInstance().RegisterSceneState(typeName, &T::CreateState);
    return true;
  }

  // True once T is registered.
  static const bool r;
};

// Reads only the constant kTypeName, so its order among the library's initialisations does not
// matter.
template <typename T>
const bool ZqSceneStateBase<T>::r = ZqSceneStateBase<T>::RegisterType(T::kTypeName);
