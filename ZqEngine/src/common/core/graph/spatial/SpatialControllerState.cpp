/*
 * Holds keyed points, each with a type and a position, and carries them between live controllers
 * and key-value lists. AsList and CreateState mirror each other with the nesting controllables,
 * point key, then type and point, so a change to one needs the same change in the other. Equality
 * and interpolation match points by key, and interpolation returns a new state without altering
 * either input.
 */
#include <core/graph/spatial/SpatialControllerState.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

// Registers the kind as the library loads.
template class ZqSceneStateBase<SpatialControllerState>;

namespace {

const char* const kControllablesKey = "controllables";
const char* const kTypeKey = "type";
const char* const kPointKey = "point";

}  // namespace

SpatialControllerState::SpatialControllerState(Points points) : mPoints(std::move(points)) {}

std::shared_ptr<ZqSceneState> SpatialControllerState::CreateState(const ZqKeyValueList& list) {
  Points points;
  for (const auto& pair : list.Get(kControllablesKey).GetKeyValueList()) {
    const ZqKeyValueList& entry = pair.Value().GetKeyValueList();
    points.emplace(pair.Key(),
                   Point{entry.Get(kTypeKey).GetString(), ZqPoint3Serializer<float>::FromValue(entry.Get(kPointKey))});
  }
  return std::make_shared<SpatialControllerState>(std::move(points));
}

std::string SpatialControllerState::GetStateType() const { return kTypeName; }

std::string SpatialControllerState::ToString() const {
  if (mPoints.empty()) {
    return "No points of interest";
  }
  std::string text = "Points used in processing: ";
  for (const auto& [key, point] : mPoints) {
    text += key + ", type: " + point.type + " (" + point.point.ToString(16) + ")";
  }
  return text;
}

bool SpatialControllerState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  // The cast still decides after the name check: another class reporting the same type name gives
  // null and counts as unequal.
  const auto* state = dynamic_cast<const SpatialControllerState*>(other.get());
  return state != nullptr && IsEqual(*state);
}

bool SpatialControllerState::IsEqual(const SpatialControllerState& other) const {
  // With equal sizes, finding each of the other's keys here proves the key sets match, so no
  // reverse pass is needed.
  if (other.GetStateType() != kTypeName || other.mPoints.size() != mPoints.size()) {
    return false;
  }
  // Positions are compared by the angle between them, not by coordinates or distance.
  const ZqAngle<float> tolerance = ZqAngle<float>::Deg(0.01f);
  for (const auto& [key, theirs] : other.mPoints) {
    const auto ours = mPoints.find(key);
    // The negated comparison also rejects an angle for which <= is false because it is NaN; a
    // plain > would let it pass as equal.
    if (ours == mPoints.end() || ours->second.type != theirs.type ||
        !(ours->second.point.Angle(theirs.point) <= tolerance)) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<ZqSceneState> SpatialControllerState::Interpolate(std::shared_ptr<const ZqSceneState> target,
                                                                  double factor) const {
  static const std::string kSignature =
      "virtual std::shared_ptr<ZqSceneState> SpatialControllerState::Interpolate(std::shared_ptr<const "
      "ZqSceneState>, double) const";
  // A null target fails this cast just as one of another class does, so both throw.
  const auto targetState = std::dynamic_pointer_cast<const SpatialControllerState>(target);
  if (!targetState) {
    throw std::invalid_argument(kSignature + " the target is not a " + kTypeName);
  }
  // From 1 on, the target is copied whole, with its own keys and types. Below 1, this state's keys
  // and types remain and only positions move.
  if (factor >= 1.0) {
    return std::make_shared<SpatialControllerState>(targetState->mPoints);
  }
  Points points = mPoints;
  const float step = static_cast<float>(factor);
  for (const auto& [key, theirs] : targetState->mPoints) {
    const auto ours = points.find(key);
    if (ours != points.end()) {
      // A coordinate going from 2 to 6 with factor 0.25 becomes 2 + (6 - 2) * 0.25 = 3. Negative
      // factors are not clamped and lead away from the target.
      ours->second.point = ours->second.point + (theirs.point - ours->second.point) * step;
    }
  }
  return std::make_shared<SpatialControllerState>(std::move(points));
}

ZqKeyValueList SpatialControllerState::AsList() const {
  ZqKeyValueList controllables;
  for (const auto& [key, point] : mPoints) {
    ZqKeyValueList entry;
    entry.Add(ZqKeyValuePair(kTypeKey, ZqValue(point.type)));
    entry.Add(ZqKeyValuePair(kPointKey, ZqPoint3Serializer<float>::AsValue(point.point)));
    controllables.Add(ZqKeyValuePair(key, ZqValue(std::move(entry))));
  }
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair(kControllablesKey, ZqValue(std::move(controllables))));
  return list;
}
