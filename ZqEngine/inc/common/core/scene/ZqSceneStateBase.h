#pragma once

#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <string>

// The base of a concrete scene state T, which provides
// `static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList&)`.
template <typename T>
class ZqSceneStateBase : public ZqSceneState {
 public:
  // Registers T::CreateState under typeName; returns true so that a namespace-scope constant
  // can do it during static initialisation.
  static bool RegisterType(const std::string& typeName) {
    ZqSceneStateRegistry::GetInstance().RegisterSceneState(typeName, &T::CreateState);
    return true;
  }
};
