#pragma once

#include <shell/controls/ZQLDisclosureViewController.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <list>
#include <memory>
#include <mutex>

class CameraLens;
class QLineEdit;
class QSlider;
class ZqBeam;

// The focal distance of the selected listening beam: a slider and an editable number, the
// distance from the camera to the beam's main focal point. A new distance moves every focal
// point of the beam along its own line of sight from the camera; when the points move by other
// means, or points come or go, the slider follows. Main thread; the beam's notifications may
// come from any thread.
class ZQLBeamformerSettingsController : public ZQLDisclosureViewController {
  Q_OBJECT
 public:
  // The slider's range, in the focal points' length unit.
  static constexpr double kMinimumDistance = 0.1;
  static constexpr double kMaximumDistance = 50.0;

  explicit ZQLBeamformerSettingsController(QWidget* parent = nullptr);
  ~ZQLBeamformerSettingsController() override;

  void setSelectedBeam(const std::shared_ptr<ZqBeam>& beam);
  void setCameraLens(std::shared_ptr<const CameraLens> lens);
  void setDisableEvents(bool disable);
  bool disableEvents() const { return mDisableEvents; }
  void distSliderChanged();
  void distLabelChanged();
  void updateLabels();
  // The slider's value as a distance, and setting it.
  double distance() const;
  void setDistance(double distance);
  ZqPoint3<float> getNewFocalPoint(float distance, const ZqPoint3<float>& current) const;

  QSlider* distanceSlider() const { return mDistanceSlider; }
  QLineEdit* distanceLabel() const { return mDistanceLabel; }

 private:
  // What the beam's notifications read on their own threads.
  struct Shared {
    std::mutex mutex;
    std::shared_ptr<const CameraLens> lens;
  };
  std::shared_ptr<const CameraLens> Lens() const;

  std::weak_ptr<ZqBeam> mSelectedBeam;
  std::shared_ptr<Shared> mShared = std::make_shared<Shared>();
  std::list<ZqScopedConnection> mBeamStateConnections;
  bool mDisableEvents = false;
  QSlider* mDistanceSlider = nullptr;
  QLineEdit* mDistanceLabel = nullptr;
};
