/*
 * Shows the findings of a file inspection in a dialog while the inspection runs on a pool thread.
 * showWithFilePath resets the widgets and hands the inspect function three callbacks, for
 * findings, the summary and progress. Each callback turns its data into plain values on the worker
 * and queues a closure for the main thread, where the widgets are changed. A shared alive flag and
 * a QPointer make closures that arrive after the window has gone do nothing.
 */
#include <shell/browser/FileReportController.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

FileReportController::FileReportController(QWidget* parent)
    : QDialog(parent),
      mPath(new QLabel(this)),
      mProgress(new QProgressBar(this)),
      mIssues(new QTreeWidget(this)),
      mSummary(new QLabel(this)) {
  setObjectName("fileReportWindow");
  setWindowTitle(tr("File report"));
  mPath->setObjectName("fileReportPath");
  mPath->setWordWrap(true);
  mProgress->setObjectName("fileReportProgress");
  // A reported fraction is multiplied by 1000 to fit this range, so 0.25 shows as 250.
  mProgress->setRange(0, 1000);
  mIssues->setObjectName("fileReportIssues");
  mIssues->setHeaderLabels({tr("Time"), tr("Kind"), tr("Finding")});
  mIssues->setRootIsDecorated(false);
  mSummary->setObjectName("fileReportSummary");
  mSummary->setWordWrap(true);
  mSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mPath);
  layout->addWidget(mProgress);
  layout->addWidget(mIssues, 1);
  layout->addWidget(mSummary);
  resize(640, 420);
}

// Cleared before the members and the base class are destroyed, so a queued report that finds the
// flag still allocated leaves the window alone.
FileReportController::~FileReportController() { *mAlive = false; }

// Maps the inspection's integer kind to a label; a value other than 0 or 1 is still listed, as
// "Other".
QString FileReportController::issueTypeText(int type) {
  switch (type) {
    case 0:
      return tr("Time order");
    case 1:
      return tr("Audio");
    default:
      return tr("Other");
  }
}

void FileReportController::showWithFilePath(const std::string& path,
                                            ZQLSourceBrowserViewController::InspectFunction inspect) {
  mPath->setText(QString::fromStdString(path));
  mIssues->clear();
  mSummary->clear();
  mProgress->setValue(0);
  // Set again by the summary or by the exception handler, whichever ends the inspection.
  mFinished = false;
  show();
  raise();
  QPointer<FileReportController> window(this);
  const std::weak_ptr<bool> alive = mAlive;
  // Reports reach the window on the main thread while it lives.
  const auto post = [window, alive](std::function<void(FileReportController&)> work) {
    // The call is aimed at the application object, not at the window, because the window may be
    // destroyed while the worker is still posting. Whether it lives is tested on the main thread,
    // right before the work runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, alive, work] {
          const auto living = alive.lock();
          if (living && *living && window) work(*window);
        },
        Qt::QueuedConnection);
  };
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [inspect, post] {
            // The exception is caught on the worker, so that a failing inspection ends as text in
            // the window and does not escape into the thread pool.
            try {
              inspect(
                  [post](ZqTimestamp at, int type, const std::string& text) {
                    // Converted here because the text is a reference that need not outlive this
                    // callback, while the closure runs later.
                    const QString time = QString::fromStdString(at.GetFormattedString(3, false, false));
                    const QString finding = QString::fromStdString(text);
                    post([time, type, finding](FileReportController& window) {
                      auto* item = new QTreeWidgetItem(window.mIssues);
                      item->setText(0, time);
                      item->setText(1, issueTypeText(type));
                      item->setText(2, finding);
                    });
                  },
                  [post](bool, const std::string& summary) {
                    const QString text = QString::fromStdString(summary);
                    post([text](FileReportController& window) {
                      window.mSummary->setText(text);
                      // Fills the bar even when the last reported fraction stayed below one.
                      window.mProgress->setValue(window.mProgress->maximum());
                      window.mFinished = true;
                    });
                  },
                  [post](double fraction) {
                    post([fraction](FileReportController& window) {
                      window.mProgress->setValue(static_cast<int>(fraction * 1000.0));
                    });
                  });
            } catch (const std::exception& error) {
              ZqPrintError("%s : %s", "FileReportController -showWithFilePath:inspectFn:", error.what());
              const QString text = QString::fromStdString(error.what());
              // After a failure the findings already listed stay, the bar keeps its last position
              // and the error takes the place of the summary.
              post([text](FileReportController& window) {
                window.mSummary->setText(text);
                window.mFinished = true;
              });
            }
          },
          "FileReportController inspect");
}
