#pragma once

#include <cstdint>
#include <set>

class ZqKeyValueList;
class ZqValueList;

// The repairs a stored lens description already carries, so that each is applied once. A lens
// lists them in its "Camera errata" entry, a value list of their texts. Pure functions; any
// thread.
class CameraLensErrata {
 public:
  enum Bugfix : int32_t {
    // The image sensor offset was stored with its sign reversed; text "SensorOffsetReversed".
    SensorOffsetReversed = 0,
  };

  // The texts in ascending order. Throws std::runtime_error "Cannot serialize unknown bugfix
  // value" for a value without a text.
  static ZqValueList Serialize(const std::set<Bugfix>& errata);
  // Repeated texts collapse. Throws std::runtime_error "Cannot deserialize unknown bugfix value"
  // for an unknown text, and the value's type error for an entry that is no text.
  static std::set<Bugfix> Deserialize(const ZqValueList& list);
  // Appends the repair's text to the lens list's "Camera errata" (added at the end when absent)
  // unless it is there; other entries stay. Throws as Serialize, and the value's errors for an
  // errata entry that is no list or holds no text.
  static void AppendErrataToLensParameters(ZqKeyValueList& lensList, Bugfix bugfix);
};
