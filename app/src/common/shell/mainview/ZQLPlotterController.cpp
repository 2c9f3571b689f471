/*
 * Runs a small Qt panel that sets the frequency band and the distance of the sound map. A slider
 * move goes to the visualisation or to the plotting layer, while changes made elsewhere arrive
 * through the session's signals and are put on the widgets on the main queue. The distance slider
 * works in powers of ten, which HeightOfValue and ValueOfHeight convert to and from metres between
 * 0.5 m and mMaxDistance. That limit comes from the selected source, and mCurrentHeight holds the
 * height the label shows. The controller must be owned by a shared_ptr before a session is set,
 * and willClearSession belongs before clearSession, so that callbacks stop before the pointers go.
 */
#include <shell/mainview/ZQLPlotterController.h>

#include <shell/controls/ZQLRangedSlider.h>
#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLProductController.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLVideoController.h>

#include <core/array/ArrayConfiguration.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/value/ZqKeyValueList.h>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// The distance slider's steps per decade.
constexpr int kDistanceSteps = 1000;
// The nearest plotting distance in metres.
constexpr double kNearest = 0.5;

}  // namespace

ZQLPlotterController::ZQLPlotterController() {
  // Created without a parent; an embedding window may adopt it later, and the destructor looks at
  // the parent to decide who deletes it.
  mView = new QWidget();
  mView->setObjectName("plotterControllerView");
  auto* layout = new QHBoxLayout(mView);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  minValueTextField = new QLabel(mView);
  minValueTextField->setObjectName("minValueTextField");
  minValueTextField->setMinimumWidth(52);
  minValueTextField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  frequencySlider = new ZQLRangedSlider(mView);
  frequencySlider->setObjectName("frequencySlider");
  frequencySlider->setToolTip("Frequency band of the sound map");
  frequencySlider->setFixedSize(140, 20);
  maxValueTextField = new QLabel(mView);
  maxValueTextField->setObjectName("maxValueTextField");
  maxValueTextField->setMinimumWidth(60);
  distanceSlider = new QSlider(Qt::Horizontal, mView);
  distanceSlider->setObjectName("plotterDistanceSlider");
  distanceSlider->setToolTip("Distance of the sound map from the array");
  distanceSlider->setFixedWidth(70);
  // QSlider holds whole numbers only, so the exponent is stored multiplied by 1000.
  distanceSlider->setRange(static_cast<int>(kDistanceMinValue * kDistanceSteps),
                           static_cast<int>(kDistanceMaxValue * kDistanceSteps));
  distanceTextField = new QLabel(mView);
  distanceTextField->setObjectName("distanceTextField");
  distanceTextField->setMinimumWidth(44);
  // As wide as their widest texts: a changing text never moves the controls beside them.
  const QFontMetrics metrics(mView->font());
  for (const auto& [label, widest] : {std::pair<QLabel*, const char*>{minValueTextField, "20000 Hz"},
                                      {maxValueTextField, "20000 Hz"},
                                      {distanceTextField, "100.0 m"}}) {
    label->setFixedWidth(std::max(label->minimumWidth(), metrics.horizontalAdvance(widest) + 4));
  }
  layout->addWidget(minValueTextField);
  layout->addWidget(frequencySlider);
  layout->addWidget(maxValueTextField);
  layout->addSpacing(8);
  layout->addWidget(distanceSlider);
  layout->addWidget(distanceTextField);
  // mView is the context object of the slider connections, so they end with the panel, and the
  // destructor can cut them by naming mView as receiver.
  QObject::connect(frequencySlider, &ZQLRangedSlider::action, mView,
                   [this](ZQLRangedSlider*) { frequencySliderChanged(); });
  // After the value has changed (sliderMoved and actionTriggered come before it); a position
  // the controller sets is set with the signals blocked.
  QObject::connect(distanceSlider, &QSlider::valueChanged, mView, [this](int) { distanceSliderChanged(); });
  // The window that embeds the panel may delete it before the controller goes.
  QObject::connect(mView, &QObject::destroyed, [this] {
    // The labels and sliders are children of the panel and go with it, so their pointers are
    // cleared together. Methods such as updateLabels rely on this when they test a widget for
    // null.
    mView = nullptr;
    minValueTextField = nullptr;
    frequencySlider = nullptr;
    maxValueTextField = nullptr;
    distanceSlider = nullptr;
    distanceTextField = nullptr;
  });
}

ZQLPlotterController::~ZQLPlotterController() {
  mScopedConnections.clear();
  if (mView != nullptr) {
    // The panel may outlive the controller in its window: its controls call nothing here.
    QObject::disconnect(mView, &QObject::destroyed, nullptr, nullptr);
    if (frequencySlider != nullptr) QObject::disconnect(frequencySlider, nullptr, mView, nullptr);
    if (distanceSlider != nullptr) QObject::disconnect(distanceSlider, nullptr, mView, nullptr);
    // With a parent, the window owns the panel and deletes it. The destroyed handler is already
    // disconnected, so deleting the panel here does not call back into the controller.
    if (mView->parent() == nullptr) delete mView;
  }
}

// Can be called again: mAwake keeps a later call from resetting a band that has been chosen
// meanwhile. The registration with the product controller is done on each call.
void ZQLPlotterController::awakeFromNib() {
  if (!mAwake) {
    mAwake = true;
    frequencySlider->setMinValue(20.0);
    frequencySlider->setMaxValue(20000.0);
    frequencySlider->setLogarithmic(true);
    frequencySlider->setStrokeWidth(3.0);
    frequencySlider->setLowerBoundValue(300.0);
    frequencySlider->setUpperBoundValue(5000.0);
    updateFrequencyLabels();
    updateLabels();
  }
  if (ZQLApplicationHost* app = ZQLApplicationHost::mainZqlApp()) {
    if (const std::shared_ptr<ZQLProductController> product = app->productController()) {
      // shared_from_this throws unless a shared_ptr already owns the controller, so this cannot
      // move into the constructor.
      product->addSubController(shared_from_this());
    }
  }
}

// The session must not be null, as it is dereferenced straight away. The signals are connected
// first and the present values then read once, so the panel is right before anything changes.
void ZQLPlotterController::setSession(std::shared_ptr<Session> session, ZqEngine*) {
  mSession = std::move(session);
  // Uses the member, since the parameter is empty after the move.
  const std::shared_ptr<PlottingResource> plotting = mSession->GetSessionResource<PlottingResource>();
  mSoundVisualization = plotting ? plotting->GetSoundVisualization() : nullptr;
  mSignalPathResource = mSession->GetSessionResource<SignalPathSessionResource>();
  // Nothing is connected unless both resources exist; the panel then keeps its earlier values.
  if (!mSoundVisualization || !mSignalPathResource) return;
  const std::weak_ptr<ZQLPlotterController> weak = weak_from_this();
  // The weighting is followed but not shown.
  mScopedConnections.push_back(mSoundVisualization->ConnectToSoundWeightingChanged([](const auto&) {}));
  mScopedConnections.push_back(
      mSoundVisualization->ConnectToFrequencySelectionChanged([weak](std::pair<float, float> range) {
        if (const auto self = weak.lock()) self->frequencyRangeChanged(range);
      }));
  frequencyRangeChanged(mSoundVisualization->GetFrequencySelection());
  mScopedConnections.push_back(mSoundVisualization->ConnectToPlottingQuadChanged([weak](ZqQuad3<float>) {
    if (const auto self = weak.lock()) self->plottingQuadChanged();
  }));
  // The visualisation gives no quad while it is off.
  if (static_cast<int>(mSoundVisualization->GetVisualizationMode()) != 0) plottingQuadChanged();
  mScopedConnections.push_back(mSignalPathResource->ConnectToSelectedSourceChangedSignal([weak](ZqKeyValueList list) {
    if (const auto self = weak.lock()) self->sourceChanged(list);
  }));
  // An empty list will do, because sourceChanged ignores its argument and asks the signal path for
  // the selection.
  sourceChanged(ZqKeyValueList());
}

// Cuts the callbacks while the visualisation and the signal path are still held.
void ZQLPlotterController::willClearSession() { mScopedConnections.clear(); }

void ZQLPlotterController::clearSession() {
  mSoundVisualization.reset();
  mSignalPathResource.reset();
  mSession.reset();
}

// Runs on a user's move and also from SourceChangedOnMainThread, after the upper bound has been
// lowered there.
void ZQLPlotterController::frequencySliderChanged() {
  if (!frequencySlider) return;
  const auto lower = static_cast<float>(frequencySlider->lowerBoundValue());
  const auto upper = static_cast<float>(frequencySlider->upperBoundValue());
  updateFrequencyLabels();
  // The visualisation emits the stored band at once; it comes back on the slider.
  if (mSoundVisualization) mSoundVisualization->SetFrequencySelection(lower, upper);
}

void ZQLPlotterController::frequencyRangeChanged(std::pair<float, float> range) {
  // (-1, -1): the visualisation has no band before its first set-up.
  if (!(range.first > 0.0f) || !(range.second > 0.0f)) return;
  const std::weak_ptr<ZQLPlotterController> weak = weak_from_this();
  // The band is captured by value and the controller weakly, so the block can run later without
  // either the caller or the panel still being there.
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, range] {
    const auto self = weak.lock();
    if (!self || !self->frequencySlider) return;
    self->frequencySlider->setLowerBoundValue(range.first);
    self->frequencySlider->setUpperBoundValue(range.second);
    self->updateFrequencyLabels();
  });
}

void ZQLPlotterController::updateFrequencyLabels() {
  if (!frequencySlider) return;
  char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz", frequencySlider->lowerBoundValue());
  if (minValueTextField) minValueTextField->setText(text);
  std::snprintf(text, sizeof text, "%.0f Hz", frequencySlider->upperBoundValue());
  if (maxValueTextField) maxValueTextField->setText(text);
}

// Gives the exponent, not metres: a position of 500 reads as 0.5. Without a slider it is the
// lowest value.
double ZQLPlotterController::distanceValue() const {
  return distanceSlider ? distanceSlider->value() / static_cast<double>(kDistanceSteps) : kDistanceMinValue;
}

void ZQLPlotterController::setDistanceValue(double value) {
  if (!distanceSlider) return;
  // Without the blocker, setting the position would run distanceSliderChanged, which would write a
  // height rounded to the slider's steps back to the plotting layer.
  const QSignalBlocker quiet(distanceSlider);
  distanceSlider->setValue(static_cast<int>(std::lround(value * kDistanceSteps)));
}

// Maps the slider's exponent to metres: the lowest value gives 0.5 m, the highest gives the limit,
// and between them the height is linear in ten to the value. With a limit of 10.5 m, a power
// halfway between low and high gives 10 * 0.5 + 0.5 = 5.5 m.
double ZQLPlotterController::HeightOfValue(double value) const {
  const double limit = mMaxDistance;
  // A limit at or below the nearest distance (or none: -1) keeps the plane at 0.5 m.
  if (!(limit > kNearest)) return kNearest;
  const double low = std::pow(10.0, kDistanceMinValue);
  const double high = std::pow(10.0, kDistanceMaxValue);
  return (limit - kNearest) * (std::pow(10.0, value) - low) / (high - low) + kNearest;
}

// The inverse of HeightOfValue: with a limit of 10.5 m, a height of 5.5 m gives the exponent of
// the power halfway between low and high. A result outside the slider's range is clamped by
// QSlider when it is set.
double ZQLPlotterController::ValueOfHeight(double height) const {
  const double limit = mMaxDistance;
  if (!(limit > kNearest)) return kDistanceMinValue;
  const double low = std::pow(10.0, kDistanceMinValue);
  const double high = std::pow(10.0, kDistanceMaxValue);
  const double position = low + (high - low) * (height - kNearest) / (limit - kNearest);
  // A height far enough below 0.5 m makes the position zero or negative, which has no logarithm.
  if (!(position > 0.0)) return kDistanceMinValue;
  return std::log10(position);
}

// Looked up anew on each call through a weak pointer, so the panel does not keep the view
// controller alive. A gap anywhere in the chain gives null, and the callers then skip the layer.
std::shared_ptr<PlottingControllerLayer> ZQLPlotterController::PlottingLayer() const {
  const std::shared_ptr<ZQLCocoaControlViewController> owner = controller.lock();
  const std::shared_ptr<ZQLVideoController> video = owner ? owner->videoController : nullptr;
  const std::shared_ptr<VideoSourceView> main = video ? video->mainView() : nullptr;
  return main ? main->GetPlottingControllerLayer() : nullptr;
}

void ZQLPlotterController::distanceSliderChanged() {
  const double height = HeightOfValue(distanceValue());
  // Stored before updateLabels, which reads it. The label follows the slider even when there is no
  // layer to take the height.
  mCurrentHeight = height;
  updateLabels();
  if (const std::shared_ptr<PlottingControllerLayer> layer = PlottingLayer()) layer->SetHeight(height);
}

// The way back from the layer to the slider. The height is read when the signal comes and carried
// to the main queue as a plain number.
void ZQLPlotterController::plottingQuadChanged() {
  const std::shared_ptr<PlottingControllerLayer> layer = PlottingLayer();
  if (!layer) return;
  const double height = layer->GetHeight();
  const std::weak_ptr<ZQLPlotterController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, height] {
    const auto self = weak.lock();
    if (!self) return;
    self->setDistanceValue(self->ValueOfHeight(height));
    // Keeps the layer's exact height, not the one the rounded slider position would give.
    self->mCurrentHeight = height;
    self->updateLabels();
  });
}

void ZQLPlotterController::updateLabels() {
  if (!distanceTextField) return;
  const double limit = mMaxDistance;
  const double height = mCurrentHeight;
  // At the far-field limit the label shows infinity instead of a number. With a limit of 10 m, a
  // height of 10 shows the sign, while 9.96 shows "10.0 m".
  if (limit > kNearest && height >= limit) {
    distanceTextField->setText("\u221e m");
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f m", limit > kNearest ? height : kNearest);
  distanceTextField->setText(text);
}

// Takes the distance limit and sample rate from the newly selected source, then leaves the widgets
// to SourceChangedOnMainThread. Without a selection everything stays as it was.
void ZQLPlotterController::sourceChanged(const ZqKeyValueList&) {
  const std::shared_ptr<SignalPathSessionResource> signalPath = mSignalPathResource;
  const std::shared_ptr<SourceSelection> selected = signalPath ? signalPath->GetSelectedResource() : nullptr;
  if (!selected) return;
  const std::shared_ptr<StreamDataSynchronizer> synchronizer = selected->GetStreamDataSynchronizer();
  double sampleRate = 0.0;
  if (synchronizer) {
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
      if (!synced.source) continue;
      // Set for each source passed until one has an array configuration, so the limit ends up
      // being that source's, or the last source's if none has one. In that case the sample rate
      // stays 0 and the frequency slider is left alone.
      mMaxDistance = synced.source->CalculateFarFieldLimit();
      const auto configurations = synced.source->GetArrayConfigurations();
      if (!configurations.empty() && configurations.front()) {
        sampleRate = configurations.front()->GetArraySampleRate();
        break;
      }
    }
  }
  // The fallback of zeros is not positive, so frequencyRangeChanged ignores it.
  const std::pair<float, float> selection =
      mSoundVisualization ? mSoundVisualization->GetFrequencySelection() : std::pair<float, float>{0.0f, 0.0f};
  const double height = mCurrentHeight;
  const double limit = mMaxDistance;
  const std::weak_ptr<ZQLPlotterController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, sampleRate, selection, height, limit] {
    if (const auto self = weak.lock()) self->SourceChangedOnMainThread(sampleRate, selection, height, limit);
  });
}

void ZQLPlotterController::SourceChangedOnMainThread(double sampleRate, std::pair<float, float> selection,
                                                     double height, double limit) {
  if (sampleRate > 0.0 && frequencySlider) {
    // The slider ends at half the sample rate, so 48000 Hz gives 24000 Hz. Two rates have lower
    // ends of their own: 44100 Hz stops at 20000 instead of 22050, and 16537.5 Hz at 8000 instead
    // of 8268.75.
    double top = sampleRate / 2.0;
    if (sampleRate == 16537.5) top = 8000.0;
    if (sampleRate == 44100.0) top = 20000.0;
    frequencySlider->setMaxValue(top);
    if (frequencySlider->upperBoundValue() > top) {
      frequencySlider->setUpperBoundValue(top);
      // Hands the lowered band to the visualisation as if the user had moved the slider.
      frequencySliderChanged();
    }
    // Read again because the step above may just have changed the band; the captured selection
    // would put the old upper bound back on the slider.
    if (mSoundVisualization) selection = mSoundVisualization->GetFrequencySelection();
    frequencyRangeChanged(selection);
  }
  if (height >= limit) {
    // At or beyond the new limit: the plane moves to it (to 0.5 m when the limit is below that).
    setDistanceValue(limit > kNearest ? kDistanceMaxValue : kDistanceMinValue);
    // setDistanceValue blocks the slider's signals, so the handler is called by hand to update the
    // height, label and layer. With a height of 12 m and a new limit of 10 m, the slider goes to
    // its end and the height becomes 10 m.
    distanceSliderChanged();
  }
}
