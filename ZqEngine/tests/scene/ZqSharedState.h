#pragma once

#include <core/scene/ZqSceneState.h>

#include <memory>

// A state held by the caller (on the stack, in a table) as the shared pointer that IsEqual and
// Interpolate take; it does not own the state, which must outlive it.
inline std::shared_ptr<const ZqSceneState> ZqSharedState(const ZqSceneState& state) {
  return std::shared_ptr<const ZqSceneState>(std::shared_ptr<const ZqSceneState>(), &state);
}
