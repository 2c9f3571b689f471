#pragma once

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/panels/FileReportModel.h>

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The file report window "File diagnostics" of one recording: "Start file diagnostics" runs the
// inspection on a pool thread, which lists its findings (time and text, in the order they
// arrive), moves the bar and ends with a summary; the result is then saved as a UTF-8 text file
// ("Download report") or put into a new e-mail to support ("Send report to Support"); "Close"
// closes it. An ordinary window, not modal; a run goes on when it is closed, without visible
// effect. Main thread.
class FileReportController : public QWidget {
  Q_OBJECT

 public:
  FileReportController(const std::string& path, ZQLSourceBrowserViewController::InspectFunction inspect,
                       QWidget* parent = nullptr);
  ~FileReportController() override;

  // Opens another window for the path (it deletes itself when closed) and returns it; no run is
  // started.
  static FileReportController* showWithFilePath(const std::string& path,
                                                ZQLSourceBrowserViewController::InspectFunction inspect,
                                                QWidget* parent = nullptr);
  // The window without showing it, for a caller that hosts it.
  static FileReportController* createWithFilePath(const std::string& path,
                                                  ZQLSourceBrowserViewController::InspectFunction inspect,
                                                  QWidget* parent = nullptr);

  // "Start file diagnostics".
  void startDiagnostics();
  // "Download report": the save dialog, then the report as UTF-8 text.
  void downloadReport();
  // "Send report to Support": a new e-mail whose body is the report.
  void sendReport();

  // The window shows the finished run: its summary, and the export buttons enabled.
  bool finished() const;
  FileReportModel& model() { return mModel; }
  QPushButton* startButton() const { return mStart; }
  QPushButton* downloadButton() const { return mDownload; }
  QPushButton* sendButton() const { return mSend; }
  QPushButton* closeButton() const { return mClose; }
  // The heading "Diagnostics for file <path>", wrapped at the path's separators.
  QLabel* titleLabel() const { return mTitle; }
  QProgressBar* progressIndicator() const { return mProgress; }
  QLabel* summaryLabel() const { return mSummary; }
  // The finding rows, in list order.
  std::vector<QLabel*> findingRows() const;
  QLabel* statusLabel() const { return mStatus; }
  QMessageBox* alert() const { return mAlert; }

 private:
  void refresh();
  void showAlert(const QString& error);

  FileReportModel mModel;
  QPushButton* mStart;
  QProgressBar* mProgress;
  QWidget* mRows;
  QVBoxLayout* mRowsLayout;
  QLabel* mSummary;
  QPushButton* mDownload;
  QPushButton* mSend;
  QPushButton* mClose;
  QLabel* mTitle;
  QLabel* mStatus;
  QMessageBox* mAlert = nullptr;
  size_t mShownRows = 0;
  // The last refresh showed a finished run (its summary and enabled export buttons).
  bool mShowsSummary = false;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
