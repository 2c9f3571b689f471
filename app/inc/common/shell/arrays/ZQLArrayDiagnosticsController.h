#pragma once

#include <QDialog>

#include <zqf/signal/ZqScopedConnection.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayHealthCalculator;
class ArrayHealthIndicator;
class ArrayInputStreamGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class Session;
class ZqEngine;

// The health check of one live array of the session, as a sheet: the user picks the array by
// serial and starts the check; the window waits until the array's microphone monitor is stable
// (the bar rises 0.1 every 0.3 s up to 20 meanwhile), then runs the array health calculator with
// its default bands and directions (20 to 100) and shows its verdict with a badge. A window runs
// one check; a check that fails keeps the calculator's "Failed: " report. Afterwards its button
// reads "Ok" and closes it. A change of the session's selected
// source ends the run.
//
// Main thread, except the engine slots, which hand every change of the controls to the main
// thread. The run's connections and calculator are swapped under one lock.
class ZQLArrayDiagnosticsController : public QDialog {
  Q_OBJECT

 public:
  explicit ZQLArrayDiagnosticsController(QWidget* parent = nullptr);
  ~ZQLArrayDiagnosticsController() override;

  // Before the window is shown; lists the arrays of the signal path's main source.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  void setupArraySelector();
  void arraySelectorChanged();
  void runAnalysis();
  // One tick of the gathering timer.
  void updateMicGather();
  // Ends the run and the sheet.
  void closeWindow();
  void clearSession();

  // The engine's slots.
  void microphoneMonitorStable();
  void sourceChanged();
  void arrayHealthCalculatorProgress(double progress, const std::string& status);
  void arrayHealthCalculationFinishedWithResult(std::shared_ptr<ArrayHealthIndicator> result);
  void arrayHealthCalculationFailed();

  QComboBox* arraySelector() const { return mArraySelector; }
  QLabel* arrayAvatarView() const { return mArrayAvatarView; }
  QLabel* arrayInfoTextField() const { return mArrayInfoTextField; }
  QLabel* statusImageView() const { return mStatusImageView; }
  // The badge's image name ("badge-good", "badge-warn", "badge-bad"), empty before a verdict.
  const std::string& statusImageName() const { return mStatusImageName; }
  QProgressBar* progressIndicator() const { return mProgressIndicator; }
  // The bar's value, 0 to 100.
  double progressValue() const { return mProgressValue; }
  QLabel* progressLabel() const { return mProgressLabel; }
  QPushButton* runAnalysisButton() const { return mRunAnalysisButton; }
  QPushButton* cancelButton() const { return mCancelButton; }
  // The gathering timer's period in milliseconds, or 0 without a timer.
  int gatherTimerPeriodMs() const;
  int timerRan() const { return mTimerRan; }

 private:
  struct Life;
  void setProgress(double value);
  void endState();
  void stopGatherTimer();
  void performArrayHealthCalculation();
  // Runs the work on the main thread (at once when there).
  void onMain(std::function<void()> work);

  std::shared_ptr<Session> mSession;
  std::mutex mMutex;
  std::shared_ptr<ArrayHealthCalculator> mArrayHealthCalculator;
  std::vector<ZqScopedConnection> mConnectionList;
  QTimer* mGatherDataTimer;
  int mTimerRan = 0;
  std::weak_ptr<ArrayInputStreamGroup> mSelectedArrayIsg;
  double mProgressValue = 0.0;
  std::string mStatusImageName;

  QComboBox* mArraySelector;
  QLabel* mArrayAvatarView;
  QLabel* mArrayInfoTextField;
  QLabel* mStatusImageView;
  QProgressBar* mProgressIndicator;
  QLabel* mProgressLabel;
  QPushButton* mRunAnalysisButton;
  QPushButton* mCancelButton;
  std::shared_ptr<Life> mLife;
};
