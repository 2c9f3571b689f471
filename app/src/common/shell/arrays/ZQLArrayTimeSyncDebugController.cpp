/*
 * Debug window that polls the array time synchroniser and shows up to four arrays in columns of
 * serial, difference, adjustment and latency. setupForDebugging() supplies the data source,
 * showWindow() starts the timer, and pollOnce() copies one snapshot into the widgets.
 * ZQLArrayLiveUtilsController remembers the session's engine and opens a new window for it on
 * request, closing the previous one.
 */
#include <shell/arrays/ZQLArrayTimeSyncDebugController.h>

#include <shell/arrays/ZQLSensorView.h>

#include <core/engine/ZqEngine.h>

#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void SetUp(ZQLSensorView& view, const char* unit, double minimum, double maximum) {
  // The type first: it resets the span.
  view.setSensorType(4);
  view.setCustomUnitLine2(unit);
  view.setSensorMin(minimum);
  view.setSensorMax(maximum);
  // Greyed out until pollOnce() finds an array for the slot.
  view.setEnabled(false);
  view.setSensorValue(0);
}

}  // namespace

// Qt::Window makes it a window of its own even with a parent. Closing it deletes it, so it must be
// created with new.
ZQLArrayTimeSyncDebugController::ZQLArrayTimeSyncDebugController(QWidget* parent)
    : QWidget(parent, Qt::Window),
      mUpdateTimer(new QTimer(this)),
      mModeLabel(new QLabel(this)),
      mStateLabel(new QLabel(this)) {
  setObjectName("ZQLArrayTimingDebugPanel");
  setWindowTitle(tr("Array time synchronisation"));
  setAttribute(Qt::WA_DeleteOnClose);
  mModeLabel->setObjectName("modeLabel");
  mStateLabel->setObjectName("stateLabel");
  auto* grid = new QGridLayout();
  // A slot is one column; its index is the position of the array in the polled data.
  for (int slot = 0; slot < 4; ++slot) {
    auto* serial = new QLabel(this);
    serial->setObjectName(QString("arraySerialLabel%1").arg(slot));
    mSerialLabels[slot] = serial;
    mDiffViews[slot] = new ZQLSensorView(this);
    mDiffViews[slot]->setObjectName(QString("diffView%1").arg(slot));
    mAdjustmentViews[slot] = new ZQLSensorView(this);
    mAdjustmentViews[slot]->setObjectName(QString("adjustmentView%1").arg(slot));
    mLatencyViews[slot] = new ZQLSensorView(this);
    mLatencyViews[slot]->setObjectName(QString("latencyView%1").arg(slot));
    grid->addWidget(serial, 0, slot);
    grid->addWidget(mDiffViews[slot], 1, slot);
    grid->addWidget(mAdjustmentViews[slot], 2, slot);
    grid->addWidget(mLatencyViews[slot], 3, slot);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mModeLabel);
  layout->addWidget(mStateLabel);
  layout->addLayout(grid);
  for (ZQLSensorView* view : mDiffViews) SetUp(*view, "us", -200, 200);
  for (ZQLSensorView* view : mAdjustmentViews) SetUp(*view, "", 0, 1);
  for (ZQLSensorView* view : mLatencyViews) SetUp(*view, "us", 0, 1000);
  // Five polls a second, but the timer does not run before showWindow().
  mUpdateTimer->setInterval(200);
  connect(mUpdateTimer, &QTimer::timeout, this, [this] { pollOnce(); });
}

ZQLArrayTimeSyncDebugController::~ZQLArrayTimeSyncDebugController() = default;

void ZQLArrayTimeSyncDebugController::setupForDebugging(ArrayDebugModule* module) {
  // An empty source turns pollOnce() into a no-op, so the window can open without a module.
  if (module == nullptr) {
    mSource = nullptr;
    return;
  }
  // Captures a bare pointer: the module has to live as long as this source may be polled.
  mSource = [module] { return module->GetArrayTimeSynchronizationData(); };
}

void ZQLArrayTimeSyncDebugController::showWindow() {
  show();
  raise();
  mUpdateTimer->start();
}

// Gives 0 while the timer is stopped, otherwise 200 as set in the constructor.
int ZQLArrayTimeSyncDebugController::updateTimerPeriodMs() const {
  return mUpdateTimer->isActive() ? mUpdateTimer->interval() : 0;
}

void ZQLArrayTimeSyncDebugController::closeEvent(QCloseEvent* event) {
  mUpdateTimer->stop();
  QWidget::closeEvent(event);
}

void ZQLArrayTimeSyncDebugController::pollOnce() {
  if (!mSource) {
    return;
  }
  // One snapshot feeds the whole update, so labels and values belong to the same moment.
  const ArrayTimeSynchronizationData data = mSource();
  const std::vector<ArrayTimeSynchronizationEntry> arrays = data.arrays;
  const size_t n = arrays.size();
  // There are four slots. With none or more than four arrays, the values are left as they were.
  if (n >= 1 && n <= 4) {
    // Counts down without letting the unsigned index wrap: with n = 2 it visits 1, then 0, and
    // stops.
    for (size_t i = n; i-- > 0;) {
      mSerialLabels[i]->setText(QString::fromStdString(arrays[i].arraySerialNumber));
      // Seconds to microseconds: 0.00015 becomes 150, inside the view's span of -200 to 200.
      mDiffViews[i]->setSensorValue(arrays[i].diffInSeconds * 1000000.0);
      mAdjustmentViews[i]->setSensorValue(arrays[i].normalizedAdjustment);
      mLatencyViews[i]->setSensorValue(arrays[i].currentTransitTimeInSeconds * 1000000.0);
    }
  }
  for (const auto* views : {&mDiffViews, &mAdjustmentViews, &mLatencyViews}) {
    // With n = 2, slots 0 and 1 are enabled and 2 and 3 disabled, so arrays that have gone turn
    // grey.
    for (size_t i = 0; i < 4; ++i) (*views)[i]->setEnabled(n > i);
  }
  mModeLabel->setText(QString::fromStdString(data.mode));
  if (!data.detectedServer.empty()) {
    mStateLabel->setText(QString::fromStdString(data.state + " server detected at " + data.detectedServer));
  } else {
    mStateLabel->setText(QString::fromStdString(data.state));
  }
  // Removes the serials of unused slots; with four or more arrays the loop does not run.
  for (size_t i = n; i < 4; ++i) mSerialLabels[i]->clear();
}

// The window is created without a parent, so no parent widget would close it.
ZQLArrayLiveUtilsController::~ZQLArrayLiveUtilsController() {
  if (mTimeSyncDebug) mTimeSyncDebug->close();
}

void ZQLArrayLiveUtilsController::setSession(std::shared_ptr<Session> /*session*/, ZqEngine* engine) {
  mZqEngine = engine;
}

// A window opened after this gets no module and shows no data.
void ZQLArrayLiveUtilsController::clearSession() { mZqEngine = nullptr; }

void ZQLArrayLiveUtilsController::showArrayTimeSyncDebugWindow() {
  if (mTimeSyncDebug) {
    // Closing ends the window and its poll.
    mTimeSyncDebug->close();
    mTimeSyncDebug = nullptr;
  }
  // Made anew each time, so it is bound to the present engine. It frees itself on closing through
  // WA_DeleteOnClose.
  auto* window = new ZQLArrayTimeSyncDebugController();
  mTimeSyncDebug = window;
  // The source is set before showWindow() starts the timer, so the first tick already has it.
  window->setupForDebugging(mZqEngine == nullptr ? nullptr : FindModule<ArrayDebugModule>(*mZqEngine));
  window->showWindow();
}
