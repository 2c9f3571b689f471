#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RecordingArchive;
class StorageLocationManagerInterface;
class StreamGroupSource;
class ZQLFileModel;
class ZqRemoteSourceArchive;
class ZqSourceFile;

// The browser of live arrays and recordings. Once its session is set up it connects, once, to
// the first live microphone array of the session's live resource (as choosing the live source
// does), the moment one is among the live sources: the signal path selects the live resource
// with that array.
//
// It also keeps the recordings of the current archive (the local recording folder) as the list
// the file browser shows, sorted by path descending without regard to case; a relisting keeps
// the model objects of unchanged files. A non-empty selection opens its first item 350 ms later
// unless a double click or a rename came first. Opening plays the recording through the
// session's file playback. Everything runs on the main thread unless said otherwise.
class ZQLSourceBrowserViewController : public ZQLSubController,
                                       public std::enable_shared_from_this<ZQLSourceBrowserViewController> {
 public:
  using LiveSources = std::function<std::vector<std::shared_ptr<StreamGroupSource>>()>;
  using LiveSourceSelection = std::function<void(std::shared_ptr<StreamGroupSource>)>;

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void clearSession() override;
  // Starts listening for the session's live arrays.
  void controllerSetupComplete() override;

  // Selects the first live microphone array when there is one; nothing otherwise. Main thread.
  void connectToLive();
  // Watches the live sources, read again at each change, until the first microphone array among
  // them is selected. The signal may fire on any thread and must outlive the controller's
  // session.
  void listenForLiveSources(LiveSources sources, ZqSignal<void()>& changed);
  // What selecting a live source does; by default the session's signal path selects the live
  // resource with it.
  void setLiveSourceSelection(LiveSourceSelection selection) { mLiveSourceSelection = std::move(selection); }
  using Models = std::vector<std::shared_ptr<ZQLFileModel>>;
  // Runs the task on the main thread after the delay in milliseconds.
  using DelayedDispatch = std::function<void(int milliseconds, std::function<void()> task)>;
  // Shows a message with the one button "Ok".
  using ErrorDisplay = std::function<void(const std::string& title, const std::string& text)>;
  // Asks the user for a recording's password on the main thread: the password, or none when
  // the user cancelled.
  using PasswordPrompt = std::function<std::optional<std::string>()>;
  // What selecting a resource of the signal path does (resource key, source identifier).
  using ResourceSelection = std::function<void(const std::string& resource, const std::string& identifier)>;

  // The archive of this machine, listed now, and its storage locations (for the recording
  // folder). Either may be null.
  void setLocalRecordingArchive(std::shared_ptr<RecordingArchive> archive,
                                std::shared_ptr<StorageLocationManagerInterface> locations);
  // The recording folder of the highest-priority partition; empty without one.
  std::string recordingFolder() const;
  void setDelayedDispatch(DelayedDispatch dispatch) { mDelayedDispatch = std::move(dispatch); }
  void setErrorDisplay(ErrorDisplay display) { mErrorDisplay = std::move(display); }
  void setResourceSelection(ResourceSelection selection) { mResourceSelection = std::move(selection); }
  // Without a prompt an encrypted recording is not opened, as if the user had cancelled.
  void setPasswordPrompt(PasswordPrompt prompt) { mPasswordPrompt = std::move(prompt); }

  // ---- The file list
  Models files() const;
  // Fires on the main thread after the list changed.
  ZqSignal<void()>& filesChangedSignal() { return mFilesChanged; }
  // Lists the current archive; the answer reaches the list on the main thread.
  void populateSourceCollectionUi();
  // Shows exactly these files, keeping the models of files listed before.
  void updateUiWithAvailableSources(const std::vector<ZqSourceFile>& sources);
  void clearFolderContents();
  // Asks the local archive to re-read the folder; the list follows.
  void doFileListUpdate();
  // A change the folder watch reported: a vanished recording folder is made again, then the
  // archive re-reads it.
  void monitoredPathChanged(const std::string& path);
  // Fires on the main thread when the browsed folder had to change (a folder path).
  ZqSignal<void(std::string)>& directoryChangedSignal() { return mDirectoryChanged; }

  // ---- Selection, as the file browser reports it
  void selectionChanged(Models selection);
  Models selectedFiles() const;
  // Tells the file browser to select these models (empty: nothing).
  void setSelectionDisplay(std::function<void(const Models&)> display) { mSelectionDisplay = std::move(display); }
  void clearSelection();
  void setRecording(bool recording) { mIsRecording = recording; }
  // Keeps the pending single click from opening (a rename begins).
  void cancelSingleClick() { mCancelSingleClickInFileBrowser = true; }
  // Opens the single selected item at once.
  void fileSelectionViewDoubleClick();
  // Renames the single selected local file to the new name (which carries its extension);
  // false when the file keeps its name.
  bool fileSelectionViewDidChangeName(const std::string& newName);

  // ---- Opening
  void openItem(const std::shared_ptr<ZQLFileModel>& item);
  // Opens a local recording file: an update package is only logged.
  void openFile(const std::string& path);
  // Whether the file is a software update: its own name ends in ".zqupdate", ".zqupdatez",
  // ".zip" or "echoloom-update.tgz"; the folders it lies in do not count.
  static bool isUpdateFile(const std::string& path);
  void handleUpdate(const std::string& path);
  bool openFileInProgress() const { return mOpenFileInProgress; }
  bool detailsViewIsShown() const { return mDetailsShown; }
  void showFileDetailsView();
  void hideDetailsView();
  // The path of the recording playing now; empty when none.
  std::string openedFile() const { return mOpenedPath; }
  // Fires on the main thread when a recording starts playing (its path) or stops (empty).
  ZqSignal<void(std::string)>& openedFileChangedSignal() { return mOpenedFileChanged; }

 private:
  void showError(const std::string& title, const std::string& text);
  // On a reader's thread, never the main thread.
  std::optional<std::string> AskPassword();
  void delayed(int milliseconds, std::function<void()> task);
  void selectResource(const std::string& resource, const std::string& identifier);
  void openFileReply(const std::string& path, const std::string& status, const std::string& identifier);

  std::shared_ptr<StreamGroupSource> FirstLiveArray() const;
  void SelectLive(const std::shared_ptr<StreamGroupSource>& source);

  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  LiveSourceSelection mLiveSourceSelection;
  LiveSources mLiveSources;
  ZqScopedConnection mChangedConnection;
  bool mConnected = false;

  DelayedDispatch mDelayedDispatch;
  ErrorDisplay mErrorDisplay;
  ResourceSelection mResourceSelection;
  PasswordPrompt mPasswordPrompt;
  std::shared_ptr<RecordingArchive> mLocalRecordingArchive;
  std::shared_ptr<StorageLocationManagerInterface> mLocations;
  std::shared_ptr<ZqRemoteSourceArchive> mCurrentSourceArchive;
  ZqScopedConnection mArchiveUpdateConnection;
  mutable std::recursive_mutex mFilesMutex;  // guards the list and the selection
  Models mFiles;
  Models mSelection;
  ZqSignal<void()> mFilesChanged;
  ZqSignal<void(std::string)> mDirectoryChanged;
  ZqSignal<void(std::string)> mOpenedFileChanged;
  std::function<void(const Models&)> mSelectionDisplay;
  std::weak_ptr<ZQLFileModel> mFileModelOpened;
  std::atomic<bool> mIsRecording{false};
  bool mCancelSingleClickInFileBrowser = false;
  bool mOpenFileInProgress = false;
  bool mDetailsShown = false;
  std::string mOpenedPath;
};
