/*
 * Runs an inspection of one file in a window of its own, shows the findings as rows, and saves or
 * mails the report. Starting hands the work to a pool thread; each change the model announces is
 * posted to the main thread, where refresh takes a snapshot and adds the rows still lacking.
 * mShownRows counts the events that already have a row, so it must go back to zero whenever the
 * rows are deleted.
 */
#include <shell/browser/panes/FileReportController.h>

#include <shell/browser/panes/ZQLReportExport.h>
#include <shell/panels/ZQLSupportContact.h>
#include <shell/widgets/ZQLExportNotice.h>

#include <zqf/text/ZqStringUtils.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QLabel* WhiteText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet("color: white;");
  // Angle brackets in a finding show as they are instead of being read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

FileReportController::FileReportController(const std::string& path,
                                           ZQLSourceBrowserViewController::InspectFunction inspect, QWidget* parent)
    : QWidget(parent, Qt::Window),
      mModel(path, std::move(inspect)),
      mStart(new QPushButton(tr("Start file diagnostics"), this)),
      mProgress(new QProgressBar(this)),
      mRows(new QWidget()),
      mRowsLayout(new QVBoxLayout(mRows)),
      mSummary(WhiteText(QString(), mRows)),
      mDownload(new QPushButton(tr("Download report"), this)),
      mSend(new QPushButton(tr("Send report to Support"), this)),
      mClose(new QPushButton(tr("Close"), this)),
      mTitle(new QLabel(this)),
      mStatus(new QLabel(this)) {
  setObjectName("fileReportWindow");
  setWindowTitle(tr("File diagnostics"));
  mStart->setObjectName("fileReportStart");
  mProgress->setObjectName("fileReportProgress");
  // Matches refresh, which turns the model's progress from a fraction into a percentage.
  mProgress->setRange(0, 100);
  mProgress->setFormat(tr("Progress") + " %p%");
  mSummary->setObjectName("fileReportSummary");
  mDownload->setObjectName("fileReportDownload");
  mSend->setObjectName("fileReportSend");
  mClose->setObjectName("fileReportClose");
  mStatus->setObjectName("fileReportStatus");
  mStatus->setWordWrap(true);
  mStatus->hide();

  // A long path has no spaces to wrap at: it may break after each separator instead, so that the
  // whole of it stays in the window.
  QString shownPath = QString::fromStdString(ZqStringUtils::ReplaceIllFormedUtf8(path));
  shownPath.replace('/', QStringLiteral("/\u200b"));
  mTitle->setText(tr("Diagnostics for file ") + shownPath);
  mTitle->setObjectName("fileReportTitle");
  mTitle->setWordWrap(true);
  mTitle->setTextFormat(Qt::PlainText);
  mTitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Made from the path afresh, so the tooltip has none of the zero-width spaces put into the
  // title.
  mTitle->setToolTip(QString::fromStdString(ZqStringUtils::ReplaceIllFormedUtf8(path)));
  auto* startRow = new QHBoxLayout();
  startRow->addWidget(mStart);
  startRow->addWidget(mProgress, 1);
  mRowsLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The summary goes in first and refresh inserts each finding at an index before it, so it stays
  // below all the rows.
  mRowsLayout->addWidget(mSummary);
  mRows->setStyleSheet("background: black;");
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("fileReportFindings");
  // mRows was made without a parent; the scroll area takes ownership of it here.
  scroll->setWidget(mRows);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setStyleSheet("QScrollArea { background: black; }");
  auto* exportRow = new QHBoxLayout();
  exportRow->addStretch(1);
  exportRow->addWidget(mDownload);
  exportRow->addWidget(mSend);
  exportRow->addStretch(1);
  exportRow->addWidget(mClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mTitle);
  layout->addLayout(startRow);
  layout->addWidget(scroll, 1);
  layout->addWidget(mStatus);
  layout->addLayout(exportRow);
  setMinimumSize(700, 400);

  connect(mStart, &QPushButton::clicked, this, [this] { startDiagnostics(); });
  connect(mDownload, &QPushButton::clicked, this, [this] { downloadReport(); });
  connect(mSend, &QPushButton::clicked, this, [this] { sendReport(); });
  connect(mClose, &QPushButton::clicked, this, [this] { close(); });
  // The inspection's thread changes the state; the window redraws on the main thread.
  QPointer<FileReportController> window(this);
  // The destructor lowers this flag before the members go, while a QPointer is cleared only later,
  // when the base classes are destroyed. The posted call checks both.
  const std::weak_ptr<bool> alive = mAlive;
  // May be called on the inspection's thread, so it does no more than post. The application is the
  // receiver because the window could be on its way out at that moment; whether it still lives is
  // asked on the main thread, where it is also destroyed.
  mModel.setOnChange([window, alive] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, alive] {
          const auto living = alive.lock();
          if (living && *living && window) window->refresh();
        },
        Qt::QueuedConnection);
  });
  // Sets the buttons and the progress bar before the first run.
  refresh();
}

FileReportController::~FileReportController() {
  *mAlive = false;
  // Takes the callback out of the model; refreshes already in the queue are stopped by the flag
  // lowered just before.
  mModel.setOnChange({});
}

FileReportController* FileReportController::createWithFilePath(const std::string& path,
                                                               ZQLSourceBrowserViewController::InspectFunction inspect,
                                                               QWidget* parent) {
  return new FileReportController(path, std::move(inspect), parent);
}

// The window deletes itself on closing, so the returned pointer holds only until then; a caller
// that keeps it longer needs a QPointer.
FileReportController* FileReportController::showWithFilePath(const std::string& path,
                                                             ZQLSourceBrowserViewController::InspectFunction inspect,
                                                             QWidget* parent) {
  FileReportController* window = createWithFilePath(path, std::move(inspect), parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

// Answers from the last refresh and not from the model, so it turns true only once the summary is
// in the window.
bool FileReportController::finished() const { return mShowsSummary; }

// Reads the rows back from the layout, top to bottom, and leaves out the summary, which shares
// that layout. The result is a separate list, so callers can delete the labels while walking it; a
// deleted label leaves the layout by itself.
std::vector<QLabel*> FileReportController::findingRows() const {
  std::vector<QLabel*> rows;
  for (int i = 0; i < mRowsLayout->count(); ++i) {
    auto* label = qobject_cast<QLabel*>(mRowsLayout->itemAt(i)->widget());
    if (label != nullptr && label != mSummary) rows.push_back(label);
  }
  return rows;
}

void FileReportController::startDiagnostics() {
  for (QLabel* row : findingRows()) delete row;
  // Reset here because refresh notices a new run only by its having fewer events than rows. If the
  // old run left 5 rows and the new one has 7 events by the first refresh, that test would keep
  // the 5 old rows.
  mShownRows = 0;
  mModel.start([](std::function<void()> work) {
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(std::move(work), "file diagnostics");
  });
}

void FileReportController::refresh() {
  // Everything below reads this one value, so rows, summary and buttons show the same moment even
  // while the inspection goes on.
  const FileReportModel::Snapshot state = mModel.snapshot();
  // Fewer events than rows means that the events began anew, so the rows are built again from the
  // first.
  if (state.events.size() < mShownRows) {
    for (QLabel* row : findingRows()) delete row;
    mShownRows = 0;
  }
  // Adds just what is new: with 3 rows shown and 5 events, events 3 and 4 go in at positions 3 and
  // 4, right above the summary.
  for (; mShownRows < state.events.size(); ++mShownRows) {
    QLabel* row = WhiteText(QString::fromStdString(state.events[mShownRows].line()), mRows);
    row->setObjectName("fileReportFinding");
    mRowsLayout->insertWidget(static_cast<int>(mShownRows), row);
  }
  mSummary->setText("\n" + QString::fromStdString(state.resultText));
  // The cast cuts the fraction off, so 0.996 shows as 99 and not as 100.
  mProgress->setValue(static_cast<int>(state.progress * 100.0));
  mStart->setEnabled(!state.running);
  // Both exports wait for a result text, as there is no report to hand out before it.
  mDownload->setEnabled(!state.resultText.empty());
  mSend->setEnabled(!state.resultText.empty());
  // Both parts are needed: a run that ended short of full progress does not count as finished.
  mShowsSummary = !state.running && state.progress >= 1;
}

void FileReportController::showAlert(const QString& error) {
  // One alert at a time; an error that comes while one is open is not shown.
  if (mAlert != nullptr) return;
  mAlert = new QMessageBox(QMessageBox::Warning, tr("Could not export report file"), error, QMessageBox::Cancel, this);
  mAlert->setObjectName("fileReportAlert");
  mAlert->setWindowModality(Qt::WindowModal);
  mAlert->setAttribute(Qt::WA_DeleteOnClose);
  connect(mAlert, &QMessageBox::finished, this, [this] { mAlert = nullptr; });
  mAlert->open();
}

void FileReportController::downloadReport() {
  const std::optional<QString> target = ZQLReportExport::chooseSaveLocation(
      this, QString::fromStdString(FileReportModel::proposedFileName(mModel.filePath())), tr("Text files (*.txt)"));
  if (!target) return;
  // Read after the save dialog has closed, so the file gets the report as it stands then.
  const std::string text = mModel.reportText();
  QFile file(*target);
  // A short write counts as a failure too. QFile buffers, so an error such as a full disk may
  // first appear at the flush, which is why its result is checked before success is reported.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.flush()) {
    const QString error = file.errorString();
    std::printf("Exporting failed: %s\n", error.toUtf8().constData());
    std::fflush(stdout);
    showAlert(error);
    return;
  }
  std::printf("Exported report file to file://%s\n", target->toUtf8().constData());
  std::fflush(stdout);
  ZQLShowExportDone(this, tr("The report was saved to %1").arg(*target));
}

void FileReportController::sendReport() {
  const ZQLMailMessage message{ZQLSupportContact::emailAddress(), "File diagnostics report", mModel.reportText(),
                               std::nullopt};
  QPointer<FileReportController> self(this);
  ZQLReportExport::composeMail(message, [self](ZQLReportExport::MailOutcome outcome) {
    // The report is the body of the message and nothing is attached, so an outcome without
    // attachment loses nothing here and only Failed needs a word to the user.
    if (!self || outcome != ZQLReportExport::MailOutcome::Failed) return;
    self->mStatus->setText(tr("No mail program could be opened: please save the report and send it yourself."));
    self->mStatus->show();
  });
}
