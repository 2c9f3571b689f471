/*
 * Keeps the list of scenes of one open recording and drives opening, renaming, deleting, capturing
 * and exporting them. A session goes through setSession, startLoadingScenes, willClearSession and
 * clearSession, in that order. Slow work runs on a pool or as a task of the task manager, and what
 * it finds comes back through post, so that rows, state and views are changed on the main thread.
 * A state (None, Loading, List, Scene, Countdown, Capturing) decides which calls are accepted and
 * how the main window looks. Running work is counted in mJobs, which willClearSession waits to see
 * at zero.
 */
#include <shell/scenes/ZQLScenesController.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/sceneeditor/SceneEditor.h>
#include <core/scenemodel/SceneManager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/time/ZqTimeRange.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <variant>

namespace {

// A missing file or synchronizer gives an empty list, so callers that test for exactly one source
// cover that case too. Entries are passed on as they are, and several callers check them for null.
std::vector<std::shared_ptr<StreamGroupSource>> SourcesOf(const std::shared_ptr<FileSessionResource>& file) {
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  const auto synchronizer = file ? file->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer) return sources;
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) sources.push_back(synced.source);
  return sources;
}

std::string Formatted(ZqTimestamp time, bool utc, const char* format) {
  const auto seconds = static_cast<std::time_t>(time.GetSecondsSince1970());
  std::tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  // strftime returns 0 when the text does not fit the 64 bytes, and the buffer's content is then
  // undefined; an empty string is returned instead.
  char text[64];
  return std::strftime(text, sizeof(text), format, &parts) > 0 ? std::string(text) : std::string();
}

// weakly_canonical resolves links and dot parts of what exists and accepts a tail that does not,
// so an export target that is not written yet can be compared: "/data/x/../a" equals "/data/a". An
// error leaves an empty path, and the test on left keeps two failures from counting as the same
// file.
bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ignored;
  const auto left = std::filesystem::weakly_canonical(a, ignored);
  const auto right = std::filesystem::weakly_canonical(b, ignored);
  return !left.empty() && left == right;
}

}  // namespace

ZQLScenesController::ZQLScenesController(Views views) : mViews(std::move(views)) {}

ZQLScenesController::~ZQLScenesController() { *mAlive = false; }

// Does nothing while a session is valid; willClearSession has to run first. The recording is
// checked before any member changes, so a throw leaves the controller as it was. The controller
// must be owned by a shared_ptr, since weak_from_this is used for the signal.
void ZQLScenesController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  if (mValid) return;
  auto file = session ? session->GetSessionResource<FileSessionResource>() : nullptr;
  if (!file || file->GetFilePath().empty()) throw std::invalid_argument("The scenes need an open recording");
  mRows.clear();
  // Written directly, so the views hear nothing of this step, and setState(Loading) below is then
  // sure to see a change and report it.
  mState = None;
  mEngine = engine;
  mSession = std::move(session);
  mFileResource = std::move(file);
  mSceneManager = std::make_shared<SceneManager>(mFileResource->GetFilePath());
  mUnreadable.clear();
  // willClearSession left the previous flag false, and sceneAdded ignores scenes while it is, so
  // the flag has to be renewed before the signal is connected. Being atomic, it can be read from a
  // loading thread.
  mAlive = std::make_shared<std::atomic<bool>>(true);
  const std::weak_ptr<ZQLScenesController> weak = weak_from_this();
  // The slot holds the controller weakly: the controller owns the manager, whose signal owns the
  // slot, and a strong pointer would close a ring that keeps them all alive.
  mConnections.push_back(ZqScopedConnection::Create(
      mSceneManager->GetSceneAddedSignal().connect([weak](std::shared_ptr<ZqScene::ZqSceneInformation> information) {
        if (const auto self = weak.lock()) self->sceneAdded(std::move(information));
      })));
  setState(Loading);
  mValid = true;
}

// With name "a" this gives: Scene file "a" could not be read. The shorter form, without "file", is
// for a scene that was listed but whose full content failed to load.
std::string ZQLScenesController::Unreadable::text() const {
  return std::string(fileOnly ? "Scene file \"" : "Scene \"") + name + "\" could not be read.";
}

// Loads in two passes on the pool: first the information, after which the state becomes List and
// the user can work, then the full scenes. The job holds its own pointers to the manager and the
// sources and does not read those members from the pool thread.
void ZQLScenesController::startLoadingScenes() {
  if (!mValid) return;
  const auto manager = mSceneManager;
  const auto sources = SourcesOf(mFileResource);
  runInBackground(
      [self = shared_from_this(), manager, sources] {
        std::vector<Unreadable> unread;
        // An error in the first pass is logged and the job goes on: the post below still leaves
        // the Loading state, and the second pass is still tried.
        try {
          manager->LoadScenesInformation();
          for (const SceneManager::UnreadableFile& file : manager->UnreadableFiles()) {
            unread.push_back({file.name, true, file.reason});
          }
        } catch (const std::exception& error) {
          ZqPrintError("ZQLScenesController::startLoadingScenes Got exception when loading scenes %s", error.what());
        }
        self->post([self, unread] {
          // The post may run after willClearSession, when the list no longer belongs to a valid
          // session.
          if (!self->mValid) return;
          self->setState(List);
          // Scenes that could be read have announced themselves through sceneAdded, which
          // refreshes the list; a refresh is needed here just for the notes on unreadable files.
          if (unread.empty()) return;
          self->mUnreadable.insert(self->mUnreadable.end(), unread.begin(), unread.end());
          if (self->mViews.listChanged) self->mViews.listChanged();
        });
        // A scene that cannot be loaded leaves the list; the manager loads the others on the
        // next call, and its file stays as it is.
        for (;;) {
          try {
            manager->LoadFullScenes(sources);
            break;
          } catch (const SceneManager::LoadFailure& failure) {
            const auto& information = failure.GetInformation();
            const std::string text = "scene '" + information->name + "' of file " +
                                     std::filesystem::path(information->filePath).filename().string() +
                                     " left out: " + failure.what();
            ZqPrintError("ZQLScenesController::startLoadingScenes Got exception when loading scenes %s", text.c_str());
            const Unreadable note{information->name, false, failure.what()};
            // The closure copies the information pointer, because the reference above ends with
            // the caught failure.
            self->post([self, information, note] {
              // The row is looked up when the post runs, since earlier removals shift the indices.
              // A scene the user deleted in the meantime gives -1 and leaves no note.
              const int row = self->rowOf(information);
              if (row < 0) return;
              if (const auto& model = self->mRows[static_cast<size_t>(row)].model) model->cancelThumbnailLoading();
              self->mRows.erase(self->mRows.begin() + row);
              self->mUnreadable.push_back(note);
              if (self->mViews.listChanged) self->mViews.listChanged();
            });
          } catch (const std::exception& error) {
            // Such an error names no scene that could be left out, so repeating the call might
            // fail the same way without end. Loading stops, and the rows not loaded yet stay in
            // the list.
            ZqPrintError("ZQLScenesController::startLoadingScenes Got exception when loading scenes %s", error.what());
            break;
          }
        }
      },
      "Scenes Controller Background Queue");
}

// Ends all activity while the session's objects still exist, and blocks until the counted jobs are
// gone. The new scene is cancelled first because cancelNewScene needs the state, the active scene
// and the editor that the next steps take away. clearSession may drop the manager and the file
// after this.
void ZQLScenesController::willClearSession() {
  cancelNewScene();
  setActiveScene(nullptr);
  *mAlive = false;
  // This and the calls below just ask the work to stop; the wait on mJobs is what makes sure that
  // it has ended.
  cancelExport();
  for (const Row& row : mRows) {
    if (row.model) row.model->cancelThumbnailLoading();
  }
  if (mSceneManager) mSceneManager->CancelLoading();
  mValid = false;
  std::unique_lock lock(mJobsLock);
  // The wait gives up the lock while it sleeps, which lets jobs take it to count themselves down.
  // A task that is queued but not started counts as well.
  mJobsEnded.wait(lock, [this] { return mJobs == 0; });
  lock.unlock();
  // The connections go after the wait, when no job of this controller is left that could make the
  // manager announce a scene.
  mConnections.clear();
}

void ZQLScenesController::clearSession() {
  mSceneManager.reset();
  mFileResource.reset();
  mSession.reset();
  mEngine = nullptr;
  mRows.clear();
  mUnreadable.clear();
  // Set directly and reported by hand below, so the views hear of None even if it was None before.
  // By then the rows are empty, so a view that reads the list while handling the call finds no old
  // scene.
  mState = None;
  mExporting = false;
  mExportTask.reset();
  if (mViews.listChanged) mViews.listChanged();
  if (mViews.stateChanged) mViews.stateChanged(mState);
}

int ZQLScenesController::activeRow() const { return mActiveScene ? rowOf(mActiveScene) : -1; }

// Ignored during Loading, Countdown and Capturing. A row outside the list, such as -1, closes the
// open scene and leaves the state at List.
void ZQLScenesController::selectScene(int row) {
  if (mState != List && mState != Scene) return;
  setActiveScene(nullptr);
  // Going through List matters when one scene follows another: setState skips an unchanged state,
  // so a direct step from Scene to Scene would not give the main window the new scene's time
  // range.
  setState(List);
  if (row < 0 || row >= static_cast<int>(mRows.size())) return;
  const Row& selected = mRows[static_cast<size_t>(row)];
  if (!selected.loaded) {
    // The scene is moved forward in loading and the state stays List; this call does not open it
    // once it is loaded.
    mSceneManager->PrioritizeSceneForLoading(selected.information);
    return;
  }
  try {
    // The scene has to be active before the state changes, because setState takes the range for
    // the main window from mActiveScene.
    setActiveScene(selected.information);
    setState(Scene);
  } catch (const std::exception& failure) {
    setActiveScene(nullptr);
    reportError("Cannot open scene", failure.what());
  }
}

// Shows the new name at once and stores it in a task. If storing fails, the old name comes back,
// unless the scene was renamed again: after A to B to C, a failure to store B finds the name C and
// leaves it.
void ZQLScenesController::renameScene(int row, const std::string& name) {
  if (row < 0 || row >= static_cast<int>(mRows.size())) return;
  // The scene itself is needed below for SetName, and a row that is still loading may not have
  // one.
  if (!mRows[static_cast<size_t>(row)].loaded) return reportError("Rename scene", "The scene is still loading");
  const auto information = mRows[static_cast<size_t>(row)].information;
  const std::string previous = information->name;
  // The file keeps the scene's own name.
  information->name = name;
  information->scene->SetName(name);
  // The open scene's title.
  if (mViews.stateChanged) mViews.stateChanged(mState);
  if (mViews.listChanged) mViews.listChanged();
  // Used from the task's thread and from this one, so it does no more than post; names and views
  // change on the main thread.
  const auto failed = [self = shared_from_this(), information, previous, name](const std::string& text) {
    self->post([self, information, previous, name, text] {
      // A later rename wins.
      if (information->name == name) {
        information->name = previous;
        information->scene->SetName(previous);
      }
      if (self->mViews.stateChanged) self->mViews.stateChanged(self->mState);
      if (self->mViews.listChanged) self->mViews.listChanged();
      self->reportError("Failed to rename scene. Permission Denied", text);
    });
  };
  const auto manager = mSceneManager;
  const auto task = runTask("Saving scene: '" + name + "'",
                            [manager, information, failed](TaskManager::ProgressFunction, TaskManager::QueryFunction) {
                              try {
                                manager->UpdateScene(information);
                              } catch (const std::exception& failure) {
                                failed(failure.what());
                              }
                              return TaskManager::Outcome{true, "Scene saving done"};
                            });
  // Without a task nothing would store the name, so the same path takes the rename back.
  if (!task) failed("No task manager to store the scene");
}

// The scene is closed first if it is open, then removed through the manager, and its row goes
// last. If the removal fails, the row stays in the list, but the scene stays closed.
void ZQLScenesController::deleteScene(int row) {
  if (row < 0 || row >= static_cast<int>(mRows.size())) return;
  const auto information = mRows[static_cast<size_t>(row)].information;
  if (information == mActiveScene) {
    setActiveScene(nullptr);
    setState(List);
  }
  try {
    mSceneManager->RemoveScene(information);
  } catch (const std::exception& failure) {
    reportError("Delete scene", failure.what());
    return;
  }
  // The model's pending read is cancelled before the row, which holds the model, is erased.
  if (const auto& model = mRows[static_cast<size_t>(row)].model) model->cancelThumbnailLoading();
  mRows.erase(mRows.begin() + row);
  if (mViews.listChanged) mViews.listChanged();
}

// Needs exactly one source, start before end, a file that is not relaying and the state List or
// Scene. The row goes into the list before anything is captured, marked as loaded. Then either the
// current settings are taken as one frame and the scene is finished at once, or a countdown leads
// to a capture that ends in captureComplete. Storing starts there, so a scene given up earlier has
// just its row to remove.
void ZQLScenesController::newScene(ZqTimestamp start, ZqTimestamp end, const std::string& name,
                                   bool currentSettingsOnly) {
  if (!mFileResource || (mState != List && mState != Scene)) return;
  if (mFileResource->IsRelaying()) {
    return reportError("Scenes and relaying not supported", "The scene function is not available when relaying files");
  }
  const auto sources = SourcesOf(mFileResource);
  if (sources.size() != 1 || !sources.front()) return reportError("Capture new scene", "Only one source supported");
  if (!(start < end)) return reportError("Capture new scene", "The scene's range is empty");
  auto scene = ZqScene::CreateEmpty();
  scene->SetName(name);
  scene->CreateAndAddSource(
      ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, sources.front()->GetUniqueIdentifier()}, start, end);
  auto information = std::make_shared<ZqScene::ZqSceneInformation>(name, "", start, end, "");
  information->scene = std::move(scene);
  setActiveScene(nullptr);
  // The state has to be List for the single-frame path too: captureComplete accepts List and
  // Capturing, but not Scene.
  setState(List);
  mRows.push_back(Row{information, makeModel(information), 1.0, "", true});
  try {
    // With replay false the editor is created but not set active, since there is nothing to play
    // back yet; captureComplete activates it.
    setActiveScene(information, false);
    if (currentSettingsOnly) {
      mSceneEditor->CaptureSingelFrame(nullptr);
      captureComplete();
    } else {
      mFileResource->StopReading();
      mTimerCount = 0;
      setState(Countdown);
      if (mViews.captureText) mViews.captureText("Starting to capture movements in 3");
      if (mViews.startCountdown) mViews.startCountdown();
    }
  } catch (const std::exception& failure) {
    // The state is List or Countdown at this point. The row that was added above goes again, so a
    // failed start leaves the list as before.
    setActiveScene(nullptr);
    mRows.erase(mRows.begin() + rowOf(information));
    setState(List);
    reportError("Capture new scene", failure.what());
  }
  if (mViews.listChanged) mViews.listChanged();
}

// Expects one call per step of the view's timer. newScene showed 3; the first tick shows 2, the
// second 1, and the third starts the capture. Ticks that arrive after a cancel find another state
// and are ignored.
void ZQLScenesController::countdownTick() {
  if (mState != Countdown) return;
  if (mTimerCount < 2) {
    ++mTimerCount;
    if (mViews.captureText) mViews.captureText("Starting to capture movements in " + std::to_string(3 - mTimerCount));
    return;
  }
  // The state changes before the capture starts: captureComplete accepts Capturing but not
  // Countdown, and cancelNewScene in the handler below stops the editor just in Capturing.
  setState(Capturing);
  if (mViews.captureText) mViews.captureText("Capturing scene...");
  try {
    // The end of the capture is posted instead of handled on the editor's calling thread. If the
    // user cancelled in the meantime, the posted captureComplete finds no active scene and
    // returns.
    mSceneEditor->StartSceneCapture([self = shared_from_this()] { self->post([self] { self->captureComplete(); }); });
  } catch (const std::exception& failure) {
    cancelNewScene();
    reportError("Capture new scene", failure.what());
  }
}

void ZQLScenesController::cancelNewScene() {
  if (mState != Countdown && mState != Capturing) return;
  // A copy, because setActiveScene(nullptr) below resets the member and the row still has to be
  // found by it.
  const auto information = mActiveScene;
  // During the countdown the capture has not been started, so there is nothing to stop in the
  // editor.
  if (mState == Capturing && mSceneEditor) mSceneEditor->CancelCapture();
  setActiveScene(nullptr);
  setState(List);
  if (const int row = rowOf(information); row >= 0) mRows.erase(mRows.begin() + row);
  if (mViews.listChanged) mViews.listChanged();
}

// Opens the captured scene for replay first and stores it in a task afterwards, so the user does
// not wait for the file. If storing fails, the row is removed again.
void ZQLScenesController::captureComplete() {
  // Capturing is the state after a countdown, List the one after a single frame. A second
  // completion finds Scene and returns, so a scene is not stored twice.
  if (mState != Capturing && mState != List) return;
  const auto information = mActiveScene;
  if (!information) return;
  setState(Scene);
  if (mSceneEditor) mSceneEditor->SetSceneActive(true);
  if (mViews.sceneCaptured) mViews.sceneCaptured(rowOf(information));
  const auto failed = [self = shared_from_this(), information](const std::string& text) {
    self->post([self, information, text] {
      // The user may have opened another scene while this one was being stored; that one stays
      // open.
      if (self->mActiveScene == information) {
        self->setActiveScene(nullptr);
        self->setState(List);
      }
      if (const int row = self->rowOf(information); row >= 0) self->mRows.erase(self->mRows.begin() + row);
      if (self->mViews.listChanged) self->mViews.listChanged();
      self->reportError("Failed to add new scene. Permission Denied", text);
    });
  };
  const auto manager = mSceneManager;
  const auto task = runTask("Saving scene: '" + information->name + "'",
                            [manager, information, failed](TaskManager::ProgressFunction, TaskManager::QueryFunction) {
                              try {
                                manager->AddScene(information);
                              } catch (const std::exception& failure) {
                                failed(failure.what());
                              }
                              return TaskManager::Outcome{true, "Scene saving done"};
                            });
  if (!task) failed("No task manager to store the scene");
}

// Tries the base as it is, then numbers from 2 upwards. With "Scene" and "Scene 3" taken the
// result is "Scene 2", so gaps are filled. The loop ends because the list is finite. Upper and
// lower case count as different.
std::string ZQLScenesController::uniqueSceneName(const std::string& base) const {
  const auto taken = [&](const std::string& name) {
    for (const Row& row : mRows) {
      if (row.information->name == name) return true;
    }
    return false;
  };
  if (!taken(base)) return base;
  for (int number = 2;; ++number) {
    const std::string name = base + " " + std::to_string(number);
    if (!taken(name)) return name;
  }
}

// Checks the request on the calling thread, then exports in a task that holds its own pointers to
// the scene and the file, so a row deleted meanwhile does not take them away. One export runs at a
// time, of either kind, guarded by mExporting. The checks that refuse a request call finished with
// false.
void ZQLScenesController::exportScene(int row, ZqExportGeneralOptions general, ZqExportModeOptions options,
                                      std::function<void(double, const std::string&)> progress,
                                      std::function<void(bool)> finished, const std::string& chosenPath) {
  const auto refuse = [&](const std::string& text) {
    reportError("Export error", text);
    if (finished) finished(false);
  };
  if (row < 0 || row >= static_cast<int>(mRows.size()) || !mFileResource) return refuse("No scene to export");
  if (mExporting) return refuse("An export of a scene is running");
  const Row& chosen = mRows[static_cast<size_t>(row)];
  if (!chosen.loaded || !chosen.information->scene) return refuse("The scene is still loading");
  // An empty scene is written to the log and brings up no error dialog, so refuse is not used
  // here.
  if (refuseEmptyScene(row)) {
    if (finished) finished(false);
    return;
  }
  // The recording is being read while the export is written, so it must not be its own target. An
  // empty general.path is refused here as well, even if chosenPath is given.
  if (general.path.empty() || SamePath(chosenPath.empty() ? general.path : chosenPath, mFileResource->GetFilePath())) {
    return refuse(
        "The file you tried to replace is the currently open file. Please use a different file name to be able to "
        "export.");
  }
  const auto scene = chosen.information->scene;
  const auto file = mFileResource;
  // Worked out before the options and general are moved into the task. It is the name the export
  // is expected to have, and is compared later with the files that were really written.
  const std::string written = exportedPath(FormatOfOptions(options), chosenPath.empty() ? general.path : chosenPath,
                                           ZqEngine::GetMainModule().GetConfigParameters().singleFileExtension);
  auto task = runTask(
      "Exporting scene: '" + chosen.information->name + "'",
      [self = shared_from_this(), scene, file, general = std::move(general), options = std::move(options), written,
       progress = std::move(progress),
       finished = std::move(finished)](TaskManager::ProgressFunction report, TaskManager::QueryFunction isCancelled) {
        // A cancelled task drops this outcome.
        TaskManager::Outcome outcome{false, "Failed"};
        // Filled through the pointer while the export runs, so it can name the files already
        // written even when the export fails or throws.
        SceneEditor::ExportResult result;
        try {
          if (SceneEditor::ExportScene(
                  [self, report, progress](double fraction, std::string text) {
                    // The caller's progress gets a copy of the text on the main thread. This has
                    // to come before the next line, which moves the text to the task manager.
                    if (progress) self->post([progress, fraction, text] { progress(fraction, text); });
                    report(fraction, std::move(text));
                  },
                  general, options, scene, file, isCancelled, &result)) {
            outcome = {true, "Done"};
            if (general.openFileOnCompletion == 1) {
              // The file the export is named by, or the first it wrote where that is not one.
              const bool named = result.files.empty() ||
                                 std::find(result.files.begin(), result.files.end(), written) != result.files.end();
              // If "/x/a.wav" was expected but "/x/a_1.wav" and "/x/a_2.wav" were written,
              // "/x/a_1.wav" is handed on.
              HandToTheDesktop(options, named ? written : result.files.front());
            }
          } else if (!isCancelled()) {
            outcome = {false, exportFailureText(result.failure.empty() ? "Failed" : "Failed: " + result.failure,
                                                result.files)};
          }
        } catch (const std::exception& failure) {
          ZqPrintError("ZQLScenesController::exportScene %s", failure.what());
          outcome = {false, exportFailureText(failure.what(), result.files)};
        }
        // The export is marked as over before finished is called, so that callback may start the
        // next one.
        self->post([self, finished, done = outcome.first, result] {
          self->mExporting = false;
          self->mExportTask.reset();
          self->mLastExport = result;
          if (finished) finished(done);
        });
        return outcome;
      });
  if (!task) return refuse("No task manager to run the export");
  mExporting = true;
  mExportTask = std::move(task);
}

// Video with sound uses the same options type as video alone and comes back as Video; for the file
// name that makes no difference, as both end in mp4. Types not listed give RawFile.
int ZQLScenesController::FormatOfOptions(const ZqExportModeOptions& options) {
  if (std::holds_alternative<ZqExportChannelDataOptions>(options)) return ChannelData;
  if (std::holds_alternative<ZqExportZqlInt16Options>(options)) return Int16File;
  if (std::holds_alternative<ZqExportUFF58Options>(options)) return Uff;
  if (std::holds_alternative<ZqExportMpeg4Options>(options)) return Video;
  if (std::holds_alternative<ZqExportWavOptions>(options)) return Sound;
  return RawFile;
}

void ZQLScenesController::HandToTheDesktop(const ZqExportModeOptions& options, const std::string& written) {
  // Channel data and UFF files are shown in their folder; the other exports are opened.
  if (std::holds_alternative<ZqExportChannelDataOptions>(options) ||
      std::holds_alternative<ZqExportUFF58Options>(options)) {
    ZqPlatform::GetInstance()->SystemShowFile(written);
  } else {
    ZqPlatform::GetInstance()->SystemOpenFile(written);
  }
}

std::string ZQLScenesController::exportDoneText(const SceneEditor::ExportResult& result, const std::string& written,
                                                ZqTimestamp sceneStart) {
  // Lists the written files one per line, or the expected name if the result has none, then adds a
  // paragraph for each stretch that could not be read.
  std::string text = "The scene was exported to ";
  if (result.files.empty()) {
    text += written;
  } else {
    for (size_t index = 0; index < result.files.size(); ++index) text += (index > 0 ? "\n" : "") + result.files[index];
  }
  for (const ZqTimeRange& stretch : result.skipped) {
    char seconds[96];
    // Times count from the start of the scene: a stretch from 2.5 to 4 seconds after it reads
    // "2.50 s to 4.00 s".
    std::snprintf(seconds, sizeof seconds, "%.2f s to %.2f s", (stretch.GetStart() - sceneStart).GetSeconds(),
                  (stretch.GetEnd() - sceneStart).GetSeconds());
    // The end is given without the first 11 characters of its text, and that text must have at
    // least as many, since substr throws when it starts past the end.
    text += "\n\nThe recording could not be read from " + std::string(seconds) + " into the scene (" +
            stretch.GetStart().GetFormattedString(3, false, false) + " to " +
            stretch.GetEnd().GetFormattedString(3, false, false).substr(11) + " UTC): the export holds silence there.";
  }
  return text;
}

// Tells the user whether files are left behind: either nothing was written, or each kept file is
// named on a line of its own.
std::string ZQLScenesController::exportFailureText(const std::string& failure, const std::vector<std::string>& kept) {
  std::string text = failure;
  if (kept.empty()) return text + "\nNothing was written.";
  text += "\nWhat was written stays:";
  for (const std::string& file : kept) text += "\n" + file;
  return text;
}

// Returns true for just one case, a loaded scene without content. A row outside the list or a
// scene not loaded yet gives false, so callers have to test for those themselves.
bool ZQLScenesController::refuseEmptyScene(int row) const {
  if (row < 0 || row >= static_cast<int>(mRows.size())) return false;
  const Row& chosen = mRows[static_cast<size_t>(row)];
  if (!chosen.information->scene || !chosen.information->scene->IsEmpty()) return false;
  ZqPrintError("%s Tried to export scene with no keyframes.", "ZQLScenesController::exportScene");
  return true;
}

void ZQLScenesController::cancelExport() {
  // A request only: mExportTask and mExporting stay set until the task's last post clears them,
  // and a new export is refused until then.
  if (mExportTask) mExportTask->Cancel("Aborted by user");
}

std::string ZQLScenesController::recordingPath() const { return mFileResource ? mFileResource->GetFilePath() : ""; }

// Returns null if there is no engine or no task manager, and the work is then dropped without
// being run; callers have to handle that.
std::shared_ptr<TaskManager::ManagedTask> ZQLScenesController::runTask(const std::string& name,
                                                                       TaskManager::SynchronousWork work) {
  TaskManager* tasks = mEngine == nullptr ? nullptr : FindModule<TaskManager>(*mEngine);
  if (tasks == nullptr) {
    ZqPrintError("ZQLScenesController: no task manager for \"%s\"", name.c_str());
    return nullptr;
  }
  // Counts the work from now until the task manager lets go of it, run or not.
  struct Counted {
    // Keeps the controller alive as long as the work exists, so the mutex and the counter are
    // there when the count goes down.
    std::shared_ptr<ZQLScenesController> self;
    explicit Counted(std::shared_ptr<ZQLScenesController> controller) : self(std::move(controller)) {
      const std::lock_guard lock(self->mJobsLock);
      ++self->mJobs;
    }
    // The lock is released at the end of this body, before the member self is dropped. The mutex
    // is therefore still there when it is unlocked, even if this was the last owner of the
    // controller.
    ~Counted() {
      const std::lock_guard lock(self->mJobsLock);
      --self->mJobs;
      self->mJobsEnded.notify_all();
    }
  };
  // Shared because a std::function may copy its closure: all copies use one Counted, which counts
  // up once and down once. Copies of Counted itself would count down several times for a single
  // count up.
  const auto counted = std::make_shared<Counted>(shared_from_this());
  return tasks->RunSynchronousTask(name, TaskManager::ManagedTask::kTaskTypeScene,
                                   [counted, work = std::move(work)](TaskManager::ProgressFunction progress,
                                                                     TaskManager::QueryFunction isCancelled) {
                                     return work(std::move(progress), std::move(isCancelled));
                                   });
}

// The order is the order of the list. With video, sound and productId 0 all seven formats are
// offered; without video and sound just RawFile and Int16File remain.
std::vector<int> ZQLScenesController::exportFormats(bool video, bool sound, uint32_t productId) {
  std::vector<int> formats;
  if (video) formats.push_back(Video);
  if (video && sound) formats.push_back(VideoWithSound);
  if (sound) formats.push_back(Sound);
  formats.push_back(RawFile);
  if (sound) formats.push_back(ChannelData);
  formats.push_back(Int16File);
  if (sound && productId == 0) formats.push_back(Uff);
  return formats;
}

// Endings come without the dot. Channel data has none, and the default takes the recording's
// extension, cut to "abc" if it is given as ".abc".
std::string ZQLScenesController::exportFileEnding(int format, const std::string& recordingExtension) {
  switch (format) {
    case Video:
    case VideoWithSound:
      return "mp4";
    case Sound:
      return "wav";
    case ChannelData:
      return "";
    case Int16File:
      return "zqraw";
    case Uff:
      return "uff";
    default:
      return recordingExtension.rfind('.', 0) == 0 ? recordingExtension.substr(1) : recordingExtension;
  }
}

// Case does not matter: "a.WAV" with ending "wav" stays as it is, while "a.b" becomes "a.b.wav",
// because a foreign extension is kept.
std::string ZQLScenesController::withFileEnding(const std::string& nameOrPath, const std::string& ending) {
  if (ending.empty()) return nameOrPath;
  const std::string own = std::filesystem::path(nameOrPath).extension().string();
  // The extension includes its dot, hence the 1 more in size and the start at begin() + 1. The
  // size test comes first and keeps an empty extension from being read. The casts are needed
  // because tolower is undefined for negative char values.
  const bool ends =
      own.size() == ending.size() + 1 && std::equal(ending.begin(), ending.end(), own.begin() + 1, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
  return ends ? nameOrPath : nameOrPath + "." + ending;
}

// Cuts the last extension, whatever it is: "/x/a.b.wav" becomes "/x/a.b". A path without one comes
// back unchanged.
std::string ZQLScenesController::exportBasePath(const std::string& chosenPath) {
  const std::filesystem::path chosen(chosenPath);
  return chosen.has_extension() ? (chosen.parent_path() / chosen.stem()).string() : chosenPath;
}

// Replaces the extension by the one of the format: Video with "/x/a.mov" gives "/x/a.mp4". Channel
// data keeps the chosen path as it is, dots included.
std::string ZQLScenesController::exportedPath(int format, const std::string& chosenPath,
                                              const std::string& recordingExtension) {
  if (format == ChannelData) return chosenPath;
  const std::string base = exportBasePath(chosenPath);
  // Int16File takes its ending from here and not from exportFileEnding, which returns another one
  // for that format.
  const std::string ending = format == Int16File ? "zqlint16" : exportFileEnding(format, recordingExtension);
  return ending.empty() ? base : base + "." + ending;
}

ZqExportModeOptions ZQLScenesController::exportOptions(const ExportForm& form) {
  // The second value is inverted: a set microphoneMonitor gives 0, a cleared one 1. The same
  // options serve the sound file and the sound of a video.
  const ZqExportWavOptions sound{form.singleBeamWavs ? 1 : 0, form.microphoneMonitor ? 0 : 1};
  switch (form.format) {
    case Video:
    case VideoWithSound: {
      // Views 0 to 4 are accepted; anything else throws, so callers have to be ready for an
      // exception.
      if (form.videoView < 0 || form.videoView >= 5) throw std::out_of_range("Video source index out of bounds");
      ZqExportMpeg4Options movie;
      // The indicator needs view 0. With the box set and view 2 the result is NoBeamIndicator.
      movie.beamIndicator = form.beamIndicator && form.videoView == 0 ? ZqExportMpeg4Options::ShowBeamIndicator
                                                                      : ZqExportMpeg4Options::NoBeamIndicator;
      movie.timeInUtc = form.timeInUtc ? 1 : 0;
      movie.videoSource = form.videoView;
      movie.videoOutputFormat = ZqExportMpeg4Options::Video720p;
      if (form.format == VideoWithSound) {
        movie.wavOptions = sound;
        movie.exportWav = 1;
      }
      return movie;
    }
    case Sound:
      return sound;
    case ChannelData:
      return ZqExportChannelDataOptions{};
    case Int16File:
      return ZqExportZqlInt16Options{};
    case Uff:
      return ZqExportUFF58Options{};
    default:
      return ZqExportSplitFileOptions{1, 1};
  }
}

bool ZQLScenesController::currentSourceIsEncrypted() const {
  return mFileResource && mFileResource->SourceIsEncrypted();
}

// Counts stream groups and not single streams: a group with two video streams adds 1. Two
// microphone arrays with video and one other group with video give 2, also when they belong to
// different sources.
int ZQLScenesController::numberOfVideoStreams() const {
  int count = 0;
  bool arrayWithVideo = false;
  for (const auto& source : SourcesOf(mFileResource)) {
    if (!source) continue;
    for (const auto& group : source->GetInputStreamGroups()) {
      bool video = false;
      for (const auto& stream : group->GetBlockInputStreams()) video = video || stream->GetType() == "VideoStream";
      if (!video) continue;
      // Of the arrays only the first with video counts.
      if (group->GetType() == "MicrophoneArray") {
        if (arrayWithVideo) continue;
        arrayWithVideo = true;
      }
      ++count;
    }
  }
  return count;
}

// Without a file, or if the file cannot tell its times, both ends are default timestamps; callers
// have to expect such a range.
std::pair<ZqTimestamp, ZqTimestamp> ZQLScenesController::recordingRange() const {
  if (!mFileResource) return {};
  try {
    const auto [start, stop, current] = mFileResource->GetStartStopCurrentTimestamp();
    (void)current;
    return {start, stop};
  } catch (const std::exception&) {
    return {};
  }
}

// Goes through the same checks as exportScene and shares its mExporting flag, so the two kinds of
// export exclude each other. The path here is chosenPath alone, with nothing to fall back on when
// it is empty.
void ZQLScenesController::exportForMediaRenderer(int row, ZqExportModeOptions options, const std::string& chosenPath,
                                                 bool copySourceFiles, bool openOnCompletion,
                                                 media_renderer_export::Settings settings,
                                                 std::function<void(double, const std::string&)> progress,
                                                 std::function<void(bool)> finished) {
  const auto refuse = [&](const std::string& text) {
    reportError("Export error", text);
    if (finished) finished(false);
  };
  if (row < 0 || row >= static_cast<int>(mRows.size()) || !mFileResource) return refuse("No scene to export");
  if (mExporting) return refuse("An export of a scene is running");
  const Row& chosen = mRows[static_cast<size_t>(row)];
  if (!chosen.loaded || !chosen.information->scene) return refuse("The scene is still loading");
  if (refuseEmptyScene(row)) {
    if (finished) finished(false);
    return;
  }
  if (chosenPath.empty() || SamePath(chosenPath, mFileResource->GetFilePath())) {
    return refuse(
        "The file you tried to replace is the currently open file. Please use a different file name to be able to "
        "export.");
  }
  const auto scene = chosen.information->scene;
  const auto file = mFileResource;
  auto task = runTask(
      "Exporting scene: '" + chosen.information->name + "'",
      [self = shared_from_this(), scene, file, options = std::move(options), chosenPath, copySourceFiles,
       openOnCompletion, settings = std::move(settings), progress = std::move(progress),
       finished = std::move(finished)](TaskManager::ProgressFunction report, TaskManager::QueryFunction) {
        // Export reports failure by throwing, so the outcome starts as done and the handler below
        // turns it into a failure.
        TaskManager::Outcome outcome{true, "Done"};
        try {
          media_renderer_export::Export(*scene, options, chosenPath, *file, copySourceFiles, settings,
                                        [self, report, progress](double fraction, const std::string& text) {
                                          if (progress) {
                                            self->post([progress, fraction, text] { progress(fraction, text); });
                                          }
                                          report(fraction, text);
                                        });
          if (openOnCompletion) {
            ZqPlatform::GetInstance()->SystemOpenFile(media_renderer_export::FolderFor(chosenPath));
          }
        } catch (const std::exception& failure) {
          ZqPrintError("ZQLScenesController::exportForMediaRenderer %s", failure.what());
          outcome = {false, failure.what()};
        }
        self->post([self, finished, done = outcome.first] {
          self->mExporting = false;
          self->mExportTask.reset();
          if (finished) finished(done);
        });
        return outcome;
      });
  if (!task) return refuse("No task manager to run the export");
  mExporting = true;
  mExportTask = std::move(task);
}

bool ZQLScenesController::currentSourceHasAudio() const {
  for (const auto& source : SourcesOf(mFileResource)) {
    if (source &&
        (source->HasInputStreamGroupOfType("MicrophoneArray") || source->HasInputStreamGroupOfType("OmniAudio"))) {
      return true;
    }
  }
  return false;
}

bool ZQLScenesController::currentSourceHasVideo() const { return numberOfVideoStreams() > 0; }

// The first text is the date of the start, the second the range, such as "09:05 to 09:07 UTC". A
// scene that runs past midnight shows just the day it began. In local time no zone is added.
std::pair<std::string, std::string> ZQLScenesController::timeTexts(const ZqScene::ZqSceneInformation& information,
                                                                   bool utc) {
  const std::string range = Formatted(information.sceneStartTime, utc, "%H:%M") + " to " +
                            Formatted(information.sceneEndTime, utc, "%H:%M") + (utc ? " UTC" : "");
  return {Formatted(information.sceneStartTime, utc, "%b %d %Y"), range};
}

// An unchanged state is not reported. Code that changes something else about the open scene, such
// as its name, calls stateChanged itself. The main window gets the range of the active scene, or a
// default one without a scene, so setActiveScene has to come before this call.
void ZQLScenesController::setState(State state) {
  if (state == mState) return;
  mState = state;
  if (mViews.stateChanged) mViews.stateChanged(state);
  if (state == None || !mViews.mainWindow) return;
  std::pair<ZqTimestamp, ZqTimestamp> range;
  if (mActiveScene) range = {mActiveScene->sceneStartTime, mActiveScene->sceneEndTime};
  mViews.mainWindow(mainWindowLook(state), range);
}

// Each case sets what differs from the defaults of MainWindowLook, and List takes them unchanged.
// A control added there needs a decision for each state here.
ZQLScenesController::MainWindowLook ZQLScenesController::mainWindowLook(State state) {
  MainWindowLook look;
  switch (state) {
    case None:
    case Loading:
      look.stepSegmentsChange = false;
      break;
    case List:
      break;
    case Scene:
      // Replay: playback and time jumps only.
      look.speedControls = look.volumeSlider = false;
      look.selections = look.selectionEditing = false;
      look.videoEvents = look.addBeam = look.beamEdits = look.spectrumPlotEvents = false;
      look.equaliserEditable = look.equaliserModePopup = false;
      look.postProcessing = look.plottingSegment = false;
      look.selectActiveScene = true;
      break;
    case Countdown:
      // Beams, video view and equaliser may be set up; the playback waits.
      look.playbackControls = false;
      look.stepSegmentsChange = false;
      look.stepMenuItems = look.pauseMenuItem = false;
      look.speedControls = look.volumeSlider = false;
      look.sumTimeWeighting = look.timeJumps = false;
      look.selections = look.selectionEditing = false;
      look.spectrumPlotEvents = false;
      look.selectActiveScene = true;
      break;
    case Capturing:
      // What the user changes now is recorded; only play/pause stays for the playback.
      look.stepSegments = false;
      look.stepMenuItems = false;
      look.sumTimeWeighting = look.timeJumps = false;
      look.selections = look.selectionEditing = false;
      look.spectrumPlotEvents = false;
      look.equaliserModePopup = false;
      break;
  }
  return look;
}

// May run on a loading thread, so the row is not touched here but added in a post. The progress is
// connected at once, so that reports made before the row exists are at least posted in order.
void ZQLScenesController::sceneAdded(std::shared_ptr<ZqScene::ZqSceneInformation> information) {
  if (!*mAlive) return;
  if (SourcesOf(mFileResource).size() != 1) throw std::runtime_error("Only one source available");
  const std::weak_ptr<ZQLScenesController> weak = weak_from_this();
  // The slot lives in the information's own signal, so a strong pointer in it would keep the
  // information alive for good.
  const std::weak_ptr<ZqScene::ZqSceneInformation> weakInformation = information;
  auto progress = std::make_shared<ZqScopedConnection>(ZqScopedConnection::Create(
      information->loadProgress.connect([weak, weakInformation](double fraction, const std::string& text) {
        const auto self = weak.lock();
        if (!self) return;
        self->post([self, weakInformation, fraction, text] {
          // If the scene is gone, lock gives null, which matches no row, and the report is
          // dropped.
          const int row = self->rowOf(weakInformation.lock());
          if (row < 0) return;
          Row& entry = self->mRows[static_cast<size_t>(row)];
          entry.loadProgress = fraction;
          entry.loadText = text;
          // This is what lets selectScene open the row: at 0.4 a click just moves the scene
          // forward in loading, at 1.0 it opens.
          entry.loaded = fraction >= 1.0;
          if (self->mViews.listChanged) self->mViews.listChanged();
        });
      })));
  // A scene that already has its content starts as loaded with progress 1, the others start at 0.
  const bool loaded = information->scene != nullptr;
  post([self = shared_from_this(), information, progress, loaded] {
    // newScene puts its row in before the scene is stored, so an announcement of the same
    // information must not add a second one.
    if (!self->mValid || self->rowOf(information) >= 0) return;
    self->mConnections.push_back(std::move(*progress));
    self->mRows.push_back(Row{information, self->makeModel(information), loaded ? 1.0 : 0.0, "", loaded});
    if (self->mViews.listChanged) self->mViews.listChanged();
  });
}

// Passing the scene that is open already, or null when none is, does nothing. Otherwise the old
// editor is switched off and released before the new one is made. If making or activating the new
// editor throws, neither editor nor scene is set, and callers can go back to List.
void ZQLScenesController::setActiveScene(std::shared_ptr<ZqScene::ZqSceneInformation> information, bool replay) {
  if (information == mActiveScene) return;
  if (mSceneEditor) mSceneEditor->SetSceneActive(false);
  mSceneEditor.reset();
  mActiveScene.reset();
  if (!information) return;
  // Without a main view the editor gets null for both the camera view and the beam layer.
  const auto [camera, beams] = mViews.mainView ? mViews.mainView() : std::pair<CameraView*, BeamControlLayer*>();
  auto editor = std::make_shared<SceneEditor>(information->scene, mSession, camera, mEngine, beams);
  if (replay) editor->SetSceneActive(true);
  mSceneEditor = std::move(editor);
  mActiveScene = std::move(information);
}

// With several sources, or one that cannot seek, the model gets no source. Its loadThumbnail then
// returns at once, and the row exists without a picture.
std::shared_ptr<ZQLSceneModel> ZQLScenesController::makeModel(
    std::shared_ptr<ZqScene::ZqSceneInformation> information) {
  const auto sources = SourcesOf(mFileResource);
  auto model = std::make_shared<ZQLSceneModel>(
      sources.size() == 1 ? std::dynamic_pointer_cast<SeekableStreamGroupSource>(sources.front()) : nullptr,
      std::move(information));
  loadThumbnail(model);
  return model;
}

void ZQLScenesController::loadThumbnail(const std::shared_ptr<ZQLSceneModel>& model) {
  // The model keeps this callback and belongs to a row of the controller, so a strong pointer
  // would tie the two together.
  const std::weak_ptr<ZQLScenesController> weak = weak_from_this();
  try {
    // The list is read on the main thread only, also when the picture is there at once.
    model->loadThumbnail([weak](const std::shared_ptr<ZQLSceneModel>& ready) {
      if (const auto self = weak.lock()) self->post([self, ready] { self->thumbnailLoadedForModel(ready); });
    });
  } catch (const std::exception& error) {
    // A failure costs the picture, not the row: makeModel still returns the model.
    ZqPrintWarning("The scene's thumbnail cannot be made: %s", error.what());
  }
}

// The picture may arrive after its row was removed, so the model is searched for first. The views
// are told that the list changed and fetch the picture themselves.
void ZQLScenesController::thumbnailLoadedForModel(const std::shared_ptr<ZQLSceneModel>& model) {
  for (const Row& row : mRows) {
    if (row.model == model) {
      if (mViews.listChanged) mViews.listChanged();
      return;
    }
  }
  ZqPrintWarning("thumbnailLoadedForModel, view already gone");
}

// onMainThread is called without a check, unlike the other callbacks in mViews, and has to be set
// before any work starts.
void ZQLScenesController::post(std::function<void()> function) { mViews.onMainThread(std::move(function)); }

void ZQLScenesController::runInBackground(std::function<void()> job, const std::string& name) {
  {
    const std::lock_guard lock(mJobsLock);
    // Counted before the hand-over, so willClearSession cannot miss a job that still waits in the
    // pool.
    ++mJobs;
  }
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [this, self = shared_from_this(), job = std::move(job)] {
            // The exception is held here so that the count below still goes down; otherwise
            // willClearSession would wait forever.
            try {
              job();
            } catch (const std::exception& failure) {
              ZqPrintError("ZQLScenesController background job failed: %s", failure.what());
            }
            const std::lock_guard lock(mJobsLock);
            --mJobs;
            mJobsEnded.notify_all();
          },
          name);
}

void ZQLScenesController::reportError(const std::string& title, const std::string& text) {
  ZqPrintWarning("%s: %s", title.c_str(), text.c_str());
  if (mViews.showError) mViews.showError(title, text);
}

// Compares the pointer, not the name, so scenes with equal names stay apart. The index holds until
// mRows changes next, which is why posted functions look it up again.
int ZQLScenesController::rowOf(const std::shared_ptr<ZqScene::ZqSceneInformation>& information) const {
  for (size_t index = 0; index < mRows.size(); ++index) {
    if (mRows[index].information == information) return static_cast<int>(index);
  }
  return -1;
}
