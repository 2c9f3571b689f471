/*
 * Keeps the steerable points of a graph under the keys "main" and "reference" and passes their
 * movements on as its own signals. Adding a point gives it a type and key and connects its focal
 * point signal; removing it drops both the entry and the connection. The mutex guards the map
 * alone, so code that calls into the points first copies the map through Snapshot and works
 * without the lock. GetState and SetState exchange types and positions with a state object that
 * uses the same keys.
 */
#include <core/graph/spatial/SpatialController.h>

#include <core/graph/spatial/SpatialControllerState.h>

#include <zqf/log/ZqLog.h>

#include <stdexcept>
#include <utility>

namespace {

const std::string kMainKey = "main";
const std::string kReferenceKey = "reference";

const char* const kSetStateSignature =
    "void SpatialController::SetState(std::shared_ptr<const SpatialControllerState>)";

}  // namespace

SpatialController::SpatialController() = default;

SpatialController::~SpatialController() {
  // A point moved on another thread must not reach the signals while they are destroyed.
  mFocalPointConnections.clear();
}

void SpatialController::AddSpatialControllable(std::shared_ptr<SpatialControllable> controllable,
                                               SpatialControllable::PointType type) {
  static const std::string kSignature =
      "void SpatialController::AddSpatialControllable(std::shared_ptr<SpatialControllable>, "
      "SpatialControllable::PointType)";
  if (!controllable) {
    throw std::invalid_argument(kSignature + " the controllable is null");
  }
  // Type and key are given before the check, so a refused point carries them too.
  controllable->mPointType = type;
  // All types but NoiseReferenceNoise share the main key. NoiseReferenceMain and
  // NoiseReferenceNoise therefore fit together, while adding AutoNoiseCancelling beside
  // RegularSteering is refused.
  controllable->mKey = type == SpatialControllable::NoiseReferenceNoise ? kReferenceKey : kMainKey;
  const std::string key = controllable->mKey;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mControllables.count(key) != 0) {
      throw std::runtime_error(kSignature + " there is already a controllable with key " + key);
    }
  }
  // The connections belong to the adders and removers, which the graph's lock keeps apart.
  mFocalPointConnections[key] =
      ZqScopedConnection(ZqConnection(controllable->mFocalPointChanged.connect([this](SpatialControllable&) {
        mFocalPointMoved(this);
        mStateChanged();
      })));
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mControllables[key] = std::move(controllable);
  }
  // Emitted after the mutex is released: a slot that asks for the points takes the same
  // non-recursive mutex and would deadlock.
  mControllablesChanged(this);
}

void SpatialController::RemoveSpatialControllable(std::shared_ptr<SpatialControllable> controllable) {
  // A null argument is not refused up front; it matches no entry and ends in the exception below.
  const std::string key = controllable ? controllable->mKey : std::string();
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mControllables.find(key);
    // Only the very point held under the key: a refused second point carries the same key, and
    // removing it must not take the held one away.
    held = found != mControllables.end() && found->second == controllable;
    if (held) {
      // The caller's reference keeps the point alive past the mutex.
      mControllables.erase(found);
    }
  }
  if (!held) {
    throw std::runtime_error(
        "void SpatialController::RemoveSpatialControllable(std::shared_ptr<SpatialControllable>) there is no "
        "controllable with key " +
        key);
  }
  // Reached only after a successful removal, so a refused one leaves the held point connected.
  mFocalPointConnections.erase(key);
  mControllablesChanged(this);
}

std::size_t SpatialController::GetSpatialControllableCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mControllables.size();
}

std::vector<std::shared_ptr<SpatialControllable>> SpatialController::GetSpatialControllables() const {
  std::vector<std::shared_ptr<SpatialControllable>> controllables;
  std::lock_guard<std::mutex> lock(mMutex);
  controllables.reserve(mControllables.size());
  for (const auto& [key, controllable] : mControllables) {
    controllables.push_back(controllable);
  }
  return controllables;
}

// A point removed meanwhile stays alive in the copy, so callers can go on using it.
SpatialController::Controllables SpatialController::Snapshot() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mControllables;
}

std::shared_ptr<SpatialControllable> SpatialController::GetSpatialControllable(const std::string& key) const {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mControllables.find(key);
    if (found != mControllables.end()) {
      return found->second;
    }
  }
  throw std::runtime_error(
      "std::shared_ptr<SpatialControllable> SpatialController::GetSpatialControllable(const std::string &) const "
      "there is no controllable with key " +
      key);
}

bool SpatialController::HasMainControllable() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mControllables.count(kMainKey) != 0;
}

// Throws when there is no main point; HasMainControllable tells beforehand, but a removal between
// the two calls still ends in the exception.
std::shared_ptr<SpatialControllable> SpatialController::GetMainControllable() const {
  return GetSpatialControllable(kMainKey);
}

std::shared_ptr<SpatialControllerState> SpatialController::GetState() const {
  SpatialControllerState::Points points;
  for (const auto& [key, controllable] : Snapshot()) {
    points.emplace(key,
                   SpatialControllerState::Point{controllable->GetPointTypeString(), controllable->GetFocalPoint()});
  }
  return std::make_shared<SpatialControllerState>(std::move(points));
}

void SpatialController::SetState(std::shared_ptr<const SpatialControllerState> state) {
  if (!state) {
    throw std::invalid_argument(std::string(kSetStateSignature) + " the state is null");
  }
  const auto& points = state->GetPoints();
  // A copy: moving a point runs its slots, which may read the set.
  for (const auto& [key, controllable] : Snapshot()) {
    const auto entry = points.find(key);
    // A held point that the state lacks stays where it is. State entries without a held point are
    // passed over silently.
    if (entry == points.end()) {
      ZqPrintWarning("%s point does not match", kSetStateSignature);
      continue;
    }
    // Types are checked as the loop goes, so points visited before a mismatch have already moved
    // when this throws.
    if (entry->second.type != controllable->GetPointTypeString()) {
      throw std::runtime_error(std::string(kSetStateSignature) + " point type does not match");
    }
    controllable->SetFocalPoint(entry->second.point);
  }
}

// The lenient counterpart of SetState: a null state is ignored, unmatched keys are skipped and
// types are not compared. Afterwards the other points are brought to the main point's distance
// from the origin, each in its own direction.
void SpatialController::SetStateWithNoFail(std::shared_ptr<const SpatialControllerState> state) {
  if (!state) {
    return;
  }
  const Controllables controllables = Snapshot();
  for (const auto& [key, entry] : state->GetPoints()) {
    const auto held = controllables.find(key);
    if (held != controllables.end()) {
      held->second->SetFocalPoint(entry.point);
    }
  }
  const auto main = controllables.find(kMainKey);
  if (main == controllables.end()) {
    return;
  }
  // Read after the state has been applied, so the new main position sets the distance.
  const float mainDistance = main->second->GetFocalPoint().Abs();
  for (const auto& [key, controllable] : controllables) {
    if (key == kMainKey) {
      continue;
    }
    const ZqPoint3<float> current = controllable->GetFocalPoint();
    // Normalising the origin would give NaN coordinates.
    if (current.Abs() == 0.0f) {
      continue;
    }
    // With the main point at distance 2, a reference at (0, 0, 4) becomes (0, 0, 1) * 2 = (0, 0,
    // 2).
    controllable->SetFocalPoint(current.Normalize() * mainDistance);
  }
}
