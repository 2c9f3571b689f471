#pragma once

#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>

#include <zqf/geometry/ZqPoint3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A steerable point that, like a beamformer, announces a move only when the point changes.
class TestControllable : public SpatialControllable {
 public:
  explicit TestControllable(ZqPoint3<float> point = {0.0f, 0.0f, 1.0f}) : mPoint(point) {}

  ZqPoint3<float> GetFocalPoint() const override { return mPoint; }
  void SetFocalPoint(const ZqPoint3<float>& point) override {
    ++mSetCount;
    const bool changed = point != mPoint;
    mPoint = point;
    if (changed) {
      mFocalPointChanged(*this);
    }
  }

  ZqPoint3<float> mPoint;
  int mSetCount = 0;
};

// The controller's signals in the order they fired: "controllables", "moved", "state".
class ControllerSignalLog {
 public:
  explicit ControllerSignalLog(SpatialController& controller)
      : mControllables(controller.mControllablesChanged.connect([this, &controller](SpatialController* sender) {
          mEvents.push_back(sender == &controller ? "controllables" : "controllables from another");
        })),
        mMoved(controller.mFocalPointMoved.connect([this, &controller](SpatialController* sender) {
          mEvents.push_back(sender == &controller ? "moved" : "moved from another");
        })),
        mState(controller.mStateChanged.connect([this] { mEvents.push_back("state"); })) {}

  // The events since the last call.
  std::vector<std::string> Take() { return std::exchange(mEvents, {}); }

 private:
  std::vector<std::string> mEvents;
  ZqScopedConnection mControllables;
  ZqScopedConnection mMoved;
  ZqScopedConnection mState;
};
