#pragma once

#include <core/graph/spatial/SpatialControllable.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SpatialControllerState;

// The steerable points of one beam by key: "main" for every point type but
// NoiseReferenceNoise, which is held as "reference"; so at most two points.
//
// The beam's processing graph adds its beamformers when it is built and removes them when it is
// taken down; views and trackers look the points up, move them and follow the signals, on any
// thread. The set of points has a mutex of its own, held only while the set is read or changed:
// readers get copies, and nothing else is called under it, so it comes after every other lock.
// Adding, removing and restoring states happen under the graph's exclusive lock. Signals fire on
// the thread that caused the change (the adder, the remover, or the mover of a point), without
// the mutex.
class SpatialController {
 public:
  using Controllables = std::map<std::string, std::shared_ptr<SpatialControllable>>;

  SpatialController();
  ~SpatialController();
  SpatialController(const SpatialController&) = delete;
  SpatialController& operator=(const SpatialController&) = delete;

  // Gives the point its type and key (also when it then fails), follows its focal point and
  // fires mControllablesChanged. Throws std::runtime_error "void
  // SpatialController::AddSpatialControllable(std::shared_ptr<SpatialControllable>,
  // SpatialControllable::PointType) there is already a controllable with key <key>", and
  // std::invalid_argument for a null point.
  void AddSpatialControllable(std::shared_ptr<SpatialControllable> controllable, SpatialControllable::PointType type);
  // Removes the point held under the point's key and fires mControllablesChanged. Throws
  // std::runtime_error "void SpatialController::RemoveSpatialControllable(std::shared_ptr<SpatialControllable>)
  // there is no controllable with key <key>" when no point, or another point, is held there.
  void RemoveSpatialControllable(std::shared_ptr<SpatialControllable> controllable);

  std::size_t GetSpatialControllableCount() const;
  // The held points in key order, as they are now.
  std::vector<std::shared_ptr<SpatialControllable>> GetSpatialControllables() const;
  // Throws std::runtime_error "std::shared_ptr<SpatialControllable>
  // SpatialController::GetSpatialControllable(const std::string &) const there is no
  // controllable with key <key>".
  std::shared_ptr<SpatialControllable> GetSpatialControllable(const std::string& key) const;
  bool HasMainControllable() const;
  std::shared_ptr<SpatialControllable> GetMainControllable() const;

  // The current points as a new state.
  std::shared_ptr<SpatialControllerState> GetState() const;
  // Strict restore, in key order: moves every held point to the state's entry of its key. A
  // missing entry is logged as a warning "<signature> point does not match" and skipped; an
  // entry of another type text throws std::runtime_error "void
  // SpatialController::SetState(std::shared_ptr<const SpatialControllerState>) point type does
  // not match", leaving the points handled before moved. Throws std::invalid_argument for a
  // null state.
  void SetState(std::shared_ptr<const SpatialControllerState> state);
  // Lenient restore: moves every held point that has an entry, whatever its type text; then,
  // when "main" is held, puts every other point at main's distance from the origin in its own
  // direction (a point at the origin, which has no direction, stays). A null state does nothing.
  void SetStateWithNoFail(std::shared_ptr<const SpatialControllerState> state);

 private:
  // The held points, copied under the mutex.
  Controllables Snapshot() const;

  mutable std::mutex mMutex;
  // Declared before the signals that the slots fire; the destructor cuts the connections first.
  Controllables mControllables;
  std::map<std::string, ZqScopedConnection> mFocalPointConnections;

 public:
  // Fired after a point's focal point changed, after mFocalPointMoved.
  ZqSignal<void()> mStateChanged;
  // Fired with this controller after a point was added or removed.
  ZqSignal<void(SpatialController*)> mControllablesChanged;
  // Fired with this controller whenever a point's focal point changed.
  ZqSignal<void(SpatialController*)> mFocalPointMoved;
};
