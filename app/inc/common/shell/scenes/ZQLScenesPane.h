#pragma once

#include <shell/scenes/ZQLScenesController.h>
#include <shell/widgets/ZQLWrappingLabel.h>

#include <zqf/time/ZqTimestamp.h>

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class BeamControlLayer;
class CameraView;
class QLabel;
class ZQLSceneView;
class ZQLPlaceholderView;
class RawRgbImage;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QTimer;
class Session;
class ZqEngine;

// The scenes pane of the file details: the open recording's scenes (name, start date, time
// range and the load progress of each), and the actions on the selected one: open it for replay
// (selecting it), close it, export it (the format chosen in the export panel, the destination
// in a save sheet; the export is a task of the task bar), rename and delete it; and "New Scene",
// which captures the timeline's selection after a 3 s countdown. Errors of an action show as
// window-modal alerts, those of a running export in its task. Main thread.
class ZQLScenesPane : public QWidget {
  Q_OBJECT

 public:
  using MainView = std::function<std::pair<CameraView*, BeamControlLayer*>()>;
  // The timeline's selection; none: the whole recording.
  using Selection = std::function<std::optional<std::pair<ZqTimestamp, ZqTimestamp>>()>;

  explicit ZQLScenesPane(MainView mainView = {}, Selection selection = {}, QWidget* parent = nullptr);
  ~ZQLScenesPane() override;

  // The calls on each opened recording, in this order: willClearSession, clearSession,
  // setSession, startLoadingScenes. Errors of setSession pass out.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  void clearSession();

  ZQLScenesController& controller() { return *mController; }
  QTableView* table() const { return mTable; }
  // The row's view in the list; null when there is none.
  ZQLSceneView* rowView(int row) const;
  QLabel* stateLabel() const { return mStateLabel; }
  // Under the list, which scenes could not be read (hidden while every scene could).
  ZQLWrappingLabel* unreadableLabel() const { return mUnreadableLabel; }
  QPushButton* exportButton() const { return mExportButton; }
  QPushButton* newSceneButton() const { return mNewSceneButton; }
  QPushButton* cancelCaptureButton() const { return mCancelCaptureButton; }
  // The export panel while it is open.
  QWidget* exportPanel() const { return mExportPanel.data(); }
  QLabel* captureLabel() const { return mCaptureLabel; }
  // The "Capture new scene" dialog's answer, for a test in place of the dialog: 0 capture,
  // 1 cancel, 2 current settings for the whole scene, with the name.
  using NewSceneQuery = std::function<std::pair<int, std::string>(const QString& text, const QString& name)>;
  void setNewSceneQuery(NewSceneQuery query) { mNewSceneQuery = std::move(query); }
  // The export panel and the save dialog, for a test in place of both: the offered format tags
  // in, the form and the chosen path out (none: cancelled).
  using ExportQuery = std::function<std::optional<std::pair<ZQLScenesController::ExportForm, std::string>>(
      const std::vector<int>& formats)>;
  void setExportQuery(ExportQuery query) { mExportQuery = std::move(query); }
  // Switches the main window's controls as each state of the pane asks.
  using MainWindow = std::function<void(const ZQLScenesMainWindowLook&, std::pair<ZqTimestamp, ZqTimestamp>)>;
  void setMainWindow(MainWindow mainWindow) { mMainWindow = std::move(mainWindow); }
  // Where the panels of an open scene ("Scene \"name\"", "Close Scene") and of a scene being
  // made (the countdown and capture text, "Cancel") show: above the list, in the placeholder
  // given (the source browser's), else in the pane's own. Empty, the placeholder has no height.
  void setPanelPlaceholder(ZQLPlaceholderView* placeholder);
  QWidget* sceneEditView() const { return mSceneEditView; }
  QWidget* sceneCreatedView() const { return mSceneCreatedView; }
  QLabel* sceneEditViewLabel() const { return mSceneEditViewLabel; }
  QPushButton* closeSceneButton() const { return mCloseButton; }
  // The rows' times in UTC (else in local time), as the main time display shows them.
  void setTimeInUtc(bool utc);
  bool timeInUtc() const { return mTimeInUtc; }
  // Where the media-renderer export's signing key and renderer come from.
  void setMediaRendererSettings(media_renderer_export::Settings settings) { mMediaRenderer = std::move(settings); }
  // The export panel's check boxes keep their states from one opening to the next (the
  // microphone monitoring's is on at each); the store keeps them across starts: `read` gives a
  // key's stored state or the fallback, `write` stores one.
  struct ChoicesStore {
    std::function<bool(const std::string& key, bool fallback)> read;
    std::function<void(const std::string& key, bool value)> write;
  };
  void setExportChoicesStore(ChoicesStore store);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reloadRows();
  // Gives each row the height its view needs at the list's width.
  void fitRowHeights();
  void showState();
  void exportClicked(int row);
  // The export panel at the row, a popup whose Export asks for the destination and starts the
  // export.
  void openExportPanel(int row, const std::vector<int>& formats);
  void saveAndExport(int row, const ZQLScenesController::ExportForm& form);
  // The kept check boxes from the store, once.
  void ReadExportChoices();
  void startExport(int row, const ZQLScenesController::ExportForm& form, const std::string& path);
  void newSceneClicked();
  void renameClicked(int row);
  void deleteClicked(int row);
  int selectedRow() const;
  void showPanel(QWidget* panel);

  std::shared_ptr<ZQLScenesController> mController;
  QTableView* mTable;
  QStandardItemModel* mModel;
  QLabel* mStateLabel;
  ZQLWrappingLabel* mUnreadableLabel;
  QProgressBar* mProgress;
  QPointer<QWidget> mSceneEditView;
  QPointer<QWidget> mSceneCreatedView;
  ZQLPlaceholderView* mOwnPlaceholder;
  QPointer<ZQLPlaceholderView> mPlaceholder;
  QWidget* mShownPanel = nullptr;
  ZQLWrappingLabel* mSceneEditViewLabel;
  QPushButton* mCloseButton;
  QPushButton* mExportButton;
  QPushButton* mRenameButton;
  QPushButton* mDeleteButton;
  QPushButton* mNewSceneButton;
  QPushButton* mCancelCaptureButton;
  QLabel* mCaptureLabel;
  QTimer* mCountdown;
  media_renderer_export::Settings mMediaRenderer;
  Selection mSelection;
  NewSceneQuery mNewSceneQuery;
  ExportQuery mExportQuery;
  MainWindow mMainWindow;
  QPointer<QWidget> mExportPanel;
  // The icons of the listed thumbnails.
  std::map<const RawRgbImage*, QIcon> mThumbnails;
  bool mReloading = false;
  bool mTimeInUtc = true;
  // The export panel's kept check boxes, by their keys in the store.
  struct Choice {
    const char* key;
    bool on;
  };
  Choice mBeamIndicator{"SceneExportShowBeamIndicator", true};
  Choice mSingleBeamWavs{"SceneExportSingleBeamWavs", false};
  Choice mOpenOnCompletion{"SceneExportOpenFileOnCompletion", false};
  Choice mForMediaRenderer{"SceneExportForMediaRenderer", false};
  Choice mCopySourceFiles{"SceneExportCopySourceFiles", false};
  ChoicesStore mChoicesStore;
  bool mChoicesRead = false;
};
