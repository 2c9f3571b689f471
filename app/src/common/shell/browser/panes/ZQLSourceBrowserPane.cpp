/*
 * Shows the recordings of a folder or server, the connected live arrays and the details of the
 * open source in one column, and gives the browser controller its user interface. The constructor
 * builds the widgets and hands the controller callbacks for dialogs, details, downloads and
 * timers; clicks go to the controller, whose signals and callbacks come back to change what is
 * shown. The folder view and the details share one place, swapped by ShowDetails and HideDetails,
 * and both details panes are made when first needed. Many callbacks capture the pane, so the
 * destructor takes them back from the controller.
 */
#include <shell/browser/panes/ZQLSourceBrowserPane.h>

#include <shell/bridge/ZQLWebComponents.h>

#include <core/serverclient/archive/RemoteArchive.h>
#include <shell/browser/panes/ZQLServerViews.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <shell/browser/panes/FileReportController.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileRecoverySheet.h>
#include <shell/browser/panes/ZQLLocalFolderWatch.h>
#include <shell/browser/panes/ZQLSourcesPreviewViewController.h>
#include <shell/browser/panes/ZQLTimeRangeExportPanel.h>

#include <shell/arrays/ZQLArrayDiagnosticsController.h>
#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLConnectedArraysPanel.h>
#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/controls/ZQLProgressCameraView.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/widgets/ZQLExportNotice.h>
#include <shell/widgets/ZQLPlaceholderView.h>
#include <shell/widgets/ZQLUserFolders.h>

#include <zqf/log/ZqLog.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <string>

// The controller must not be null. Browsing the stored folder comes last, so that the widgets,
// callbacks and signal handlers it may reach are already in place.
ZQLSourceBrowserPane::ZQLSourceBrowserPane(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent)
    : ZQLRootBrowserView(parent),
      mController(std::move(controller)),
      mHeader(new QLabel(tr("Recordings"), this)),
      mFolderControl(new QToolButton(this)),
      mFolderMenu(new QMenu(mFolderControl)),
      mOpenFile(new QToolButton(this)),
      mView(new ZQLFileBrowserView(mController, this)),
      mWatch(new ZQLLocalFolderWatch(this)),
      mPreview(new ZQLSourcesPreviewViewController(this)),
      mProgress(new QProgressBar(this)),
      mHeaderOrProgress(new QStackedWidget(this)),
      mArrays(new QListWidget(this)),
      mArraysContainer(new ZQLPlaceholderView(this)),
      mSystemEventsPlaceholder(new ZQLPlaceholderView(this)),
      mTaskManagerView(new ZQLPlaceholderView(this)),
      mSceneEditorPlaceholder(new ZQLPlaceholderView(this)),
      mLive(new QPushButton(tr("Live"), this)),
      mRecording(new QPushButton(tr("Start recording"), this)),
      mArrayDiagnostics(new QPushButton(tr("Array Health Check..."), this)),
      mRecoverySheet(new ZQLFileRecoverySheet(mController, this)),
      mExportRange(new QPushButton(tr("Export range..."), this)),
      mReport(new QPushButton(tr("File report..."), this)),
      mExportPanel(new ZQLTimeRangeExportPanel(this)),
      mBrowserViews(new QWidget(this)),
      mDetailsPlaceholder(new QWidget(this)) {
  setObjectName("sourceBrowserPane");
  // Child widgets inherit these colours unless they set their own.
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, Qt::white);
  colours.setColor(QPalette::Text, Qt::white);
  setPalette(colours);
  // The pane's panels share the window's height: where they need more than it has, they scroll
  // together instead of making the window taller. The commands and the task bar under them stay
  // in view.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("sourceBrowserScrollArea");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Neither the viewport nor the content paints a background, so the pane's own background shows
  // through.
  scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(scroll);
  content->setObjectName("sourceBrowserContent");
  content->setAutoFillBackground(false);
  // As wide as the pane, whatever its panels would like.
  content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  scroll->setWidget(content);
  // Inside the pane's frame.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  outer->setSpacing(4);
  outer->addWidget(scroll, 1);
  auto* commands = new QVBoxLayout();
  commands->setContentsMargins(0, 0, 0, 0);
  commands->setSpacing(4);
  outer->addLayout(commands);
  auto* paneLayout = new QVBoxLayout(content);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->setSpacing(4);
  mSystemEventsPlaceholder->setObjectName("systemEventsViewPlaceholder");
  mSystemEventsPlaceholder->setEmbedViewInsteadOfReplaceView(true);
  paneLayout->addWidget(mSystemEventsPlaceholder);
  mSceneEditorPlaceholder->setObjectName("sceneEditorPlaceholderView");
  mSceneEditorPlaceholder->setEmbedViewInsteadOfReplaceView(true);
  // Takes no room at first. FileDetails hands this placeholder to the scenes pane for its panel.
  mSceneEditorPlaceholder->setMaximumHeight(0);
  paneLayout->addWidget(mSceneEditorPlaceholder);
  // The folder and its recordings make way for the details of the shown source.
  mBrowserViews->setObjectName("fileBrowserContainerView");
  auto* layout = new QVBoxLayout(mBrowserViews);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  paneLayout->addWidget(mBrowserViews, 1);
  mDetailsPlaceholder->setObjectName("detailsViewPlaceholder");
  auto* detailsLayout = new QVBoxLayout(mDetailsPlaceholder);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  mDetailsPlaceholder->hide();
  // Has the same stretch as the browser views. One of the two is hidden at any time, so the
  // visible one gets the spare height.
  paneLayout->addWidget(mDetailsPlaceholder, 1);
  // The browsed server, with the control of its configuration window.
  auto* serverRow = new QHBoxLayout();
  mServerName = new QLabel(this);
  mServerName->setObjectName("serverNameField");
  mManageServer = new QToolButton(this);
  mManageServer->setObjectName("manageServerControl");
  mManageServer->setText(QString::fromUtf8("\u22EF"));
  QFont symbol = mManageServer->font();
  symbol.setPointSize(20);
  mManageServer->setFont(symbol);
  mManageServer->setToolTip(tr("Manage server..."));
  mManageServer->hide();
  connect(mManageServer, &QToolButton::clicked, this, [this] { mController->preferencesPressed(); });
  serverRow->addWidget(mServerName, 1);
  serverRow->addWidget(mManageServer);
  layout->addLayout(serverRow);
  // The manage control is for remote servers that allow it. The folder control needs the local
  // server and a folder that was browsed, because mFolder stays empty until doDirectoryChange
  // succeeds.
  mServerHeaderChanged = ZqScopedConnection::Create(mController->serverHeaderChangedSignal().connect([this] {
    const ZQLSourceBrowserViewController::ServerHeader& header = mController->serverHeader();
    mServerName->setText(QString::fromStdString(header.serverName));
    mManageServer->setVisible(header.manageServerShown && !header.localServer);
    mFolderControl->setVisible(header.localServer && !mFolder.isEmpty());
    mOpenFile->setVisible(header.localServer);
  }));
  mController->setUrlDownloader(ZQLQtUrlDownloader());
  // A recording server's recordings, through its remote archive.
  mController->setRemoteArchiveFactory(
      [](std::shared_ptr<ZqServerConnection> connection) -> std::shared_ptr<ZqRemoteSourceArchive> {
        return std::make_shared<RemoteArchive>(std::move(connection));
      });
  // The server's configuration window, from the web view library.
  const std::weak_ptr<ZQLSourceBrowserViewController> weakBrowser = mController;
  mController->setServerConfigDisplay([this, weakBrowser](bool legacy, std::shared_ptr<ZqServerConnection> connection,
                                                          ZqValueList pages, std::string openInBrowserUrl,
                                                          std::function<void()> ended) {
    ZQLWebComponents::ServerConfigRequest request;
    request.legacy = legacy;
    request.connection = std::move(connection);
    for (const ZqValue& page : pages) {
      // An entry without a title and an address text is passed over.
      if (page.GetValueType() != ZqValue::ZqValueType::KeyValueList) continue;
      const ZqKeyValueList& entry = page.GetKeyValueList();
      if (!entry.HasKey("title") || !entry.HasKey("url") ||
          entry.Get("title").GetValueType() != ZqValue::ZqValueType::String ||
          entry.Get("url").GetValueType() != ZqValue::ZqValueType::String) {
        continue;
      }
      request.pages.emplace_back(entry.Get("title").GetString(), entry.Get("url").GetString());
    }
    request.openInBrowserUrl = std::move(openInBrowserUrl);
    // The window may still ask for a download after the controller has gone; the request is then
    // dropped.
    request.startDownloadOfPath = [weakBrowser](const std::string& path) {
      if (const auto browser = weakBrowser.lock()) browser->startDownloadOfPath(path);
    };
    request.ended = ended;
    // When no window opens, nobody else would report its end, so it is done here. That is why
    // ended is copied into the request and not moved.
    if (!ZQLWebComponents::openServerConfigWindow(window(), request) && ended) ended();
  });
  mHeader->setObjectName("filesHeaderLabel");
  QFont bold = mHeader->font();
  bold.setBold(true);
  mHeader->setFont(bold);
  mProgress->setObjectName("filesRefreshProgress");
  // Progress is kept in thousandths: a fraction of 0.25 becomes 250.
  mProgress->setRange(0, 1000);
  mProgress->setTextVisible(false);
  mHeaderOrProgress->addWidget(mHeader);
  mHeaderOrProgress->addWidget(mProgress);
  mHeaderOrProgress->setCurrentWidget(mHeader);
  mHeaderOrProgress->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  layout->addWidget(mHeaderOrProgress);
  // The folder's path control: its menu chooses another folder or shows this one.
  auto* folderRow = new QHBoxLayout();
  mFolderControl->setObjectName("selectedFolderControl");
  mFolderControl->setPopupMode(QToolButton::InstantPopup);
  mFolderControl->setToolButtonStyle(Qt::ToolButtonTextOnly);
  mFolderControl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  mFolderControl->setMenu(mFolderMenu);
  // Hidden until a folder has been browsed.
  mFolderControl->hide();
  // The menu is filled anew each time it opens, so it shows the folder of that moment.
  connect(mFolderMenu, &QMenu::aboutToShow, this, [this] { pathControlWillPopUpMenu(); });
  folderRow->addWidget(mFolderControl, 1);
  mOpenFile->setObjectName("openFileButton");
  mOpenFile->setText(tr("Open..."));
  mOpenFile->setToolTip(tr("Open a recording file"));
  connect(mOpenFile, &QToolButton::clicked, this, [this] { openFileDialog(); });
  folderRow->addWidget(mOpenFile);
  layout->addLayout(folderRow);
  layout->addWidget(mView, 1);
  layout->addWidget(mPreview);
  // From here on rows go into the pane's scrolling column and no longer into mBrowserViews, so
  // hiding the browser views does not hide them.
  layout = paneLayout;
  mArrays->setObjectName("arrayBrowserContainerView");
  mArrays->setFixedHeight(0);
  mArrays->hide();
  layout->addWidget(mArrays);
  mArraysContainer->setObjectName("connectedArraysContainer");
  // The same height as ShowLiveArrays gives the list of names, so swapping the two does not move
  // the rest of the column.
  mArraysContainer->setFixedHeight(204);
  mArraysContainer->hide();
  layout->addWidget(mArraysContainer);
  // The remaining rows go under the scroll area, where they do not scroll away.
  layout = commands;
  mLive->setObjectName("liveMenuItem");
  mLive->setToolTip(tr("Show the connected arrays live"));
  mLive->setEnabled(false);
  connect(mLive, &QPushButton::clicked, this, [this] { mController->connectToLive(); });
  mRecording->setObjectName("recordingMenuItem");
  mRecording->setToolTip(tr("Start or stop recording the live arrays"));
  mRecording->setEnabled(false);
  connect(mRecording, &QPushButton::clicked, this, [this] { mController->toggleRecording(); });
  auto* liveRow = new QHBoxLayout();
  liveRow->addWidget(mLive);
  liveRow->addWidget(mRecording);
  layout->addLayout(liveRow);
  mArrayDiagnostics->setObjectName("arrayDiagnosticsItem");
  mArrayDiagnostics->setToolTip(tr("Check the health of the shown live array"));
  mArrayDiagnostics->setEnabled(false);
  layout->addWidget(mArrayDiagnostics);
  connect(mArrayDiagnostics, &QPushButton::clicked, this, [this] { mController->runArrayDiagnostics(); });
  // The health check opens as a sheet of the window and is let go when it closes.
  mController->setArrayDiagnosticsDisplay(
      [this](std::shared_ptr<Session> session, ZqEngine* engine, std::function<void()> ended) {
        auto* sheet = new ZQLArrayDiagnosticsController(window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        // Bound to the destruction of the sheet, so ended is called however the sheet goes, also
        // when the pane's destructor deletes it.
        connect(sheet, &QObject::destroyed, this, [ended] { ended(); });
        mArrayDiagnosticsController = sheet;
        // A failure is logged and the sheet opens all the same.
        try {
          sheet->setSession(std::move(session), engine);
        } catch (const std::exception& error) {
          ZqPrintError("The health check cannot show the live arrays: %s", error.what());
        }
        sheet->open();
      });
  // The commands on the open recording.
  auto* fileRow = new QHBoxLayout();
  mExportRange->setObjectName("exportTimeRangeMenuItem");
  mReport->setObjectName("fileReportMenuItem");
  fileRow->addWidget(mExportRange);
  fileRow->addWidget(mReport);
  layout->addLayout(fileRow);
  mTaskManagerView->setObjectName("taskManagerView");
  mTaskManagerView->setEmbedViewInsteadOfReplaceView(true);
  layout->addWidget(mTaskManagerView);
  connect(mExportRange, &QPushButton::clicked, this, [this] { exportTimeRange(); });
  connect(mReport, &QPushButton::clicked, this, [this] { openFileReport(); });
  // The panel serves both the open recording and a server's range. Its acceptance leads to the
  // same export in either case.
  connect(mExportPanel, &QDialog::accepted, this, [this] { exportTimeRangeExportClicked(); });
  // A server's recordings of a download link's range, exported from the same panel.
  mController->setRelayRangeDisplay([this](const ZQLSourceBrowserViewController::RelayRange& range) {
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = mController;
    // The panel asks this for the text of a chosen range. It gets none once the controller has
    // gone.
    mExportPanel->setServerRanges(range.totalStart, range.totalEnd, range.activeStart, range.activeEnd,
                                  [weak](ZqTimestamp start, ZqTimestamp end) -> std::optional<std::string> {
                                    const auto controller = weak.lock();
                                    return controller ? controller->timeRangeExportText(start, end) : std::nullopt;
                                  });
    mExportPanel->open();
  });
  // Both commands need an open recording.
  const auto showOpened = [this] {
    const bool open = !mController->openedFile().empty();
    mExportRange->setEnabled(open);
    mReport->setEnabled(open);
  };
  mOpenedFileChanged = ZqScopedConnection::Create(
      mController->openedFileChangedSignal().connect([showOpened](std::string) { showOpened(); }));
  // The signal reports changes, so the state at the start has to be set by hand.
  showOpened();
  mController->setFileReportDisplay(
      [this](const std::string& path, ZQLSourceBrowserViewController::InspectFunction inspect) {
        mFileReport = FileReportController::showWithFilePath(path, std::move(inspect), this);
      });
  mLiveArraysChanged =
      ZqScopedConnection::Create(mController->liveArraysChangedSignal().connect([this] { ShowLiveArrays(); }));
  ShowLiveArrays();
  // Without a progress value the header label takes its place back from the bar.
  mProgressChanged = ZqScopedConnection::Create(mController->filesRefreshProgressSignal().connect([this] {
    const std::optional<double> progress = mController->filesRefreshProgress();
    mHeaderOrProgress->setCurrentWidget(progress ? static_cast<QWidget*>(mProgress) : mHeader);
    if (progress) mProgress->setValue(static_cast<int>(*progress * 1000.0));
  }));
  mRecoverySheetChanged = ZqScopedConnection::Create(
      mController->recoverySheetChangedSignal().connect([this] { mRecoverySheet->update(); }));
  // The reply is the button's position in the given list, not its place on the screen, where the
  // platform may order buttons differently. With the buttons Keep and Delete, pressing Delete
  // replies 1; closing the box without one of them replies -1.
  mController->setQuestionDisplay([this](const std::string& title, const std::string& text,
                                         const std::vector<std::string>& buttons, std::function<void(int)> reply) {
    auto* box = new QMessageBox(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("questionSheet");
    box->setWindowModality(Qt::WindowModal);
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(text));
    box->setIcon(QMessageBox::Information);
    std::vector<QAbstractButton*> added;
    for (const std::string& button : buttons) {
      added.push_back(box->addButton(QString::fromStdString(button), QMessageBox::AcceptRole));
    }
    // The box is the receiver as well, so the connection ends with it.
    connect(box, &QMessageBox::finished, box, [box, added, reply] {
      for (size_t index = 0; index < added.size(); ++index) {
        if (box->clickedButton() == added[index]) {
          reply(static_cast<int>(index));
          return;
        }
      }
      reply(-1);
    });
    box->open();
  });
  // A finished download says where it went; those that finish while the notice shows join it.
  mController->setDownloadDoneDisplay([this](const std::string& path) {
    const QString file = QString::fromStdString(path);
    if (mDownloadNotice) {
      mDownloadNotice->setInformativeText(mDownloadNotice->informativeText() + "\n" + file);
      return;
    }
    mDownloadNotice = ZQLShowDownloadDone(this, tr("Downloaded to %1").arg(file));
  });
  ZQLSourceBrowserViewController::DetailsDisplay details;
  // If the session is refused, the error is logged and the pane is still shown, with whatever it
  // held before.
  details.showLive = [this](std::shared_ptr<Session> session, ZqEngine* engine) {
    ZQLLiveDetailsPane* live = LiveDetails();
    try {
      live->controller()->setSession(std::move(session), engine);
    } catch (const std::exception& error) {
      ZqPrintError("The live details cannot show the source: %s", error.what());
    }
    ShowDetails(live);
  };
  details.showFile = [this] { ShowDetails(FileDetails()); };
  // May run before showFile: FileDetails then makes the pane hidden, and it has its session by the
  // time it is shown.
  details.setFileSession = [this](std::shared_ptr<Session> session, ZqEngine* engine) {
    try {
      FileDetails()->controller().setSession(std::move(session), engine);
    } catch (const std::exception& error) {
      ZqPrintError("The file details cannot show the file: %s", error.what());
    }
  };
  // The panes learn that their source is left before they are hidden. The members are tested
  // directly because LiveDetails and FileDetails would build a pane just to close it.
  details.hide = [this] {
    if (mFileDetails != nullptr) mFileDetails->closeOnFileClicked();
    if (mLiveDetails != nullptr) mLiveDetails->controller()->arraysLost();
    HideDetails();
  };
  details.toggleRecording = [this] {
    if (mLiveDetails != nullptr) mLiveDetails->controller()->recordControlsClick();
  };
  // The connected arrays panel was made with the controller's session and engine, so it is removed
  // before the panes let go of theirs. The next ShowLiveArrays can build a new one.
  details.clearSession = [this] {
    HideConnectedArraysPanel();
    if (mFileDetails != nullptr) mFileDetails->clearSession();
    if (mLiveDetails != nullptr) mLiveDetails->controller()->clearSession();
  };
  mController->setDetailsDisplay(std::move(details));
  // A plain pointer that does not keep the controller alive; the destructor clears it.
  mPreview->setDelegate(mController.get());
  mController->setPreviewDisplay([this](const ZQLSourceBrowserViewController::Models& items, bool splitted) {
    mPreview->setSelectedItems(items, splitted);
  });
  mController->setTrash([](const std::string& path) { return QFile::moveToTrash(QString::fromStdString(path)); });
  mController->setExternalOpener(
      [](const std::string& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))); });
  // The pane is the timer's context, so tasks still waiting are dropped when the pane is
  // destroyed.
  mController->setDelayedDispatch([this](int milliseconds, std::function<void()> task) {
    QTimer::singleShot(milliseconds, this, std::move(task));
  });
  // Over the lower middle of the details while a recording opens.
  ZQLSourceBrowserViewController::IndicatorDisplay indicator;
  indicator.show = [this](const std::string& prefix) {
    // A second call while the indicator is up changes its text and keeps the view.
    if (mIndicator == nullptr) {
      // Details of 400 by 800 give an indicator 120 wide and 200 high at 140, 600. It is not part
      // of the layout, so it keeps this place if the details are resized, and it has to be raised
      // above the panes.
      const QRect host = mDetailsPlaceholder->rect();
      const int height = static_cast<int>(host.height() * 0.25);
      mIndicator = new ZQLProgressCameraView(
          QRect(static_cast<int>(host.width() * 0.5) - 60, static_cast<int>(host.height() * 0.75), 120, height),
          mDetailsPlaceholder);
      mIndicator->setObjectName("openingIndicator");
      mIndicator->show();
      mIndicator->raise();
    }
    openingIndicator()->setPrefixText(QString::fromStdString(prefix));
  };
  // The show callback tests the pointer for null, so this depends on the guarded pointer clearing
  // itself when the view is deleted.
  indicator.hide = [this] { delete mIndicator.data(); };
  indicator.progress = [this](double fraction) {
    // Progress can still be reported when no indicator is up; it is then ignored.
    if (ZQLProgressCameraView* shown = openingIndicator()) shown->setProgress(fraction);
  };
  mController->setIndicatorDisplay(std::move(indicator));
  // The reader of an encrypted recording waits while the window asks.
  mController->setPasswordPrompt([this]() -> std::optional<std::string> {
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
        // The queued call carries its own copy of the folder name and is dropped if the pane is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this, folder] { doDirectoryChange(QString::fromStdString(folder)); }, Qt::QueuedConnection);
      }));
  const std::string folder = mController->recordingFolder();
  if (!folder.empty()) doDirectoryChange(QString::fromStdString(folder));
}

// Null when no health check is open. The cast relies on the constructor's callback, which stores a
// sheet of this type.
ZQLArrayDiagnosticsController* ZQLSourceBrowserPane::arrayDiagnosticsController() const {
  return static_cast<ZQLArrayDiagnosticsController*>(mArrayDiagnosticsController.data());
}

// Null unless the indicator is showing. The callbacks that set its text and progress reach the
// view through this.
ZQLProgressCameraView* ZQLSourceBrowserPane::openingIndicator() const {
  return static_cast<ZQLProgressCameraView*>(mIndicator.data());
}

// The controller is shared and may outlive the pane, so each callback that would touch a destroyed
// pane has to be taken back. A new callback set in the constructor needs its reset here.
ZQLSourceBrowserPane::~ZQLSourceBrowserPane() {
  mController->setDetailsDisplay({});
  mController->setIndicatorDisplay({});
  mController->setArrayDiagnosticsDisplay(nullptr);
  // The sheet's parent is the window, not the pane, so it would otherwise stay open. The display
  // callback is cleared first, so no new sheet can be opened through it.
  delete mArrayDiagnosticsController.data();
  mController->setDelayedDispatch(nullptr);
  mController->setPasswordPrompt(nullptr);
  mController->setPreviewDisplay(nullptr);
  mController->setTrash(nullptr);
  mController->setExternalOpener(nullptr);
  mController->setQuestionDisplay(nullptr);
  mController->setDownloadDoneDisplay(nullptr);
  mController->setFileReportDisplay(nullptr);
  mController->setUrlDownloader(nullptr);
  mController->setRemoteArchiveFactory(nullptr);
  mController->setServerConfigDisplay(nullptr);
  mController->setRelayRangeDisplay(nullptr);
  mServerHeaderChanged = ZqScopedConnection();
  // The preview is a child and is destroyed after this body, so it must not keep the controller's
  // address.
  mPreview->setDelegate(nullptr);
}

// If the controller refuses the folder, the old folder, its label and its watch stay. Exceptions
// are logged and not passed on, so signal handlers and the constructor can call this directly.
void ZQLSourceBrowserPane::doDirectoryChange(const QString& folder) {
  try {
    if (!mController->browseFolder(folder.toStdString())) {
      return;
    }
    // The watch is restarted even for the same path; a folder that was deleted and recreated is
    // watched again this way.
    if (mWatch->running()) mWatch->stop();
    mFolder = folder;
    mFolderControl->setText(QDir(folder).dirName());
    mFolderControl->setToolTip(folder);
    mFolderControl->show();
    mWatch->start(folder);
  } catch (const std::exception& error) {
    ZqPrintError("ZQLSourceBrowserPane -doDirectoryChange: %s", error.what());
  }
}

// Returns the chosen path, or an empty string after a cancel. A set mPanelRunner answers in place
// of the dialog.
QString ZQLSourceBrowserPane::RunPanel(QFileDialog& panel) {
  if (mPanelRunner) {
    return mPanelRunner(panel);
  }
  if (panel.exec() != QDialog::Accepted) {
    return {};
  }
  // openFileDialog sets this property when the user enters a recording that is a folder; it takes
  // precedence over the dialog's own selection.
  const QString package = panel.property("chosenPackage").toString();
  if (!package.isEmpty()) {
    return package;
  }
  return panel.selectedFiles().isEmpty() ? QString() : panel.selectedFiles().front();
}

void ZQLSourceBrowserPane::chooseFolderAction() {
  QFileDialog panel(window(), tr("Select active recording directory"));
  panel.setObjectName("chooseFolderPanel");
  panel.setWindowModality(Qt::WindowModal);
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly, true);
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  if (!mFolder.isEmpty()) panel.setDirectory(mFolder);
  const QString chosen = RunPanel(panel);
  // Also reached after a cancel, with an empty path, so noteUsed must accept one.
  ZQLUserFolders::noteUsed(chosen);
  if (!chosen.isEmpty() && QFileInfo(chosen).isDir()) doDirectoryChange(chosen);
}

// The controller decides first whether a file may be opened now; if not, no dialog appears.
void ZQLSourceBrowserPane::openFileDialog() {
  if (!mController->mayOpenFileDialog()) {
    return;
  }
  QFileDialog panel(window(), tr("Select file to open"));
  panel.setObjectName("openFilePanel");
  panel.setWindowModality(Qt::WindowModal);
  panel.setFileMode(QFileDialog::ExistingFile);
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  QStringList patterns;
  QStringList packages;
  for (const auto& type : mController->getAllowedFileTypes()) {
    patterns << "*." + QString::fromStdString(type.extension);
    // Types with this supertype are folders on disk. Their extensions are collected so that the
    // handler below can recognise them.
    if (type.supertype == "package") packages << QString::fromStdString(type.extension);
  }
  panel.setNameFilter(tr("Recordings (%1)").arg(patterns.join(' ')));
  // Starts in the last used folder, else in the browsed one, else in the documents folder.
  panel.setDirectory(ZQLUserFolders::lastUsedOr(mFolder.isEmpty() ? ZQLUserFolders::documents() : mFolder));
  // A recording that is a folder is chosen whole instead of being entered.
  QFileDialog* dialog = &panel;
  connect(&panel, &QFileDialog::directoryEntered, &panel, [dialog, packages](const QString& entered) {
    // For an extension abc, entering the folder take.abc ends the dialog with that folder, while
    // any folder without a listed suffix is entered as usual.
    if (packages.contains(QFileInfo(entered).suffix())) {
      dialog->setProperty("chosenPackage", entered);
      // QFileDialog keeps accept protected, so it is called by its name.
      QMetaObject::invokeMethod(dialog, "accept");
    }
  });
  const QString chosen = RunPanel(panel);
  ZQLUserFolders::noteUsed(chosen);
  if (!chosen.isEmpty()) mController->openChosenFile(chosen.toStdString());
}

// Runs just before the menu appears and builds it from nothing, so no entries of an earlier folder
// remain.
void ZQLSourceBrowserPane::pathControlWillPopUpMenu() {
  mFolderMenu->clear();
  mFolderMenu->addAction(tr("Choose recording directory..."), this, [this] { chooseFolderAction(); });
  mFolderMenu->addAction(tr("Show in File Manager"), this, [this] { showInFinder(); });
  // The folder, then the folders above it, which cannot be chosen here.
  QDir folder(mFolder);
  QAction* current = mFolderMenu->addAction(folder.dirName());
  current->setToolTip(mFolder);
  // For /home/ann/rec the entries are rec, then ann, home and / greyed out. The root has no name
  // of its own, so its path is shown, and the walk stops there.
  while (folder.cdUp()) {
    QAction* above = mFolderMenu->addAction(folder.isRoot() ? folder.path() : folder.dirName());
    above->setEnabled(false);
    if (folder.isRoot()) break;
  }
}

void ZQLSourceBrowserPane::showInFinder() {
  if (!mFolder.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(mFolder));
}

// Without a selection source the controller gets a pair of default timestamps. It may return no
// range, and then the panel does not open; otherwise accepting the panel continues in
// exportTimeRangeExportClicked.
void ZQLSourceBrowserPane::exportTimeRange() {
  const auto selection = mSelectionSource ? mSelectionSource() : std::pair<ZqTimestamp, ZqTimestamp>();
  const auto range = mController->exportTimeRange(selection.first, selection.second);
  if (!range) {
    return;
  }
  mExportPanel->setRanges(range->totalStart, range->totalEnd, range->activeStart, range->activeEnd, range->encrypted);
  mExportPanel->open();
}

// Runs after the range panel was accepted and reads the chosen range from it once a folder is
// picked. Leaving the folder dialog ends the export before it starts.
void ZQLSourceBrowserPane::exportTimeRangeExportClicked() {
  QFileDialog panel(window(), tr("Select a directory to export to."));
  panel.setObjectName("exportFolderPanel");
  panel.setWindowModality(Qt::WindowModal);
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly, true);
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  panel.setLabelText(QFileDialog::Accept, tr("Export to directory"));
  panel.setDirectory(ZQLUserFolders::lastUsedOr(ZQLUserFolders::documents()));
  const QString folder = RunPanel(panel);
  ZQLUserFolders::noteUsed(folder);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    return;
  }
  // A dialog left from an earlier export goes first. That export's callbacks hold guarded
  // pointers, so they find it gone and leave the new one alone.
  delete mExportProgress;
  mExportProgress = new QProgressDialog(tr("Exporting"), tr("Cancel"), 0, 1000, window());
  mExportProgress->setObjectName("timeRangeExportProgress");
  mExportProgress->setWindowModality(Qt::WindowModal);
  mExportProgress->setMinimumDuration(0);
  // Without these two settings the dialog would close or reset itself on reaching 1000, before the
  // export has reported its end.
  mExportProgress->setAutoClose(false);
  mExportProgress->setAutoReset(false);
  mExportProgress->setValue(0);
  // Cancelling only asks the controller to stop; the completion callback below still puts the
  // dialog away.
  connect(mExportProgress, &QProgressDialog::canceled, this, [this] { mController->cancelTimeRangeExport(); });
  // The callbacks can run after the dialog or the pane was destroyed, so they hold guarded
  // pointers and test them first.
  QPointer<QProgressDialog> progress(mExportProgress);
  mController->exportTimeRangeTo(
      folder.toStdString(), mExportPanel->activeRangeStart(), mExportPanel->activeRangeEnd(),
      [progress](double fraction, const std::string& text) {
        if (!progress) return;
        progress->setValue(static_cast<int>(fraction * 1000.0));
        progress->setLabelText(QString::fromStdString(text));
      },
      [progress, self = QPointer<ZQLSourceBrowserPane>(this)](std::vector<std::string> written, std::string error) {
        if (progress) {
          // Its timer would show it again after an export quicker than the timer.
          progress->reset();
          progress->hide();
        }
        // The progress dialog belongs to the window and is put away above even if the pane has
        // gone; the notices below need the pane.
        if (!self) return;
        if (!error.empty()) {
          auto* box = new QMessageBox(QMessageBox::Warning, tr("Export failed"), tr("Export failed"), QMessageBox::Ok,
                                      self->window());
          box->setObjectName("timeRangeExportFailed");
          box->setInformativeText(QString::fromStdString(error));
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->setWindowModality(Qt::WindowModal);
          box->open();
          return;
        }
        // An end without an error and without files passes silently.
        if (written.empty()) return;
        QStringList files;
        for (const std::string& file : written) files << QString::fromStdString(file);
        ZQLShowExportDone(self, tr("The range was exported to %1").arg(files.join("\n")));
      });
}

// Null before the first report and after its window has gone.
FileReportController* ZQLSourceBrowserPane::fileReportWindow() const {
  return qobject_cast<FileReportController*>(mFileReport.data());
}

// The report window itself is made by the file report callback set in the constructor. An
// exception from the controller is logged and its text shown to the user, so none leaves the
// button's handler.
void ZQLSourceBrowserPane::openFileReport() {
  try {
    mController->openFileReport();
  } catch (const std::exception& error) {
    ZqPrintError("ZQLSourceBrowserPane -openFileReport: %s", error.what());
    auto* box = new QMessageBox(QMessageBox::Information, tr("File report"), QString::fromStdString(error.what()),
                                QMessageBox::Ok, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
  }
}

namespace {

// The details' close button: no exception leaves the button's handler.
void LeaveSource(const std::weak_ptr<ZQLSourceBrowserViewController>& weak) {
  try {
    if (const auto controller = weak.lock()) controller->selectNoSource();
  } catch (const std::exception& error) {
    ZqPrintError("The source browser could not leave the source: %s", error.what());
  }
}

}  // namespace

// Creates the pane on first use, hidden, inside the details placeholder, and returns the same one
// afterwards. Callers that must not create it test mLiveDetails instead.
ZQLLiveDetailsPane* ZQLSourceBrowserPane::LiveDetails() {
  if (mLiveDetails == nullptr) {
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = mController;
    ZQLLiveDetailsController::Services services;
    services.selectNoSource = [weak] { LeaveSource(weak); };
    // Read once, when the pane is made: a factory set later does not reach an existing pane.
    services.makeVideoExport = mVideoExportFactory;
    mLiveDetails = new ZQLLiveDetailsPane(std::move(services), mDetailsPlaceholder);
    // Looks the indicator up at each change, so unlike the factory it can be set after the pane
    // exists.
    mLiveDetails->setRecordingIndicator([this](bool active) {
      if (mRecordingIndicator) mRecordingIndicator(active);
    });
    mLiveDetails->hide();
    mDetailsPlaceholder->layout()->addWidget(mLiveDetails);
  }
  return mLiveDetails;
}

// Works like LiveDetails, but its services ask the pane's hooks at each call, so the scene view,
// selection and scene window hooks may be set later.
ZQLFileDetailsPane* ZQLSourceBrowserPane::FileDetails() {
  if (mFileDetails == nullptr) {
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = mController;
    ZQLFileDetailsPane::Services services;
    services.fileName = [weak] {
      const auto controller = weak.lock();
      // The name is read from the controller on each request and so follows the opened file. It is
      // empty once the controller has gone.
      return controller ? ZqFileSystemUtils::GetFileNameFromPath(controller->openedFile()) : std::string();
    };
    services.selectNoSource = [weak] { LeaveSource(weak); };
    services.mainView = [this] {
      return mSceneMainView ? mSceneMainView() : std::pair<CameraView*, BeamControlLayer*>();
    };
    services.selection = [this]() -> std::optional<std::pair<ZqTimestamp, ZqTimestamp>> {
      const auto range = mSelectionSource ? mSelectionSource() : std::pair<ZqTimestamp, ZqTimestamp>();
      // An empty or reversed range counts as no selection: 5 to 5 and 9 to 5 give none, 5 to 9 is
      // passed on.
      if (!(range.first < range.second)) return std::nullopt;
      return range;
    };
    services.sceneMainWindow = [this](const ZQLScenesMainWindowLook& look, std::pair<ZqTimestamp, ZqTimestamp> range) {
      if (mSceneMainWindow) mSceneMainWindow(look, range);
    };
    mFileDetails = new ZQLFileDetailsPane(std::move(services), mDetailsPlaceholder);
    // The scenes pane shows its panel outside the details, in the placeholder further up the
    // column.
    mFileDetails->scenesPane()->setPanelPlaceholder(mSceneEditorPlaceholder);
    // Runs once, at creation, so a setup given after the pane was made has no effect on it.
    if (mScenesPaneSetup) mScenesPaneSetup(*mFileDetails->scenesPane());
    mFileDetails->hide();
    mDetailsPlaceholder->layout()->addWidget(mFileDetails);
  }
  return mFileDetails;
}

// Shows one details pane in place of the folder view and hides the other. The pane passed in has
// to be one of the two members, because just these are switched.
void ZQLSourceBrowserPane::ShowDetails(QWidget* details) {
  // Either pane may not exist yet. The casts give both the common type that the list needs.
  for (QWidget* pane : {static_cast<QWidget*>(mLiveDetails), static_cast<QWidget*>(mFileDetails)}) {
    if (pane != nullptr) pane->setVisible(pane == details);
  }
  mBrowserViews->hide();
  mDetailsPlaceholder->show();
  // Has to follow the change above, since LayOutArrays reads whether the details are hidden.
  LayOutArrays();
  emit detailsShownChanged(true);
}

// Counterpart of ShowDetails. Both panes stay alive with their contents and are reused the next
// time.
void ZQLSourceBrowserPane::HideDetails() {
  if (mLiveDetails != nullptr) mLiveDetails->hide();
  if (mFileDetails != nullptr) mFileDetails->hide();
  mDetailsPlaceholder->hide();
  mBrowserViews->show();
  LayOutArrays();
  emit detailsShownChanged(false);
}

// Brings the array list and the live commands in line with the controller. Runs on each change of
// the live arrays and once from the constructor.
void ZQLSourceBrowserPane::ShowLiveArrays() {
  mArrays->clear();
  for (const std::string& name : mController->connectedArrays()) mArrays->addItem(QString::fromStdString(name));
  const bool shown = mController->arrayBrowserShown();
  mArrays->setFixedHeight(shown ? 204 : 0);
  // The panel is made or removed before LayOutArrays, which chooses between the panel and the
  // plain list by whether the panel exists.
  if (shown) {
    ShowConnectedArraysPanel();
  } else {
    HideConnectedArraysPanel();
  }
  LayOutArrays();
  mLive->setEnabled(mController->liveMenuItemEnabled());
  mRecording->setText(QString::fromStdString(mController->recordingMenuItem().title));
  mRecording->setEnabled(mController->recordingMenuItem().enabled);
  mArrayDiagnostics->setEnabled(mController->arrayDiagnosticsItemEnabled());
}

void ZQLSourceBrowserPane::ShowConnectedArraysPanel() {
  // Tried once: without the web components the list of names stays.
  if (mArraysPanel || mArraysPanelUnavailable || !mController->session()) {
    return;
  }
  mArraysPanel = ZQLConnectedArraysPanel::show(mArraysContainer, mController->session(), mController->zqEngine(),
                                               mController->arrayBrowserRelayed());
  if (!mArraysPanel) mArraysPanelUnavailable = true;
}

// Does nothing without a panel, so repeated calls cost nothing. It does not touch the unavailable
// flag, so a panel that could be made once can be made again.
void ZQLSourceBrowserPane::HideConnectedArraysPanel() {
  if (!mArraysPanel) {
    return;
  }
  // The container lets go of the view before it is deleted, so it is not left with a destroyed
  // one.
  mArraysContainer->setView(nullptr);
  delete mArraysPanel.data();
  // With the panel gone, the list of names may have to take its place.
  LayOutArrays();
}

// Shows the panel if there is one, else the list of names, and neither while details are shown or
// the controller has no arrays to browse. The list and the panel are never visible together.
void ZQLSourceBrowserPane::LayOutArrays() {
  // isHidden tells whether the details were hidden on purpose. isVisible would also be false while
  // the window itself is not on screen, as during construction.
  const bool room = mController->arrayBrowserShown() && mDetailsPlaceholder->isHidden();
  const bool panel = !mArraysPanel.isNull();
  mArrays->setVisible(room && !panel);
  mArraysContainer->setVisible(room && panel);
}
