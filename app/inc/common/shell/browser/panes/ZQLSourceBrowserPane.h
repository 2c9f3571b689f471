#pragma once

#include <shell/browser/panes/ZQLRootBrowserView.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

#include <memory>

struct ZQLScenesMainWindowLook;
class ZQLScenesPane;
class BeamControlLayer;
class CameraView;
class QFileDialog;
class QLabel;
class QMessageBox;
class QMenu;
class QToolButton;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class FileReportController;
class QProgressDialog;
class ZQLArrayDiagnosticsController;
class ZQLFileBrowserView;
class ZQLFileDetailsPane;
class ZQLLiveDetailsPane;
class ZQLLiveVideoExport;
class Session;
class ZqEngine;
class ZQLTimeRangeExportPanel;
class ZQLFileRecoverySheet;
class ZQLLocalFolderWatch;
class ZQLPlaceholderView;
class ZQLProgressCameraView;
class ZQLSourceBrowserViewController;
class ZQLSourcesPreviewViewController;

// The source browser's panel: the browsed folder's name over the collection view of its
// recordings, kept in step with the folder through the folder watch (a progress bar replaces
// the folder's name while the folder is indexed), the preview of the selected recordings below
// them, and the connected live arrays with the live entry. The system events list sits over
// the recordings and the task bar under the commands; the window puts them into their places.
// The panel is the browser's framed root view. Main thread.
class ZQLSourceBrowserPane : public ZQLRootBrowserView {
  Q_OBJECT

 public:
  explicit ZQLSourceBrowserPane(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent = nullptr);
  ~ZQLSourceBrowserPane() override;

  ZQLFileBrowserView* fileBrowserView() const { return mView; }
  ZQLLocalFolderWatch* folderWatch() const { return mWatch; }
  ZQLSourcesPreviewViewController* previewController() const { return mPreview; }
  // The connected arrays: 204 high while live arrays are synchronised, else 0.
  QListWidget* arrayBrowserContainerView() const { return mArrays; }
  // The connected arrays' panel takes the list's place while live arrays are synchronised, when
  // the program has its web components; none otherwise.
  ZQLPlaceholderView* connectedArraysContainer() const { return mArraysContainer; }
  QWidget* connectedArraysPanel() const { return mArraysPanel.data(); }
  // The places of the system events list and of the task bar.
  ZQLPlaceholderView* systemEventsViewPlaceholder() const { return mSystemEventsPlaceholder; }
  ZQLPlaceholderView* taskManagerView() const { return mTaskManagerView; }
  QPushButton* liveMenuItem() const { return mLive; }
  // Starts or stops the live details' recording; enabled while they show.
  QPushButton* recordingMenuItem() const { return mRecording; }
  // Opens the health check of the live arrays; enabled while the live source is shown.
  QPushButton* arrayDiagnosticsItem() const { return mArrayDiagnostics; }
  // The open health check sheet; null when none is open.
  ZQLArrayDiagnosticsController* arrayDiagnosticsController() const;
  QProgressBar* filesRefreshProgress() const { return mProgress; }
  QLabel* filesHeaderLabel() const { return mHeader; }
  QToolButton* selectedFolderControl() const { return mFolderControl; }
  // The browsed server's name and its "⋯" control, which opens its configuration window.
  QLabel* serverNameField() const { return mServerName; }
  QToolButton* manageServerControl() const { return mManageServer; }
  ZQLFileRecoverySheet* fileRecoverySheet() const { return mRecoverySheet; }
  // Makes the folder the browsed one: the watch moves there and the list is read again.
  void doDirectoryChange(const QString& folder);
  QString folder() const { return mFolder; }

  // "Select active recording directory": a chosen folder becomes the browsed one.
  void chooseFolderAction();
  // "Select file to open", restricted to the recording types; a recording that is a folder is
  // chosen whole. Refused while recording.
  void openFileDialog();
  // Fills the path control's menu: "Choose recording directory...", "Show in File Manager", the
  // folder, then the folders above it (disabled).
  void pathControlWillPopUpMenu();
  QMenu* pathControlMenu() const { return mFolderMenu; }
  // Opens the folder in the file manager.
  void showInFinder();
  // Runs a configured panel in place of showing it: the chosen path, empty when cancelled.
  using PanelRunner = std::function<QString(QFileDialog& panel)>;
  void setPanelRunner(PanelRunner runner) { mPanelRunner = std::move(runner); }

  // The main view's selected time range, which the export starts from; none: the whole file.
  using SelectionSource = std::function<std::pair<ZqTimestamp, ZqTimestamp>()>;
  void setSelectionSource(SelectionSource source) { mSelectionSource = std::move(source); }
  // The main window's camera view and beam layer, in which a scene of the open file replays.
  using SceneMainView = std::function<std::pair<CameraView*, BeamControlLayer*>()>;
  void setSceneMainView(SceneMainView mainView) { mSceneMainView = std::move(mainView); }
  // Switches the main window's controls as the scenes pane's state asks.
  using SceneMainWindow = std::function<void(const ZQLScenesMainWindowLook&, std::pair<ZqTimestamp, ZqTimestamp>)>;
  void setSceneMainWindow(SceneMainWindow mainWindow) { mSceneMainWindow = std::move(mainWindow); }
  // Above the lists and the details: the scenes pane's panel of the open or the new scene; no
  // height while it shows none.
  ZQLPlaceholderView* sceneEditorPlaceholderView() const { return mSceneEditorPlaceholder; }
  // Sets up the scenes pane of the file details once they are made.
  void setScenesPaneSetup(std::function<void(ZQLScenesPane&)> setup) { mScenesPaneSetup = std::move(setup); }
  // Shows the time-range export panel for the open recording; nothing without one.
  void exportTimeRange();
  // The panel's "Export": asks for the folder, then exports with a progress alert whose
  // "Cancel" stops the export.
  void exportTimeRangeExportClicked();
  ZQLTimeRangeExportPanel* timeRangeExportPanel() const { return mExportPanel; }
  QProgressDialog* timeRangeExportProgress() const { return mExportProgress; }
  // Opens the report of the open recording.
  void openFileReport();
  // The report window opened last, while it is open (each report opens a window of its own).
  FileReportController* fileReportWindow() const;
  QPushButton* exportTimeRangeMenuItem() const { return mExportRange; }
  QPushButton* fileReportMenuItem() const { return mReport; }

  // The details of the shown source, in place of the browser's lists; made when first shown.
  QWidget* detailsViewPlaceholder() const { return mDetailsPlaceholder; }
  // The progress shown over the details while a recording opens; null when none.
  ZQLProgressCameraView* openingIndicator() const;
  QWidget* fileBrowserContainerView() const { return mBrowserViews; }
  ZQLLiveDetailsPane* liveDetailsPane() const { return mLiveDetails; }
  ZQLFileDetailsPane* fileDetailsPane() const { return mFileDetails; }
  // The button bar's recording indicator, which the live details switch.
  void setRecordingIndicator(std::function<void(bool)> indicator) { mRecordingIndicator = std::move(indicator); }
  // Makes the live details' video exports (the record type "Video"); set before the live
  // details first show. Without it the video segment stays disabled.
  using VideoExportFactory = std::function<std::shared_ptr<ZQLLiveVideoExport>(std::shared_ptr<Session>, ZqEngine*)>;
  void setVideoExportFactory(VideoExportFactory factory) { mVideoExportFactory = std::move(factory); }

 signals:
  // The live or the file details came into view (true), or the recordings came back (false).
  void detailsShownChanged(bool shown);

 private:
  QString RunPanel(QFileDialog& panel);
  void ShowDetails(QWidget* details);
  void HideDetails();
  void ShowLiveArrays();
  void ShowConnectedArraysPanel();
  void HideConnectedArraysPanel();
  void LayOutArrays();
  ZQLLiveDetailsPane* LiveDetails();
  ZQLFileDetailsPane* FileDetails();

  std::shared_ptr<ZQLSourceBrowserViewController> mController;
  QLabel* mHeader;
  QLabel* mServerName = nullptr;
  QToolButton* mManageServer = nullptr;
  QToolButton* mFolderControl;
  QMenu* mFolderMenu;
  QToolButton* mOpenFile;
  QString mFolder;
  PanelRunner mPanelRunner;
  ZQLFileBrowserView* mView;
  ZQLLocalFolderWatch* mWatch;
  ZQLSourcesPreviewViewController* mPreview;
  QProgressBar* mProgress;
  // The header or, while the local recordings are indexed, the progress in its place: the
  // controls under them stay where they are.
  QStackedWidget* mHeaderOrProgress;
  QListWidget* mArrays;
  ZQLPlaceholderView* mArraysContainer;
  QPointer<QWidget> mArraysPanel;
  bool mArraysPanelUnavailable = false;
  ZQLPlaceholderView* mSystemEventsPlaceholder;
  ZQLPlaceholderView* mTaskManagerView;
  ZQLPlaceholderView* mSceneEditorPlaceholder;
  QPushButton* mLive;
  QPushButton* mRecording;
  QPushButton* mArrayDiagnostics;
  QPointer<QWidget> mArrayDiagnosticsController;
  ZQLFileRecoverySheet* mRecoverySheet;
  QPushButton* mExportRange;
  QPushButton* mReport;
  ZQLTimeRangeExportPanel* mExportPanel;
  QProgressDialog* mExportProgress = nullptr;
  QPointer<QWidget> mFileReport;
  QPointer<QMessageBox> mDownloadNotice;
  SelectionSource mSelectionSource;
  SceneMainView mSceneMainView;
  SceneMainWindow mSceneMainWindow;
  std::function<void(ZQLScenesPane&)> mScenesPaneSetup;
  QWidget* mBrowserViews;
  QWidget* mDetailsPlaceholder;
  QPointer<QWidget> mIndicator;
  ZQLLiveDetailsPane* mLiveDetails = nullptr;
  ZQLFileDetailsPane* mFileDetails = nullptr;
  std::function<void(bool)> mRecordingIndicator;
  VideoExportFactory mVideoExportFactory;
  ZqScopedConnection mDirectoryChanged;
  ZqScopedConnection mLiveArraysChanged;
  ZqScopedConnection mProgressChanged;
  ZqScopedConnection mServerHeaderChanged;
  ZqScopedConnection mRecoverySheetChanged;
  ZqScopedConnection mOpenedFileChanged;
};
