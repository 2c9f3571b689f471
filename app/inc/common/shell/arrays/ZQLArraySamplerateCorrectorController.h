#pragma once

#include <QDialog>

#include <memory>

class ArrayFirmwareUpgrader;
class InputStreamGroup;
class QLabel;
class QPushButton;

// The sheet that stores the sample rate 44100 Hz in an array's settings (for an array that reports
// 16537.5 Hz) and then asks the user to restart the array. Opened window-modal on the main window;
// "Ignore" or the array going away closes it. Main thread.
class ZQLArraySamplerateCorrectorController : public QDialog {
  Q_OBJECT

 public:
  explicit ZQLArraySamplerateCorrectorController(QWidget* parent = nullptr);

  // Before the sheet begins. The upgrader performs the write (may be empty: the write then fails
  // and is logged).
  void setArrayToFix(std::shared_ptr<InputStreamGroup> array, std::shared_ptr<ArrayFirmwareUpgrader> upgrader);

  // Writes the new rate (a refusal is only logged) and shows the restart instructions; both
  // buttons stay disabled from then on.
  void runFix();
  // Ends the sheet without writing anything.
  void closeWindow();

  QPushButton* okButton() const { return mOkButton; }
  QPushButton* ignoreButton() const { return mIgnoreButton; }
  QLabel* rebootInstructions() const { return mRebootInstructions; }

 private:
  std::shared_ptr<InputStreamGroup> mArray;
  std::shared_ptr<ArrayFirmwareUpgrader> mFirmwareUpgrader;
  QPushButton* mOkButton;
  QPushButton* mIgnoreButton;
  QLabel* mRebootInstructions;
};
