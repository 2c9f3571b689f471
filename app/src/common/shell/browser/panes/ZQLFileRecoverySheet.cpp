/*
 * Mirrors the controller's recovery state in a window-modal dialog. update() copies that state
 * into the widgets and shows or hides the dialog, while the buttons merely call the controller.
 * The dialog does not close itself on a click; it stays up until update() runs with the state no
 * longer shown.
 */
#include <shell/browser/panes/ZQLFileRecoverySheet.h>

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kProgressSteps = 1000;

}  // namespace

ZQLFileRecoverySheet::ZQLFileRecoverySheet(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent)
    : QDialog(parent),
      mController(std::move(controller)),
      mTitle(new QLabel(this)),
      mMessage(new QLabel(this)),
      mProgress(new QProgressBar(this)),
      mCancel(new QPushButton(this)),
      mPerform(new QPushButton(this)) {
  setObjectName("fileRecoverySheet");
  setWindowModality(Qt::WindowModal);
  setWindowTitle(tr("Recovery"));
  mTitle->setObjectName("fileRecoveryTitle");
  QFont bold = mTitle->font();
  bold.setBold(true);
  mTitle->setFont(bold);
  mMessage->setObjectName("fileRecoveryMessage");
  mMessage->setWordWrap(true);
  mProgress->setObjectName("fileRecoveryProgressIndicator");
  mProgress->setTextVisible(false);
  mCancel->setObjectName("fileRecoveryCancelButton");
  mPerform->setObjectName("fileRecoveryPerformButton");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mTitle);
  layout->addWidget(mMessage);
  layout->addWidget(mProgress);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(mCancel);
  buttons->addWidget(mPerform);
  layout->addLayout(buttons);
  setMinimumWidth(420);
  connect(mCancel, &QPushButton::clicked, this, [this] { mController->fileRecoveryCancelClicked(); });
  connect(mPerform, &QPushButton::clicked, this, [this] { mController->fileRecoveryPerformClicked(); });
}

// Escape and the window's close button arrive here too. The base class is not called, so the
// dialog stays open until the controller's state says otherwise.
void ZQLFileRecoverySheet::reject() { mController->fileRecoveryCancelClicked(); }

// Hides QWidget::update(), so a call through this type refreshes the contents from the controller
// and does not merely request a repaint.
void ZQLFileRecoverySheet::update() {
  const ZQLSourceBrowserViewController::RecoverySheet& sheet = mController->recoverySheet();
  if (!sheet.shown) {
    if (isVisible()) hide();
    return;
  }
  mTitle->setText(QString::fromStdString(sheet.title));
  mMessage->setText(QString::fromStdString(sheet.message));
  mProgress->setVisible(sheet.progressShown);
  // A range of 0 to 0 makes the bar show a busy animation. Otherwise the fraction is scaled to
  // whole steps: 0.25 becomes 250 of 1000.
  mProgress->setRange(0, sheet.indeterminate ? 0 : kProgressSteps);
  if (!sheet.indeterminate) mProgress->setValue(static_cast<int>(sheet.progress * kProgressSteps));
  mCancel->setText(QString::fromStdString(sheet.cancelTitle));
  mPerform->setText(QString::fromStdString(sheet.performTitle));
  mPerform->setEnabled(sheet.performEnabled);
  // An empty title means there is nothing to perform, which leaves Cancel as the sole button.
  mPerform->setVisible(!sheet.performTitle.empty());
  mPerform->setDefault(sheet.performIsDefault);
  mCancel->setDefault(!sheet.performIsDefault);
  // open() returns at once, and a dialog already on screen is just refreshed.
  if (!isVisible()) open();
}
