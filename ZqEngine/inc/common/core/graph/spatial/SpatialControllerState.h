#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <zqf/geometry/ZqPoint3.h>

#include <map>
#include <memory>
#include <string>

class ZqKeyValueList;

// The points of a SpatialController as a scene state "SpatialControllerState": per key
// ("main", "reference") the point type text and the focal point. Immutable; registered with
// ZqSceneStateRegistry during static initialisation.
class SpatialControllerState : public ZqSceneStateBase<SpatialControllerState> {
 public:
  struct Point {
    std::string type;
    ZqPoint3<float> point;
  };
  using Points = std::map<std::string, Point>;

  static constexpr const char kTypeName[] = "SpatialControllerState";

  explicit SpatialControllerState(Points points);

  // Reads {"controllables": {<key>: {"type": <text>, "point": {"x", "y", "z"}}, ...}}. A missing
  // key or a value of another kind throws as ZqKeyValueList::Get and the ZqValue getters do.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  const Points& GetPoints() const { return mPoints; }

  std::string GetStateType() const override;
  // "No points of interest", or "Points used in processing: " and per point
  // "<key>, type: <type> (<x>,<y>,<z>)" with 16 significant digits.
  std::string ToString() const override;
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  // Factor 1 or more: a copy of target. Otherwise a copy of this state whose points that target
  // also holds moved by factor of the way towards target's; types stay this state's.
  std::shared_ptr<ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState> target, double factor) const override;
  bool SupportsInterpolation() const override { return true; }
  ZqKeyValueList AsList() const override;

  // Same number of points, and each of other's points held here under its key with the same
  // type text and a direction from the origin within 0.01 degrees; distances are not compared.
  bool IsEqual(const SpatialControllerState& other) const;

 private:
  Points mPoints;
};

extern template class ZqSceneStateBase<SpatialControllerState>;
