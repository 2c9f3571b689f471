#pragma once

#include <shell/panels/ZQLSourceBrowserViewController.h>

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QTreeWidget;

// The file report window: runs the inspection of one recording on a pool thread and lists its
// findings (time, kind, text), its progress and its summary as they arrive. The window owns the
// run; closing it stops listening to it. Main thread.
class FileReportController : public QDialog {
  Q_OBJECT

 public:
  explicit FileReportController(QWidget* parent = nullptr);
  ~FileReportController() override;

  // Shows the window for the path and starts the inspection.
  void showWithFilePath(const std::string& path, ZQLSourceBrowserViewController::InspectFunction inspect);
  bool finished() const { return mFinished; }

  QTreeWidget* issuesView() const { return mIssues; }
  QLabel* summaryLabel() const { return mSummary; }
  QProgressBar* progressIndicator() const { return mProgress; }

  // "Time order", "Audio" or "Other".
  static QString issueTypeText(int type);

 private:
  QLabel* mPath;
  QProgressBar* mProgress;
  QTreeWidget* mIssues;
  QLabel* mSummary;
  bool mFinished = false;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
