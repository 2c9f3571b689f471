/*
 * Shows the focal distance of the selected beam in a slider and a text field and lets the user
 * change it. The slider holds the distance; the field is text made from it. A user's change runs
 * through distSliderChanged, which moves the beam's focal points along their rays from the camera.
 * Changes in the beam come back over the connections made in setSelectedBeam: the distance is
 * computed on the notifying thread and shown on the main queue. Both sides read the lens, so it
 * sits behind the mutex in mShared.
 */
#include <shell/listening/ZQLBeamformerSettingsController.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLNumberText.h>

#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>

#include <zqf/camera/lens/CameraLens.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>

#include <cmath>
#include <optional>

namespace {

// The slider counts hundredths of the distance.
constexpr double kSliderSteps = 100.0;

}  // namespace

ZQLBeamformerSettingsController::ZQLBeamformerSettingsController(QWidget* parent)
    : ZQLDisclosureViewController(parent) {
  setObjectName("ZQLBeamformerSettingsController");
  auto* content = new QWidget();
  mDistanceSlider = new QSlider(Qt::Horizontal, content);
  mDistanceSlider->setObjectName("distanceSlider");
  mDistanceSlider->setRange(static_cast<int>(kMinimumDistance * kSliderSteps),
                            static_cast<int>(kMaximumDistance * kSliderSteps));
  mDistanceLabel = new QLineEdit(content);
  mDistanceLabel->setObjectName("distanceLabel");
  mDistanceLabel->setFixedWidth(60);
  auto* layout = new QHBoxLayout(content);
  layout->setContentsMargins(6, 2, 6, 2);
  layout->addWidget(mDistanceSlider, 1);
  layout->addWidget(mDistanceLabel);
  setDisclosedView(content);
  setTitle("Beam type");
  connect(mDistanceSlider, &QSlider::valueChanged, this, [this] { distSliderChanged(); });
  connect(mDistanceLabel, &QLineEdit::editingFinished, this, [this] { distLabelChanged(); });
  updateLabels();
}

ZQLBeamformerSettingsController::~ZQLBeamformerSettingsController() { mBeamStateConnections.clear(); }

// Hands out a shared pointer copied under the lock, so the lens stays alive for the caller even if
// setCameraLens replaces it meanwhile.
std::shared_ptr<const CameraLens> ZQLBeamformerSettingsController::Lens() const {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  return mShared->lens;
}

void ZQLBeamformerSettingsController::setCameraLens(std::shared_ptr<const CameraLens> lens) {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  mShared->lens = std::move(lens);
}

void ZQLBeamformerSettingsController::setDisableEvents(bool disable) {
  mDisableEvents = disable;
  mDistanceSlider->setEnabled(!disable);
  mDistanceLabel->setEnabled(!disable);
}

double ZQLBeamformerSettingsController::distance() const { return mDistanceSlider->value() / kSliderSteps; }

void ZQLBeamformerSettingsController::setDistance(double distance) {
  // Without the blocker a distance that came from the beam would fire valueChanged and be written
  // back as new focal points. Callers therefore refresh the field themselves.
  const QSignalBlocker blocker(mDistanceSlider);
  // A distance of 1.234 becomes step 123 and reads back as 1.23; QSlider clamps steps outside its
  // range.
  mDistanceSlider->setValue(static_cast<int>(std::lround(distance * kSliderSteps)));
}

// Keeps the direction from the camera to the current point and replaces only the length: with the
// camera at (0, 0, 0), the point (0, 0, 2) and distance 3 give (0, 0, 3). Without a lens the point
// is returned as it was.
ZqPoint3<float> ZQLBeamformerSettingsController::getNewFocalPoint(float distance,
                                                                  const ZqPoint3<float>& current) const {
  const std::shared_ptr<const CameraLens> lens = Lens();
  if (!lens) return current;
  // The camera's position in the array's frame.
  const ZqPoint3<float> camera = lens->CameraToArray(ZqPoint3<float>{0.0f, 0.0f, 0.0f});
  return camera + (current - camera).Normalize() * distance;
}

void ZQLBeamformerSettingsController::distSliderChanged() {
  const float d = static_cast<float>(distance());
  const std::shared_ptr<ZqBeam> beam = mSelectedBeam.lock();
  const std::shared_ptr<SpatialController> spatial = beam ? beam->GetSpatialController() : nullptr;
  if (spatial && Lens()) {
    for (const std::shared_ptr<SpatialControllable>& controllable : spatial->GetSpatialControllables()) {
      controllable->SetFocalPoint(getNewFocalPoint(d, controllable->GetFocalPoint()));
    }
  }
  updateLabels();
}

void ZQLBeamformerSettingsController::distLabelChanged() {
  const std::optional<double> value = ZQLNumberText::Whole(mDistanceLabel->text().toStdString());
  if (value && *value >= kMinimumDistance) {
    setDistance(*value);
    // setDistance blocks the slider's signal, so the focal points have to be moved by this direct
    // call.
    distSliderChanged();
  } else {
    updateLabels();
  }
}

void ZQLBeamformerSettingsController::updateLabels() { mDistanceLabel->setText(QString::asprintf("%.1f", distance())); }

void ZQLBeamformerSettingsController::setSelectedBeam(const std::shared_ptr<ZqBeam>& beam) {
  // The former beam's connections go first, so its later signals no longer reach the slider, even
  // when the new beam is null.
  mBeamStateConnections.clear();
  mSelectedBeam = beam;
  const std::shared_ptr<SpatialController> spatial = beam ? beam->GetSpatialController() : nullptr;
  if (!spatial) return;
  if (const std::shared_ptr<const CameraLens> lens = spatial->HasMainControllable() ? Lens() : nullptr) {
    if (const std::shared_ptr<SpatialControllable> main = spatial->GetMainControllable()) {
      setDistance(lens->GetVantageDistance(main->GetFocalPoint()));
      updateLabels();
    }
  }
  // The callbacks hold no plain pointer to the widget: guarded is tested on the main queue, where
  // the widget may be gone by then, and the weak shared state lets the notifying thread reach the
  // lens without touching the widget.
  const QPointer<ZQLBeamformerSettingsController> guarded(this);
  const std::weak_ptr<Shared> shared = mShared;
  // The distance of the main point, read on the notifying thread; none without a lens.
  auto mainDistance = [shared](SpatialController* controller) -> std::optional<double> {
    const auto state = shared.lock();
    if (!state || controller == nullptr) return std::nullopt;
    std::shared_ptr<const CameraLens> lens;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      lens = state->lens;
    }
    // While a beam is rebuilt its points come and go; without "main" there is no distance.
    const std::shared_ptr<SpatialControllable> main =
        lens && controller->HasMainControllable() ? controller->GetMainControllable() : nullptr;
    if (!main) return std::nullopt;
    return lens->GetVantageDistance(main->GetFocalPoint());
  };
  mBeamStateConnections.push_back(ZqScopedConnection::Create(
      spatial->mFocalPointMoved.connect([guarded, mainDistance](SpatialController* controller) {
        const std::optional<double> d = mainDistance(controller);
        if (!d) return;
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([guarded, d] {
          // Differences up to 0.1 are ignored: with the slider at 2.00, a distance of 2.05 changes
          // nothing and 2.25 moves it.
          if (!guarded || std::abs(*d - guarded->distance()) <= 0.1) return;
          guarded->setDistance(*d);
          guarded->updateLabels();
        });
      })));
  // When the set of points changes, the distance is taken over without that tolerance.
  mBeamStateConnections.push_back(ZqScopedConnection::Create(
      spatial->mControllablesChanged.connect([guarded, mainDistance](SpatialController* controller) {
        const std::optional<double> d = mainDistance(controller);
        if (!d) return;
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([guarded, d] {
          if (!guarded) return;
          guarded->setDistance(*d);
          guarded->updateLabels();
        });
      })));
}
