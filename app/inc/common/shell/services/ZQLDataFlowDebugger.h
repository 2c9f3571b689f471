#pragma once

#include <shell/glue/ZQLSubController.h>

#include <core/stream/block/StreamGroupSource.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QTimer>
#include <QWidget>

class QGroupBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class SignalPathSessionResource;
class SourceSelection;

// One boxed level bar of the data-flow debugger: the buffer's name as the box title, its level
// against its maximum, "0" at the bar's start and "<maximum> <unit>" ("%g %s") at its end.
class ZQLFifoLevelViewController {
 public:
  ZQLFifoLevelViewController();
  ~ZQLFifoLevelViewController();

  // Shows the record: the indicator's value, maximum and warning value are the record's level,
  // maximum and warning level times -1000, its minimum 0.
  void update(const StreamGroupSource::BufferFillLevel& record);

  QGroupBox* box() const { return mBox; }
  double levelValue() const { return mValue; }
  double levelMaximum() const { return mMaximum; }
  double levelWarning() const { return mWarning; }
  std::string minText() const;
  std::string maxText() const;
  std::string title() const;

 private:
  QGroupBox* mBox;  // owned by the root view once added, else by this controller
  QProgressBar* mLevel;
  QLabel* mMinLabel;
  QLabel* mMaxLabel;
  double mValue = 0;
  double mMaximum = 0;
  double mWarning = 0;
};

// The diagnostic window that shows, live, how full the buffers (FIFOs) of the selected stream
// source are: one level bar per buffer, keyed "<source name>.<source identifier>.<buffer name>"
// and stacked in key order. It polls the session's signal-path resource 60 times a second; bars
// come and go with the buffers. Main thread.
class ZQLDataFlowDebugger : public QWidget, public ZQLSubController {
 public:
  explicit ZQLDataFlowDebugger(QWidget* parent = nullptr);
  ~ZQLDataFlowDebugger() override;

  // Holds the session's signal-path resource (the session's missing-resource error without one);
  // the engine is not kept.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  // Nothing: the resource stays held.
  void clearSession() override {}

  // One refresh (the timer's tick).
  void updateUi();
  // Where the refresh finds the selected source in place of the signal-path resource (tests).
  void setSelectionSource(std::function<std::shared_ptr<SourceSelection>()> selected) {
    mSelected = std::move(selected);
  }

  // The bars by key, in key order.
  const std::map<std::string, std::unique_ptr<ZQLFifoLevelViewController>>& activeViews() const { return mActiveViews; }
  // How often the stacking was built since the window was made.
  int layoutBuilds() const { return mLayoutBuilds; }
  const QTimer& timer() const { return mTimer; }

 private:
  void updateVerticalLayout();

  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::function<std::shared_ptr<SourceSelection>()> mSelected;
  QTimer mTimer;
  std::map<std::string, std::unique_ptr<ZQLFifoLevelViewController>> mActiveViews;
  QVBoxLayout* mRootLayout;
  int mLayoutBuilds = 0;
};
