/*
 * Shows the recording folder with its file list and keeps list, label and folder watch on the same
 * folder. The pane gives the controller a delayed dispatcher and a password prompt; the controller
 * announces a new folder through a signal, which is queued to doDirectoryChange. Paths that the
 * watch reports as changed go back to the controller. Both hooks capture the pane, so the
 * destructor withdraws them.
 */
#include <shell/browser/ZQLSourceBrowserPane.h>

#include <shell/browser/ZQLFileBrowserView.h>
#include <shell/browser/ZQLLocalFolderWatch.h>

#include <shell/panels/ZQLSourceBrowserViewController.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <zqf/log/ZqLog.h>

#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <string>

ZQLSourceBrowserPane::ZQLSourceBrowserPane(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent)
    : QFrame(parent),
      mController(std::move(controller)),
      mFolderLabel(new QLabel(this)),
      mView(new ZQLFileBrowserView(mController, this)),
      mWatch(new ZQLLocalFolderWatch(this)) {
  setObjectName("sourceBrowserPane");
  const ZQLColor back = ZQLThemeManager::currentTheme().toolFrameBackgroundColor();
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor::fromRgbF(back.red, back.green, back.blue, 1.0));
  colours.setColor(QPalette::Base, QColor::fromRgbF(back.red, back.green, back.blue, 1.0));
  colours.setColor(QPalette::WindowText, Qt::white);
  colours.setColor(QPalette::Text, Qt::white);
  setPalette(colours);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  auto* title = new QLabel(tr("Recordings"), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  mFolderLabel->setObjectName("selectedFolderControl");
  mFolderLabel->setWordWrap(false);
  layout->addWidget(mFolderLabel);
  layout->addWidget(mView, 1);
  // The pane is the timer's context object, so a task still pending when the pane is destroyed is
  // dropped.
  mController->setDelayedDispatch([this](int milliseconds, std::function<void()> task) {
    QTimer::singleShot(milliseconds, this, std::move(task));
  });
  // The reader of an encrypted recording waits while the window asks.
  mController->setPasswordPrompt([this]() -> std::optional<std::string> {
    // exec runs its own event loop, so the window keeps working while this call waits. Cancelling
    // gives nullopt, which differs from accepting an empty password.
    QInputDialog dialog(window());
    dialog.setObjectName("filePasswordPromptSheet");
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowTitle(tr("Encrypted recording"));
    dialog.setLabelText(tr("Password:"));
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted) {
      return std::nullopt;
    }
    return dialog.textValue().toStdString();
  });
  connect(mWatch, &ZQLLocalFolderWatch::changed, this, [this](const QStringList& paths) {
    for (const QString& path : paths) mController->monitoredPathChanged(path.toStdString());
  });
  // A recreated folder is watched again once the report that found it gone has returned.
  mDirectoryChanged =
      ZqScopedConnection::Create(mController->directoryChangedSignal().connect([this](std::string folder) {
        // With the pane as context, Qt also discards the queued call if the pane is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [this, folder] { doDirectoryChange(QString::fromStdString(folder)); }, Qt::QueuedConnection);
      }));
  // The signal brings only later changes, so a folder that is already set is taken over here.
  const std::string folder = mController->recordingFolder();
  if (!folder.empty()) doDirectoryChange(QString::fromStdString(folder));
}

ZQLSourceBrowserPane::~ZQLSourceBrowserPane() {
  // The controller is shared and may live longer than the pane, whose raw pointer both hooks hold.
  mController->setDelayedDispatch(nullptr);
  mController->setPasswordPrompt(nullptr);
}

void ZQLSourceBrowserPane::doDirectoryChange(const QString& folder) {
  try {
    // The old watch ends before the list is read, and the new one starts after it. If the list
    // update throws, the start is skipped, and the folder stays unwatched until the next directory
    // change.
    if (mWatch->running()) mWatch->stop();
    mFolderLabel->setText(QDir(folder).dirName());
    mFolderLabel->setToolTip(folder);
    mController->doFileListUpdate();
    mWatch->start(folder);
  } catch (const std::exception& error) {
    ZqPrintError("ZQLSourceBrowserPane -doDirectoryChange: %s", error.what());
  }
}
