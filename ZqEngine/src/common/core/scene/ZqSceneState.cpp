/*
 * Defines the defaulted ZqSceneState destructor out of line.
 */
#include <core/scene/ZqSceneState.h>

ZqSceneState::~ZqSceneState() = default;
