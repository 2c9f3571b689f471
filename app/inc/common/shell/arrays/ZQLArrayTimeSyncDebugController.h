#pragma once

#include <shell/glue/ZQLSubController.h>

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class ZQLSensorView;
class ArrayDebugModule;
struct ArrayTimeSynchronizationData;

// The window that watches the time synchronisation of up to four timing arrays: five times a
// second it asks the array debug module for the synchronisation data and shows each array's
// serial with three dials (clock difference in us, normalised adjustment, transit time in us),
// slot i for the i-th array by serial, and the mode and state with the detected server above.
// Main thread.
class ZQLArrayTimeSyncDebugController : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLArrayTimeSyncDebugController(QWidget* parent = nullptr);
  ~ZQLArrayTimeSyncDebugController() override;

  // The module to poll; none leaves the window in its initial state.
  void setupForDebugging(ArrayDebugModule* module);
  // Where the data come from instead of a module.
  void setDataSource(std::function<ArrayTimeSynchronizationData()> source) { mSource = std::move(source); }
  // Shows the window and starts the 0.2 s poll.
  void showWindow();
  // One poll of the data.
  void pollOnce();

  QLabel* arraySerialLabel(int slot) const { return mSerialLabels.at(static_cast<size_t>(slot)); }
  ZQLSensorView* diffView(int slot) const { return mDiffViews.at(static_cast<size_t>(slot)); }
  ZQLSensorView* adjustmentView(int slot) const { return mAdjustmentViews.at(static_cast<size_t>(slot)); }
  ZQLSensorView* latencyView(int slot) const { return mLatencyViews.at(static_cast<size_t>(slot)); }
  QLabel* modeLabel() const { return mModeLabel; }
  QLabel* stateLabel() const { return mStateLabel; }
  // The poll timer's period in milliseconds, or 0 while it is stopped.
  int updateTimerPeriodMs() const;

 protected:
  void closeEvent(class QCloseEvent* event) override;

 private:
  std::function<ArrayTimeSynchronizationData()> mSource;
  QTimer* mUpdateTimer;
  std::array<QLabel*, 4> mSerialLabels{};
  std::array<ZQLSensorView*, 4> mDiffViews{};
  std::array<ZQLSensorView*, 4> mAdjustmentViews{};
  std::array<ZQLSensorView*, 4> mLatencyViews{};
  QLabel* mModeLabel;
  QLabel* mStateLabel;
};

// Opens the time-synchronisation window over the engine's array debug module; a window opened
// before is closed first. Main thread.
class ZQLArrayLiveUtilsController : public ZQLSubController {
 public:
  ~ZQLArrayLiveUtilsController() override;
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void clearSession() override;
  void showArrayTimeSyncDebugWindow();
  ZQLArrayTimeSyncDebugController* timeSyncDebug() const { return mTimeSyncDebug; }

 private:
  QPointer<ZQLArrayTimeSyncDebugController> mTimeSyncDebug;
  ZqEngine* mZqEngine = nullptr;
};
