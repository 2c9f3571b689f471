#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ArrayFirmwareUpgrader;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The sheet that upgrades the firmware of the connected arrays that need it: it names them, runs
// their upgrades one after the other on the Internal thread pool when asked, shows the progress
// and each outcome, and closes itself once no connected array needs an upgrade (polled every
// 0.5 s, every 0.1 s after an upgrade whose array reboots by itself). Escape and the window's
// close button act as the cancel button, and like it only while it is enabled: from the start of
// an upgrade the sheet stays until it closes itself, or until a failure offers the way out.
// Main thread; progress and results reach the window through the main queue and are dropped once
// it is gone.
class ZQLArrayFirmwareUpgradeController : public QDialog {
  Q_OBJECT

 public:
  // One upgrade's outcome: 1 upgraded and rebooting, 0 upgraded and to be power-cycled, 2 failed.
  using Result = std::pair<int32_t, std::string>;

  explicit ZQLArrayFirmwareUpgradeController(QWidget* parent = nullptr);
  ~ZQLArrayFirmwareUpgradeController() override;

  // Before the sheet begins; the upgrader lives as long as the engine.
  void setFirmwareUpgrade(std::shared_ptr<ArrayFirmwareUpgrader> upgrader);
  void updateLabels();
  // The upgrade button.
  void runUpdate();
  // Closes the sheet when no array needs an upgrade any more.
  void rebootPollFired();
  // The cancel button: stops the poll and ends the sheet.
  void closeWindow();

  QPushButton* upgradeButton() const { return mUpgradeButton; }
  QPushButton* cancelButton() const { return mCancelButton; }
  QLabel* headerTextField() const { return mHeaderTextField; }
  QLabel* descriptionField() const { return mDescriptionField; }
  QLabel* messageField() const { return mMessageField; }
  QProgressBar* progressIndicator() const { return mProgressIndicator; }
  // The poll timer's period in milliseconds, or 0 while it is stopped.
  int pollPeriodMs() const;
  // Escape, and the window's close button through the dialog's close event.
  void reject() override;

 private:
  struct Life;
  void showResults(const std::vector<Result>& results);
  void startPoll(int periodMs);

  std::shared_ptr<ArrayFirmwareUpgrader> mFirmwareUpgrader;
  QTimer* mRebootPollTimer;
  QPushButton* mUpgradeButton;
  QPushButton* mCancelButton;
  QLabel* mHeaderTextField;
  QLabel* mDescriptionField;
  QLabel* mMessageField;
  QProgressBar* mProgressIndicator;
  std::shared_ptr<Life> mLife;
};
