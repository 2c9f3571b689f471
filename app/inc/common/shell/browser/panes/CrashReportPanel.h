#pragma once

#include <shell/panels/CrashReportPanelController.h>

#include <QDialog>

#include <memory>
#include <string>

class CrashReportPanelModel;
class QLabel;
class QMessageBox;
class QPushButton;

// The crash report panel: when the earlier run started and crashed, and the buttons that save
// the archive of the report and its log ("Download report"), attach it to a new e-mail to
// support ("Send report to support") or close the panel ("Dismiss"). The archive is built in the
// background as soon as the panel is shown. Main thread.
class CrashReportPanel : public QDialog {
  Q_OBJECT

 public:
  CrashReportPanel(const std::string& product, const CrashLog& log, QWidget* parent = nullptr);
  ~CrashReportPanel() override;

  // The presenter the application installs: a window-modal panel over the active window (or an
  // application-modal one), run until it is closed.
  static CrashReportPanelController::Presenter presenter();

  CrashReportPanelModel& model() { return *mModel; }
  QPushButton* downloadButton() const { return mDownload; }
  QPushButton* sendButton() const { return mSend; }
  QPushButton* dismissButton() const { return mDismiss; }
  // Where the archive went when the mail program could not take it as an attachment.
  QLabel* statusLabel() const { return mStatus; }
  // The open error alert, or null.
  QMessageBox* alert() const { return mAlert; }

  void downloadReport();
  void sendReport();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sendReportToSupport();
  void refresh();

  std::unique_ptr<CrashReportPanelModel> mModel;
  QPushButton* mDownload;
  QPushButton* mSend;
  QPushButton* mDismiss;
  QLabel* mStatus;
  QMessageBox* mAlert = nullptr;
  bool mPrepared = false;
};
