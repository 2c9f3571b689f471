/*
 * Ties equalizer filters to draggable handles on a plot and gives each filter a small popover for
 * its remaining settings. A drag travels from the handle's closures through dragStart, dragged and
 * dragEnd, which turn a point into hertz and decibels, to the hooks of the peak, shelf and cut-off
 * classes, which write to the filter. The way back is separate: a change signal from the filter
 * reaches updateFilter by way of filterChanged, and that moves the handle. Selection drives the
 * popover, which is built on first use. Controllers must be made through create, because the
 * signal and popover closures rely on weak pointers to an object already held by a shared_ptr.
 */
#include <shell/listening/ZQLParametricEqualizerFilterController.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLParametricEqualizerHandle.h>
#include <shell/widgets/ZQLOnScreen.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/error/ZqException.h>

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Calls back when the watched widget is hidden.
class HideWatcher : public QObject {
 public:
  // The parent owns the watcher, so a watcher installed on its own parent lives exactly as long as
  // the widget it observes.
  HideWatcher(QObject* parent, std::function<void()> hidden) : QObject(parent), mHidden(std::move(hidden)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide && mHidden) mHidden();
    // False lets the event carry on to the widget: the watcher observes and does not consume.
    return false;
  }

 private:
  std::function<void()> mHidden;
};

// Qt::Popup makes this a top-level window that Qt closes on a click outside it. The owner is still
// its QObject parent, so it is deleted together with the owner.
QWidget* MakePopover(QWidget* owner, const char* name) {
  auto* popover = new QWidget(owner, Qt::Popup);
  popover->setObjectName(name);
  return popover;
}

}  // namespace

ZQLParametricEqualizerFilterController::ZQLParametricEqualizerFilterController(
    ZQLParametricEqualizerView* view, std::shared_ptr<ParametricEqualizerConfig> config)
    : mView(view), mConfig(std::move(config)) {}

ZQLParametricEqualizerFilterController::~ZQLParametricEqualizerFilterController() {
  mFilterChangedCallback = ZqScopedConnection();
  if (mPrimaryHandle.isNull()) return;
  // The controller may go while its own popover's button is handling a click: the handle (and
  // the popover, its child) leave the view now and are deleted once the event is over.
  if (!mView.isNull()) mView->removeHandle(mPrimaryHandle);
  // Hiding the popover wakes its HideWatcher, but during destruction the weak pointer there no
  // longer locks, so the hide cannot call back into this half-destroyed object.
  closePopover();
  mPrimaryHandle->hide();
  mPrimaryHandle->deleteLater();
}

// Accepts one handle for the life of the controller; a second call while the first handle is
// present throws before anything is changed. All input from the handle, both drags and selection,
// enters through the four closures set here.
void ZQLParametricEqualizerFilterController::setPrimaryHandle(ZQLParametricEqualizerHandle* handle) {
  if (!mPrimaryHandle.isNull()) {
    throw ZqException(ZqErrorKind::Internal, kPrimaryHandleAssignedTwice);
  }
  mPrimaryHandle = handle;
  // The handle goes with this controller: its closures may hold it plainly.
  const auto toView = [this](QPointF windowPoint) {
    // The handle reports points in window coordinates, while the plot box expects the view's own.
    // Without a view the point passes through unchanged, which does no harm because the drag
    // methods return early in that case.
    QWidget* window = !mView.isNull() ? mView->window() : nullptr;
    return window != nullptr ? mView->mapFrom(window, windowPoint) : windowPoint;
  };
  handle->setDragStartCallbackBlock([this, toView](QPointF point) { dragStart(toView(point)); });
  handle->setDraggedCallbackBlock([this, toView](QPointF point) { dragged(toView(point)); });
  handle->setDragEndCallbackBlock([this, toView](QPointF point) { dragEnd(toView(point)); });
  handle->setHandleSelectionChangeCallback([this](bool selected) { setHandleSelected(selected); });
}

// The flag must be stored before selectionUpdate runs. On deselection that call hides the popover,
// and the HideWatcher then reads mHandleSelected: finding it false, it does not ask the view to
// clear a selection that is already ending.
void ZQLParametricEqualizerFilterController::setHandleSelected(bool selected) {
  mHandleSelected = selected;
  selectionUpdate(selected);
}

void ZQLParametricEqualizerFilterController::selectionUpdate(bool) {}

// Reads the plot box at the moment of each event rather than keeping a copy, so the conversion
// uses the scale in force at that time. The derived class receives frequency and level, not
// pixels.
void ZQLParametricEqualizerFilterController::dragStart(const QPointF& point) {
  if (mView.isNull()) return;
  ZQLDecibelFrequencyPlotBox& box = mView->plotBox();
  startDragAtFrequency(box.frequencyInHzForX(point.x()), box.valueForY(point.y()));
}

void ZQLParametricEqualizerFilterController::dragged(const QPointF& point) {
  if (mView.isNull()) return;
  ZQLDecibelFrequencyPlotBox& box = mView->plotBox();
  draggedToFrequency(box.frequencyInHzForX(point.x()), box.valueForY(point.y()));
}

void ZQLParametricEqualizerFilterController::dragEnd(const QPointF& point) {
  if (mView.isNull()) return;
  ZQLDecibelFrequencyPlotBox& box = mView->plotBox();
  endDragAtFrequency(box.frequencyInHzForX(point.x()), box.valueForY(point.y()));
}

// Level of the asymptotic response at a frequency, on the requested side. Until a function has
// been set it is 0 dB, so handles can be placed without one.
double ZQLParametricEqualizerFilterController::Asymptote(double frequencyHz, int64_t side) const {
  return mAsymptoticResponseFunction ? mAsymptoticResponseFunction(frequencyHz, side) : 0.0;
}

// Call this after the controller is owned by a shared_ptr. From a constructor weak_from_this would
// give an empty pointer, and later changes would be dropped without any error.
void ZQLParametricEqualizerFilterController::WatchFilter(const std::shared_ptr<EqFilter>& filter) {
  const std::weak_ptr<ZQLParametricEqualizerFilterController> weak = weak_from_this();
  // The filter's signal holds the controller weakly, so a filter that lives longer does not keep
  // the controller alive.
  mFilterChangedCallback = ZqScopedConnection::Create(filter->ConnectToFilterChangedSignal([weak](const EqFilter&) {
    if (const auto self = weak.lock()) self->filterChanged();
  }));
}

// updateFilter moves widgets, which Qt allows only on the GUI thread, so the work goes through the
// main queue. A fresh weak pointer is captured because the controller may be gone by the time a
// queued call runs.
void ZQLParametricEqualizerFilterController::filterChanged() {
  const std::weak_ptr<ZQLParametricEqualizerFilterController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
    if (const auto self = weak.lock()) self->updateFilter();
  });
}

bool ZQLParametricEqualizerFilterController::isPopoverShown() const {
  return !mFilterPopover.isNull() && mFilterPopover->isVisible();
}

void ZQLParametricEqualizerFilterController::SetFilterPopover(QWidget* popover) {
  mFilterPopover = popover;
  // A click outside closes the popover before the view sees it: the selection ends with it, as
  // a click on the empty plot would end it.
  const std::weak_ptr<ZQLParametricEqualizerFilterController> weak = weak_from_this();
  // The watcher captures the controller weakly, since the popover can outlive it: the destructor
  // leaves the handle and its popover to a deferred delete.
  popover->installEventFilter(new HideWatcher(popover, [weak] {
    const auto self = weak.lock();
    // Only a hide that happens while the handle is still selected came from outside the selection
    // logic, such as a click elsewhere. A hide caused by deselection finds the flag already
    // cleared and stops here.
    if (self && self->mHandleSelected && !self->mView.isNull()) self->mView->selectHandle(nullptr);
  }));
}

void ZQLParametricEqualizerFilterController::closePopover() {
  if (isPopoverShown()) mFilterPopover->hide();
}

// Centres the popover on the handle, directly above or below it; does nothing when it is already
// showing.
void ZQLParametricEqualizerFilterController::ShowPopoverNextToHandle(bool above) {
  if (mFilterPopover.isNull() || mPrimaryHandle.isNull() || isPopoverShown()) return;
  mFilterPopover->adjustSize();
  // The height is needed before the popover is shown, because the upper position is counted back
  // from the handle's top edge.
  const QSize size = mFilterPopover->sizeHint();
  const QRect bounds = mPrimaryHandle->rect();
  const QPoint centre = mPrimaryHandle->mapToGlobal(bounds.center());
  // QRect's bottom is its last row, hence the extra 1 below. For a handle 20 pixels high with its
  // top at 400 and a popover 40 high, above gives 360, which fills rows 360 to 399, and below
  // gives 419 + 1 = 420. Both touch the handle without overlapping it.
  const int y = above ? mPrimaryHandle->mapToGlobal(bounds.topLeft()).y() - size.height()
                      : mPrimaryHandle->mapToGlobal(bounds.bottomLeft()).y() + 1;
  ZQLOnScreen::move(*mFilterPopover, QPoint(centre.x() - size.width() / 2, y), *mPrimaryHandle);
  mFilterPopover->show();
}

// Peak.

ZQLEqPeakFilterController::ZQLEqPeakFilterController(ZQLParametricEqualizerView* view,
                                                     std::shared_ptr<ParametricEqualizerConfig> config,
                                                     std::shared_ptr<EqPeakFilter> filter)
    : ZQLParametricEqualizerFilterController(view, std::move(config)), mFilter(std::move(filter)) {}

std::shared_ptr<ZQLEqPeakFilterController> ZQLEqPeakFilterController::create(
    ZQLParametricEqualizerView* view, std::shared_ptr<ParametricEqualizerConfig> config,
    std::shared_ptr<EqPeakFilter> filter) {
  std::shared_ptr<ZQLEqPeakFilterController> controller(
      new ZQLEqPeakFilterController(view, std::move(config), std::move(filter)));
  // Needs the shared_ptr made just above, which is why the subscription is set up here and not in
  // the constructor.
  controller->WatchFilter(controller->mFilter);
  auto* handle =
      new ZQLEqPeakFilterHandle(QRect(0, 0, ZQLParametricEqualizerHandle::kSize, ZQLParametricEqualizerHandle::kSize),
                                view->plotBox(), view, controller->mFilter);
  controller->setPrimaryHandle(handle);
  // Only the horizontal position is set at creation. The height depends on the asymptotic response
  // as well, and is set by updateFilter.
  handle->setFrequencyPositionInHz(controller->mFilter->GetAnchorFrequency());
  return controller;
}

void ZQLEqPeakFilterController::updateFilter() {
  ZQLParametricEqualizerHandle* handle = primaryHandle();
  if (handle == nullptr) return;
  const double anchor = mFilter->GetAnchorFrequency();
  handle->setFrequencyPositionInHz(anchor);
  // A peak sits on top of what the asymptote gives at its frequency: a gain of 6 dB over an
  // asymptote of -2 dB puts the handle at 4 dB.
  handle->setGainPositionInDb(mFilter->GetGain() + Asymptote(anchor, 1));
}

void ZQLEqPeakFilterController::asymptoticFunctionChanged() { updateFilter(); }

// Remembers the level under the cursor and the filter's gain as a pair, so the drag can work with
// the difference. The cursor level alone is not the gain, since the handle is drawn with the
// asymptote added.
void ZQLEqPeakFilterController::startDragAtFrequency(double, double valueDb) {
  mDragStartCursorGain = valueDb;
  mDragStartFilterGain = mFilter->GetGain();
}

void ZQLEqPeakFilterController::draggedToFrequency(double frequencyHz, double valueDb) {
  const auto [lowHz, highHz] = mFilter->GetAnchorFrequencyRange();
  const auto [lowDb, highDb] = mFilter->GetGainRange();
  // Gain moves by as much as the cursor has moved since the start. Grabbed at 4 dB with a gain of
  // 6 and pulled to 7 dB, the result is 7 - 4 + 6 = 9, then limited to the filter's range.
  // Counting from the start of the drag, not from the last event, keeps clamped steps from adding
  // up to an offset.
  const double gain = std::clamp(valueDb - mDragStartCursorGain + mDragStartFilterGain, lowDb, highDb);
  // Frequency, unlike gain, follows the cursor directly, limited to what the filter accepts.
  mFilter->SetAnchorFrequency(std::clamp(frequencyHz, lowHz, highHz));
  mFilter->SetGain(gain);
}

void ZQLEqPeakFilterController::endDragAtFrequency(double, double) {}

void ZQLEqPeakFilterController::awakeFromNib() {
  const auto [lowQ, highQ] = mFilter->GetQRange();
  // QSlider holds whole numbers, so Q is scaled by kQSteps and rounded. If kQSteps were 100, a Q
  // of 0.7 would stand at position 70.
  mFilterWidenessSlider->setRange(static_cast<int>(std::lround(lowQ * kQSteps)),
                                  static_cast<int>(std::lround(highQ * kQSteps)));
  const QSignalBlocker blocker(mFilterWidenessSlider);
  mFilterWidenessSlider->setValue(static_cast<int>(std::lround(mFilter->GetQ() * kQSteps)));
}

// Builds the popover on the first selection change that finds a handle, then reuses it. The
// popover is a child of the handle and goes with it.
void ZQLEqPeakFilterController::selectionUpdate(bool selected) {
  ZQLParametricEqualizerHandle* handle = primaryHandle();
  if (filterPopover() == nullptr && handle != nullptr) {
    QWidget* popover = MakePopover(handle, "ZQLEqPeakFilter");
    auto* layout = new QHBoxLayout(popover);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(new QLabel("Q", popover));
    mFilterWidenessSlider = new QSlider(Qt::Horizontal, popover);
    mFilterWidenessSlider->setObjectName("filterWidenessSlider");
    mFilterWidenessSlider->setMinimumWidth(120);
    layout->addWidget(mFilterWidenessSlider);
    auto* remove = new QPushButton("Remove", popover);
    remove->setObjectName("filterRemoveButton");
    layout->addWidget(remove);
    // The popover is the context object of this connection and the next, so Qt drops both when it
    // is destroyed.
    QObject::connect(mFilterWidenessSlider, &QSlider::valueChanged, popover, [this] { filterWidenessSliderChanged(); });
    QObject::connect(remove, &QPushButton::clicked, popover, [this] { filterRemoveButtonClicked(); });
    SetFilterPopover(popover);
    awakeFromNib();
  }
  if (selected) {
    // Zero counts as positive: 0 dB and +3 dB open above the handle, -3 dB opens below.
    ShowPopoverNextToHandle(mFilter->GetGain() >= 0.0);
  } else {
    closePopover();
  }
}

void ZQLEqPeakFilterController::filterRemoveButtonClicked() {
  // Close first: the handle is still selected, so the hide makes the view clear its selection
  // while the filter is still in place. Removal comes last because it may bring down this
  // controller, and nothing here touches the object afterwards.
  closePopover();
  if (const auto settings = config()) settings->RemovePassbandFilter(mFilter);
}

// Reverses the scaling applied in awakeFromNib before handing Q to the filter.
void ZQLEqPeakFilterController::filterWidenessSliderChanged() {
  mFilter->SetQ(mFilterWidenessSlider->value() / kQSteps);
}

// Shelf.

ZQLEqShelfFilterController::ZQLEqShelfFilterController(ZQLParametricEqualizerView* view,
                                                       std::shared_ptr<ParametricEqualizerConfig> config,
                                                       std::shared_ptr<EqGainFilter> filter)
    : ZQLParametricEqualizerFilterController(view, std::move(config)), mFilter(std::move(filter)) {}

std::shared_ptr<ZQLEqShelfFilterController> ZQLEqShelfFilterController::create(
    ZQLParametricEqualizerView* view, std::shared_ptr<ParametricEqualizerConfig> config,
    std::shared_ptr<EqGainFilter> filter) {
  std::shared_ptr<ZQLEqShelfFilterController> controller(
      new ZQLEqShelfFilterController(view, std::move(config), std::move(filter)));
  controller->WatchFilter(controller->mFilter);
  auto* handle =
      new ZQLEqShelfFilterHandle(QRect(0, 0, ZQLParametricEqualizerHandle::kSize, ZQLParametricEqualizerHandle::kSize),
                                 view->plotBox(), view, controller->mFilter);
  controller->setPrimaryHandle(handle);
  handle->setFrequencyPositionInHz(controller->mFilter->GetAnchorFrequency());
  return controller;
}

// Unlike the peak, the handle's height is the asymptote itself, with no gain added. A low shelf
// reads it on side 1, and any other type on side 0.
void ZQLEqShelfFilterController::updateFilter() {
  ZQLParametricEqualizerHandle* handle = primaryHandle();
  if (handle == nullptr) return;
  const double anchor = mFilter->GetAnchorFrequency();
  handle->setFrequencyPositionInHz(anchor);
  const bool low = std::strcmp(mFilter->GetFilterType(), "EqLowShelfFilter") == 0;
  handle->setGainPositionInDb(Asymptote(anchor, low ? 1 : 0));
}

void ZQLEqShelfFilterController::asymptoticFunctionChanged() { updateFilter(); }

void ZQLEqShelfFilterController::startDragAtFrequency(double, double valueDb) {
  mDragStartCursorGain = valueDb;
  mDragStartFilterGain = mFilter->GetGain();
}

void ZQLEqShelfFilterController::draggedToFrequency(double frequencyHz, double valueDb) {
  const auto [lowHz, highHz] = mFilter->GetAnchorFrequencyRange();
  const auto [lowDb, highDb] = mFilter->GetGainRange();
  // Same relative rule as for the peak. Grabbed at -1 dB with a gain of -3 and pulled to -6 dB,
  // the gain becomes -6 + 1 - 3 = -8, before limiting.
  const double gain = std::clamp(valueDb - mDragStartCursorGain + mDragStartFilterGain, lowDb, highDb);
  mFilter->SetAnchorFrequency(std::clamp(frequencyHz, lowHz, highHz));
  mFilter->SetGain(gain);
}

void ZQLEqShelfFilterController::endDragAtFrequency(double, double) {}

void ZQLEqShelfFilterController::selectionUpdate(bool selected) {
  ZQLParametricEqualizerHandle* handle = primaryHandle();
  if (filterPopover() == nullptr && handle != nullptr) {
    QWidget* popover = MakePopover(handle, "ZQLEqShelfFilter");
    auto* layout = new QHBoxLayout(popover);
    layout->setContentsMargins(6, 6, 6, 6);
    mFilterLabel = new QLabel(popover);
    mFilterLabel->setObjectName("filterLabel");
    layout->addWidget(mFilterLabel);
    auto* remove = new QPushButton("Remove", popover);
    remove->setObjectName("filterRemoveButton");
    layout->addWidget(remove);
    QObject::connect(remove, &QPushButton::clicked, popover, [this] { filterRemoveButtonClicked(); });
    SetFilterPopover(popover);
  }
  // Runs on each selection change, not just when the popover is built, so the text is set again
  // from the filter's current type. A type that is neither shelf leaves the label as it was.
  if (mFilterLabel != nullptr) {
    const char* type = mFilter->GetFilterType();
    if (std::strcmp(type, "EqLowShelfFilter") == 0) mFilterLabel->setText("Lowshelf Filter");
    if (std::strcmp(type, "EqHighShelfFilter") == 0) mFilterLabel->setText("Highshelf Filter");
  }
  if (selected) {
    ShowPopoverNextToHandle(mFilter->GetGain() >= 0.0);
  } else {
    closePopover();
  }
}

void ZQLEqShelfFilterController::filterRemoveButtonClicked() {
  // The order matters as in the peak's handler: end the selection through the hide, then remove
  // the filter as the last act.
  closePopover();
  if (const auto settings = config()) settings->RemovePassbandFilter(mFilter);
}

// Cut-off.

ZQLEqCutoffFilterController::ZQLEqCutoffFilterController(ZQLParametricEqualizerView* view,
                                                         std::shared_ptr<ParametricEqualizerConfig> config,
                                                         std::shared_ptr<EqCutoffFilter> filter)
    : ZQLParametricEqualizerFilterController(view, std::move(config)), mFilter(std::move(filter)) {}

std::shared_ptr<ZQLEqCutoffFilterController> ZQLEqCutoffFilterController::create(
    ZQLParametricEqualizerView* view, std::shared_ptr<ParametricEqualizerConfig> config,
    std::shared_ptr<EqCutoffFilter> filter) {
  std::shared_ptr<ZQLEqCutoffFilterController> controller(
      new ZQLEqCutoffFilterController(view, std::move(config), std::move(filter)));
  controller->WatchFilter(controller->mFilter);
  auto* handle =
      new ZQLEqCutoffFilterHandle(QRect(0, 0, ZQLParametricEqualizerHandle::kSize, ZQLParametricEqualizerHandle::kSize),
                                  view->plotBox(), view, controller->mFilter);
  controller->setPrimaryHandle(handle);
  handle->setFrequencyPositionInHz(controller->mFilter->GetAnchorFrequency());
  return controller;
}

// Any type other than the high-pass one gets the low-pass name.
const char* ZQLEqCutoffFilterController::popoverName() const {
  return std::strcmp(mFilter->GetFilterType(), "EqHighpassFilter") == 0 ? "ZQLEqHighpassFilter" : "ZQLEqLowpassFilter";
}

void ZQLEqCutoffFilterController::updateFilter() {
  // The popover's controls mirror the filter too, so a change made elsewhere also shows in an open
  // popover.
  refreshButtonStates();
  ZQLParametricEqualizerHandle* handle = primaryHandle();
  if (handle == nullptr) return;
  const double anchor = mFilter->GetAnchorFrequency();
  handle->setFrequencyPositionInHz(anchor);
  // A cut-off has no gain of its own here; the handle rides on the asymptote at side 1.
  handle->setGainPositionInDb(Asymptote(anchor, 1));
}

void ZQLEqCutoffFilterController::asymptoticFunctionChanged() { updateFilter(); }

// Nothing to remember: the drag uses the cursor's frequency as it is, with no starting offset.
void ZQLEqCutoffFilterController::startDragAtFrequency(double, double) {}

// Only sideways movement counts; the level under the cursor is ignored.
void ZQLEqCutoffFilterController::draggedToFrequency(double frequencyHz, double) {
  mFilter->SetAnchorFrequency(frequencyHz);
}

void ZQLEqCutoffFilterController::endDragAtFrequency(double, double) {}

// Copies the filter's state into the popover's controls. Filter changes can arrive before the
// popover has been built, and then there is nothing to refresh.
void ZQLEqCutoffFilterController::refreshButtonStates() {
  if (mFilterWidenessSlider == nullptr || mFilterEnableButton == nullptr) return;
  const auto [fewest, most] = mFilter->GetCascadingFactorRange();
  // Setting a range can shift the value and emit valueChanged. Without the blockers, a refresh
  // would write back to the filter it is reading from.
  const QSignalBlocker sliderBlocker(mFilterWidenessSlider);
  const QSignalBlocker buttonBlocker(mFilterEnableButton);
  // The range must come before the value, because a slider clamps to its current range: with 1 to
  // 2 still in force, a factor of 4 would be cut to 2.
  mFilterWidenessSlider->setRange(fewest, most);
  mFilterWidenessSlider->setValue(mFilter->GetCascadingFactor());
  mFilterEnableButton->setChecked(mFilter->IsEnabled());
}

void ZQLEqCutoffFilterController::selectionUpdate(bool selected) {
  ZQLParametricEqualizerHandle* handle = primaryHandle();
  if (filterPopover() == nullptr && handle != nullptr) {
    QWidget* popover = MakePopover(handle, popoverName());
    auto* layout = new QHBoxLayout(popover);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* enable = new QCheckBox(popover);
    enable->setObjectName("filterEnableButton");
    mFilterEnableButton = enable;
    layout->addWidget(enable);
    layout->addWidget(new QLabel("Slope", popover));
    mFilterWidenessSlider = new QSlider(Qt::Horizontal, popover);
    mFilterWidenessSlider->setObjectName("filterWidenessSlider");
    mFilterWidenessSlider->setMinimumWidth(120);
    layout->addWidget(mFilterWidenessSlider);
    QObject::connect(mFilterWidenessSlider, &QSlider::valueChanged, popover, [this] { filterWidenessSliderChanged(); });
    // clicked is emitted for user action and not for setChecked, so it reports intent rather than
    // a refresh.
    QObject::connect(enable, &QCheckBox::clicked, popover, [this] { filterEnableButtonClicked(); });
    SetFilterPopover(popover);
    refreshButtonStates();
  }
  if (selected) {
    // With no gain to choose a side by, the popover goes above the handle.
    ShowPopoverNextToHandle(true);
  } else {
    closePopover();
  }
  // Covers a popover built earlier, whose controls should match the filter again each time the
  // selection changes.
  refreshButtonStates();
}

void ZQLEqCutoffFilterController::filterWidenessSliderChanged() {
  mFilter->SetCascadingFactor(mFilterWidenessSlider->value());
}

// Qt has already toggled the box when clicked arrives, so isChecked gives the new state.
void ZQLEqCutoffFilterController::filterEnableButtonClicked() { mFilter->SetEnabled(mFilterEnableButton->isChecked()); }
