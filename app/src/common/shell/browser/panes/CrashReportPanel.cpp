/*
 * Shows one crash log in a modal dialog and lets the user save the zipped report or mail it to
 * support. The model is given a pool thread to work on and the main thread's event queue to come
 * back through. The first showing of the dialog starts the report, and both export buttons go
 * through generateReport again before they touch the archive. Model changes reach the widgets
 * through refresh, which also turns a failed export into an alert.
 */
#include <shell/browser/panes/CrashReportPanel.h>

#include <shell/browser/panes/ZQLReportExport.h>
#include <shell/panels/CrashReportPanelModel.h>
#include <shell/panels/ZQLSupportContact.h>

#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

namespace {

// The model's way off the main thread, so that the dialog keeps answering while the report is
// made. A task run here must not touch widgets.
void OnWorker(std::function<void()> task) {
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(std::move(task), "crash report zip");
}

// Queued even when the caller is already on the main thread, so the task runs on a later pass of
// the event loop and not inside the caller. The context is the application and not a panel, so
// closing a panel does not cancel a queued task.
void OnMainThread(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

QLabel* Text(QWidget* parent, const std::string& text, const char* name) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

CrashReportPanel::CrashReportPanel(const std::string& product, const CrashLog& log, QWidget* parent)
    : QDialog(parent),
      mModel(std::make_unique<CrashReportPanelModel>(product, log, OnWorker, OnMainThread)),
      mDownload(new QPushButton(tr("Download report"), this)),
      mSend(new QPushButton(tr("Send report to support"), this)),
      mDismiss(new QPushButton(tr("Dismiss"), this)),
      mStatus(new QLabel(this)) {
  setObjectName("crashReportPanel");
  setWindowTitle(tr("Crash report"));
  // CustomizeWindowHint turns the platform's default decorations off, which leaves just the title
  // and the close button named here.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  mDownload->setObjectName("crashReportDownload");
  mSend->setObjectName("crashReportSend");
  mDismiss->setObjectName("crashReportDismiss");
  mStatus->setObjectName("crashReportStatus");
  mStatus->setWordWrap(true);
  mStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Takes no room until sendReportToSupport has something to say in it.
  mStatus->hide();

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(64, 64));
  icon->setFixedSize(64, 64);
  icon->setScaledContents(true);
  auto* texts = new QVBoxLayout();
  QLabel* title = Text(this, "Crash report", "crashReportTitle");
  QFont font = title->font();
  // Scales the label's own size: a 10 point default gives a 16 point title.
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setBold(true);
  title->setFont(font);
  texts->addWidget(title);
  if (const std::optional<std::string> startup = mModel->startupText()) {
    texts->addWidget(Text(this, *startup, "crashReportStartupTime"));
  }
  texts->addWidget(Text(this, mModel->crashTimeText(), "crashReportCrashTime"));
  texts->addWidget(Text(this, mModel->messageText(), "crashReportMessage"));
  auto* row = new QHBoxLayout();
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(mDownload);
  buttons->addWidget(mSend);
  buttons->addWidget(mDismiss);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addLayout(row);
  layout->addWidget(mStatus);
  layout->addStretch(1);
  layout->addLayout(buttons);
  layout->addStretch(1);
  setMinimumSize(625, 175);

  connect(mDownload, &QPushButton::clicked, this, [this] { downloadReport(); });
  connect(mSend, &QPushButton::clicked, this, [this] { sendReport(); });
  connect(mDismiss, &QPushButton::clicked, this, [this] { close(); });
  // Set once every widget that refresh touches exists. The direct call after it brings the buttons
  // in line with the model's state at this moment.
  mModel->setOnChange([this] { refresh(); });
  refresh();
}

CrashReportPanel::~CrashReportPanel() = default;

// The returned function blocks in exec until the dialog closes, and the panel lives on that call's
// stack. A report or mail callback may therefore come after the panel is gone, which is why the
// export methods hold it by QPointer.
CrashReportPanelController::Presenter CrashReportPanel::presenter() {
  return [](const std::string& product, const CrashLog& log) {
    QWidget* owner = QApplication::activeWindow();
    CrashReportPanel panel(product, log, owner);
    // Window modality needs a parent to act on; without an active window the dialog blocks the
    // whole application instead.
    panel.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    panel.exec();
  };
}

void CrashReportPanel::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can get several show events; the flag lets just the first one start the report. The
  // empty callback means that nothing waits for this run.
  if (!mPrepared) {
    mPrepared = true;
    mModel->generateReport({});
  }
}

void CrashReportPanel::refresh() {
  mDownload->setEnabled(!mModel->generatingReport());
  mSend->setEnabled(!mModel->generatingReport());
  // mAlert also marks that an alert is open: refresh may run again while exportFailed still holds,
  // and must not stack a second box.
  if (mModel->exportFailed() && mAlert == nullptr) {
    mAlert = new QMessageBox(QMessageBox::Warning, tr("Could not export report file"),
                             QString::fromStdString(mModel->exportError()), QMessageBox::Cancel, this);
    mAlert->setObjectName("crashReportAlert");
    mAlert->setWindowModality(Qt::WindowModal);
    mAlert->setAttribute(Qt::WA_DeleteOnClose);
    connect(mAlert, &QMessageBox::finished, this, [this] {
      // The box deletes itself on closing, so the pointer goes first. If dismissAlert leads back
      // into refresh, a new failure can then open its own alert.
      mAlert = nullptr;
      mModel->dismissAlert();
    });
    mAlert->open();
  }
}

void CrashReportPanel::downloadReport() {
  QPointer<CrashReportPanel> self(this);
  mModel->generateReport([self] {
    if (!self) return;
    const std::optional<QString> target = ZQLReportExport::chooseSaveLocation(
        self, QString::fromStdString(self->mModel->proposedFileName()), tr("Zip archives (*.zip)"));
    // Cancelling the save dialog is no failure: nothing is written and no alert appears.
    if (!target) return;
    try {
      self->mModel->zipDocument()->write(target->toStdString());
      std::printf("Exported report zip to file://%s\n", target->toUtf8().constData());
      std::fflush(stdout);
    } catch (const std::exception& error) {
      std::printf("Exporting failed: %s\n", error.what());
      std::fflush(stdout);
      // The error goes into the model and not straight into a box, since refresh is the one place
      // that opens the alert.
      self->mModel->failExport(error.what());
    }
  });
}

void CrashReportPanel::sendReport() {
  QPointer<CrashReportPanel> self(this);
  mModel->generateReport([self] {
    if (self) self->sendReportToSupport();
  });
}

void CrashReportPanel::sendReportToSupport() {
  const std::optional<TemporaryZipDocument>& document = mModel->zipDocument();
  // The mail needs a file on disk to attach, so a missing document or path ends as a failed export
  // instead of a message without its report.
  if (!document || !document->zipPath) {
    mModel->failExport("Cannot access report file to attach");
    return;
  }
  const ZQLMailMessage message{ZQLSupportContact::emailAddress(), mModel->mailSubject(), mModel->mailBody(),
                               document->zipPath};
  // Held by value, as the callback may run after this method returns and both of its texts name
  // the path.
  const QString archive = QString::fromStdString(document->zipPath->string());
  QPointer<CrashReportPanel> self(this);
  ZQLReportExport::composeMail(message, [self, archive](ZQLReportExport::MailOutcome outcome) {
    if (!self || outcome == ZQLReportExport::MailOutcome::Composed) return;
    self->mStatus->setText(
        outcome == ZQLReportExport::MailOutcome::OpenedWithoutAttachment
            ? tr("The mail program could not take the archive as an attachment. The archive was saved at %1: "
                 "please attach it to the message yourself.")
                  .arg(archive)
            : tr("No mail program could be opened. The crash report archive was saved at %1.").arg(archive));
    self->mStatus->show();
    // The status line was hidden until now, so the dialog has to grow to fit it.
    self->adjustSize();
  });
}
