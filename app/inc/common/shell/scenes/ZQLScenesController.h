#pragma once

#include <core/export/writer/ZqExportOptions.h>
#include <core/sceneeditor/SceneEditor.h>
#include <core/scenemodel/ZqScene.h>
#include <core/task/TaskManager.h>

#include <shell/scenes/ZQLMediaRendererExport.h>
#include <shell/scenes/ZQLSceneModel.h>
#include <shell/scenes/ZQLScenesMainWindowLook.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BeamControlLayer;
class CameraView;
class FileSessionResource;
class SceneManager;
class Session;
class ZqEngine;

// The scenes of the recording open for playback: their list, read in the background, the active
// scene that replays in the main window, rename, delete and the export of a scene through the
// scene exporter. No toolkit here: the pane shows what the views are told.
//
// Threads: every call and every view hook on the main thread; the list is read and the full
// scenes are loaded on the shared thread pool; the exports and the stores of scenes are tasks of
// the engine's task manager ("Exporting scene: '<name>'", "Saving scene: '<name>'"), which the
// task bar shows and can cancel. Their results reach the main thread through `onMainThread`
// before they touch the list.
class ZQLScenesController : public std::enable_shared_from_this<ZQLScenesController> {
 public:
  enum State {
    None = 0,       // no session
    Loading = 1,    // the recording's scene list is being read
    List = 2,       // the list is shown; no scene is open
    Scene = 3,      // the active scene replays in the main window
    Countdown = 4,  // a new scene waits 3 s before its capture starts
    Capturing = 5,  // the scene's range plays and every change is recorded
  };

  struct Row {
    std::shared_ptr<ZqScene::ZqSceneInformation> information;
    // The scene's thumbnail.
    std::shared_ptr<ZQLSceneModel> model;
    // The full scene's load, 0 to 1; the scene can be opened at 1.
    double loadProgress = 0;
    // What the load is doing.
    std::string loadText;
    bool loaded = false;
  };

  using MainWindowLook = ZQLScenesMainWindowLook;
  // The look of states 1 to 5 (None changes nothing and has none).
  static MainWindowLook mainWindowLook(State state);

  struct Views {
    // Runs the function on the main thread later (required).
    std::function<void(std::function<void()>)> onMainThread;
    // The list or a row's progress changed.
    std::function<void()> listChanged;
    std::function<void(State)> stateChanged;
    // A failure of a user action: title, text.
    std::function<void(const std::string&, const std::string&)> showError;
    // The main window's camera view and beam layer (null pointers without a main view).
    std::function<std::pair<CameraView*, BeamControlLayer*>()> mainView;
    // Entering the countdown: countdownTick is to be called once a second until the state
    // changes.
    std::function<void()> startCountdown;
    // The countdown's or the capture's text.
    std::function<void(const std::string&)> captureText;
    // A new scene is captured (or made of the current settings); it is in this row.
    std::function<void(int)> sceneCaptured;
    // Switches the main window's controls on entering a state other than None; the range is the
    // active scene's (empty without one).
    std::function<void(const MainWindowLook&, std::pair<ZqTimestamp, ZqTimestamp>)> mainWindow;
  };

  explicit ZQLScenesController(Views views);
  ~ZQLScenesController();
  ZQLScenesController(const ZQLScenesController&) = delete;
  ZQLScenesController& operator=(const ZQLScenesController&) = delete;

  // The recording of the session's file resource (a session without one throws
  // std::invalid_argument); ignored while a session is set.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  // Reads the scene list, then loads the full scenes, in the background. A scene file that
  // cannot be read, or whose full scene cannot be loaded, is logged as an error naming it, left
  // out of the list (its file stays as it is) and noted for the user (unreadableScenes, with
  // listChanged); the others load.
  void startLoadingScenes();
  // A scene left out since the recording was opened.
  struct Unreadable {
    // The scene's name, or its file's name where not even the name could be read.
    std::string name;
    bool fileOnly = false;
    // What the reader said.
    std::string reason;
    // 'Scene "<name>" could not be read.', or 'Scene file "<file>" could not be read.'.
    std::string text() const;
  };
  const std::vector<Unreadable>& unreadableScenes() const { return mUnreadable; }
  // Closes the active scene, stops the loading and waits for the background work to end.
  void willClearSession();
  void clearSession();

  State state() const { return mState; }
  const std::vector<Row>& scenes() const { return mRows; }
  // The row of the active scene, or -1.
  int activeRow() const;
  // Opens the row's scene for replay (a scene still loading is loaded next and stays closed);
  // -1 closes the active scene.
  void selectScene(int row);
  // Names the scene anew and stores it under that name in the task "Saving scene: '<name>'"; a
  // failed store gives the scene its former name back and shows the error.
  void renameScene(int row, const std::string& name);
  // Removes the scene's file (and the scenes folder with its last scene).
  void deleteScene(int row);
  // A new scene over [start, end] of the one played source, named `name`: with
  // `currentSettingsOnly` the current settings make one key frame for the whole range and the
  // scene is stored at once; otherwise playback stops, a 3 s countdown runs, then the range
  // plays while every change is recorded, and the scene is stored when the playback ends.
  // Recordings relayed or of several sources cannot take scenes (an error is shown).
  void newScene(ZqTimestamp start, ZqTimestamp end, const std::string& name, bool currentSettingsOnly);
  // One second of the countdown: "Starting to capture movements in 2", "... 1", then the
  // capture.
  void countdownTick();
  // Drops the new scene of a countdown or a capture; nothing is stored.
  void cancelNewScene();
  // `base`, or the first of "base 2", "base 3", ... that no listed scene bears.
  std::string uniqueSceneName(const std::string& base) const;

  // Renders the row's scene with the options in the task "Exporting scene: '<name>'"; `progress`
  // and `finished` come on the main thread (finished(false) also when the task was cancelled),
  // lastExport() telling what the export left by then. A failed task's text names the failure
  // and the files it kept (exportFailureText). A destination that is the open recording, a scene
  // not loaded yet or an empty one (see refuseEmptyScene) is refused at once. `chosenPath` is the
  // destination as the user chose it (with its ending); empty: the general options' path. With
  // the general options' open on completion, a finished export is handed to the desktop: the
  // written file opened, the folder of channel data and UFF files shown.
  void exportScene(int row, ZqExportGeneralOptions general, ZqExportModeOptions options,
                   std::function<void(double, const std::string&)> progress, std::function<void(bool)> finished,
                   const std::string& chosenPath = std::string());
  // Writes the row's scene as a signed media-renderer folder for `chosenPath` in the task
  // "Exporting scene: '<name>'" (the options say the format: movie or WAV); `finished` comes on
  // the main thread.
  void exportForMediaRenderer(int row, ZqExportModeOptions options, const std::string& chosenPath, bool copySourceFiles,
                              bool openOnCompletion, media_renderer_export::Settings settings,
                              std::function<void(double, const std::string&)> progress,
                              std::function<void(bool)> finished);
  // Logs the failure of a user action and shows it.
  void reportError(const std::string& title, const std::string& text);
  // An empty scene (made but not captured yet) has nothing to export: true, with the error line
  // "<caller> Tried to export scene with no keyframes.", for such a row.
  bool refuseEmptyScene(int row) const;
  // Asks a running export to stop: its task is cancelled "Aborted by user".
  void cancelExport();
  bool exporting() const { return mExporting; }
  // What the last export that ended left (its files, the stretches it skipped, its failure).
  const SceneEditor::ExportResult& lastExport() const { return mLastExport; }
  // The notice of a done export: "The scene was exported to " and each file on a line of its own
  // (`written` when the export named none), then a paragraph per stretch skipped: "The
  // recording could not be read from <s> s to <e> s into the scene (<start> to <end> UTC): the
  // export holds silence there."
  static std::string exportDoneText(const SceneEditor::ExportResult& result, const std::string& written,
                                    ZqTimestamp sceneStart);
  // A failed export's task text: the failure, then "What was written stays:" and each file kept
  // on a line of its own, or "Nothing was written."
  static std::string exportFailureText(const std::string& failure, const std::vector<std::string>& kept);
  // The task of the running export; null when none runs.
  std::shared_ptr<TaskManager::ManagedTask> exportTask() const { return mExportTask; }
  // True while a load, a store or an export runs in the background.
  bool backgroundWorkRunning() {
    const std::lock_guard lock(mJobsLock);
    return mJobs > 0;
  }

  // The export formats, by tag: 0 video, 1 video with sound, 2 sound (WAV), 3 raw recording
  // file, 4 raw channel data, 5 raw int16 channel file, 6 UFF.
  enum ExportFormat { Video = 0, VideoWithSound = 1, Sound = 2, RawFile = 3, ChannelData = 4, Int16File = 5, Uff = 6 };
  // What the user chose in the export panel.
  struct ExportForm {
    int format = Sound;
    bool beamIndicator = true;
    bool timeInUtc = true;
    // 0: the main video view; 1 to 4: the further video streams.
    int videoView = 0;
    bool singleBeamWavs = false;
    bool microphoneMonitor = true;
    bool openOnCompletion = false;
    // A signed folder for the media renderer in place of the plain export (video and WAV only).
    bool mediaRenderer = false;
    bool copySourceFiles = false;
  };
  // The formats offered for a recording with or without video and sound, in tag order (UFF only
  // for product 0).
  static std::vector<int> exportFormats(bool video, bool sound, uint32_t productId);
  // The save dialog's file ending of a format (none for channel data, whose output is a folder).
  static std::string exportFileEnding(int format, const std::string& recordingExtension);
  // The name or path with the ending (none: as it is), unless it ends with it already, in any
  // letter case: the save dialog's proposal of a scene's name and the path chosen in it, whose
  // dots before the ending are the name's own.
  static std::string withFileEnding(const std::string& nameOrPath, const std::string& ending);
  // The chosen path without the ending of its last component: the exports' base path.
  static std::string exportBasePath(const std::string& chosenPath);
  // The file the export of a format writes for the path chosen in the save dialog: the base
  // path, followed by the ending the exporter gives that format (".zqlint16" for
  // the raw int16 file, whose dialog offers "zqraw"). The chosen path itself for channel data,
  // which writes several files beside it.
  static std::string exportedPath(int format, const std::string& chosenPath, const std::string& recordingExtension);
  // The mode's options of the form; a video view of 5 or more for a video format throws
  // std::out_of_range "Video source index out of bounds".
  static ZqExportModeOptions exportOptions(const ExportForm& form);
  bool currentSourceIsEncrypted() const;
  int numberOfVideoStreams() const;
  // The path of the recording open for playback; empty without one.
  std::string recordingPath() const;

  // The played recording's start and end.
  std::pair<ZqTimestamp, ZqTimestamp> recordingRange() const;
  bool currentSourceHasAudio() const;
  bool currentSourceHasVideo() const;

  // "MMM dd y" of the start, and "HH:mm to HH:mm UTC" (or without " UTC" in local time).
  static std::pair<std::string, std::string> timeTexts(const ZqScene::ZqSceneInformation& information, bool utc);

 private:
  // The export format that the options are of (a movie counts as Video).
  static int FormatOfOptions(const ZqExportModeOptions& options);
  // The finished export opened, or shown in its folder, by the desktop.
  static void HandToTheDesktop(const ZqExportModeOptions& options, const std::string& written);
  void setState(State state);
  void sceneAdded(std::shared_ptr<ZqScene::ZqSceneInformation> information);
  // Makes the scene's editor; `replay` starts its replay.
  void setActiveScene(std::shared_ptr<ZqScene::ZqSceneInformation> information, bool replay = true);
  void captureComplete();
  void post(std::function<void()> function);
  void runInBackground(std::function<void()> job, const std::string& name);
  // Hands the work to the engine's task manager as a scene task of that name; counted as
  // background work until the task manager lets go of it. Null, and nothing runs, without a
  // task manager.
  std::shared_ptr<TaskManager::ManagedTask> runTask(const std::string& name, TaskManager::SynchronousWork work);
  int rowOf(const std::shared_ptr<ZqScene::ZqSceneInformation>& information) const;
  // A model of the scene over the played source, its thumbnail started (main thread).
  std::shared_ptr<ZQLSceneModel> makeModel(std::shared_ptr<ZqScene::ZqSceneInformation> information);
  void loadThumbnail(const std::shared_ptr<ZQLSceneModel>& model);
  void thumbnailLoadedForModel(const std::shared_ptr<ZQLSceneModel>& model);

  Views mViews;
  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<FileSessionResource> mFileResource;
  std::shared_ptr<SceneManager> mSceneManager;
  std::shared_ptr<SceneEditor> mSceneEditor;
  std::shared_ptr<ZqScene::ZqSceneInformation> mActiveScene;
  std::vector<Row> mRows;
  std::vector<Unreadable> mUnreadable;
  std::list<ZqScopedConnection> mConnections;
  State mState = None;
  bool mValid = false;
  // Validity as the background jobs see it.
  std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(false);
  bool mExporting = false;
  SceneEditor::ExportResult mLastExport;
  std::shared_ptr<TaskManager::ManagedTask> mExportTask;
  std::mutex mJobsLock;
  std::condition_variable mJobsEnded;
  int mJobs = 0;
  int mTimerCount = 0;
};
