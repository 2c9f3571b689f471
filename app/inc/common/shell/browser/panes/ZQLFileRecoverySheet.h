#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class ZQLSourceBrowserViewController;

// The window-modal sheet of a recording's recovery or conversion: it shows the controller's
// sheet state and hands its two buttons to the controller. Main thread.
class ZQLFileRecoverySheet : public QDialog {
  Q_OBJECT

 public:
  ZQLFileRecoverySheet(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent);

  // Shows, updates or hides the sheet as the controller's state says.
  void update();

  QLabel* fileRecoveryTitle() const { return mTitle; }
  QLabel* fileRecoveryMessage() const { return mMessage; }
  QProgressBar* fileRecoveryProgressIndicator() const { return mProgress; }
  QPushButton* fileRecoveryCancelButton() const { return mCancel; }
  QPushButton* fileRecoveryPerformButton() const { return mPerform; }

 protected:
  // Escape and closing the window act as the cancel button.
  void reject() override;

 private:
  std::shared_ptr<ZQLSourceBrowserViewController> mController;
  QLabel* mTitle;
  QLabel* mMessage;
  QProgressBar* mProgress;
  QPushButton* mCancel;
  QPushButton* mPerform;
};
