/*
 * Drives a browser window's choice between the live array, a recording file and no source, and
 * keeps the list, selection, details view and recording menu in step with that choice. Listings
 * from the current archive become file models, and a click on one leads through the selection to
 * an opening. An opening drops the source selected before, runs its command on a pool thread and
 * returns to the main queue, where the reply selects the file as the session's resource or shows
 * an error. One flag admits a single opening at a time, and a running recording blocks openings
 * altogether. The file list and selection share a recursive mutex, while most other state is
 * changed on the main queue. A session has to be set before the setup step subscribes to signals,
 * and leaving a recording saves its view before its path is forgotten.
 */
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include "shell/browser/controller/ZQLRecordingKey.h"
#include "shell/browser/controller/ZQLSessionResources.h"

#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLCocoaDispatch.h>

#include <shell/panels/ZQLFileModel.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recording/inspection/ZqFileInspector.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/ZqFileSessionStateManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/ui/UserErrorHandler.h>
#include <modules/storage/StorageModule.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqWaitCondition.h>

#include <zqf/log/ZqLog.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace {

using ZQLSessionResources::ResourceOf;

}  // namespace

// The engine is kept as a plain pointer and is not owned here. It may be null: the methods that
// use it then fall back to a fixed list of extensions, to the log for errors, or to no recording
// manager. Call this before controllerSetupComplete, which does nothing without a session.
void ZQLSourceBrowserViewController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
}

// First of the two steps that end a session. It needs mSession still in place, because
// selectNoSource saves the view through it and sends commands to its resources; clearSession then
// lets go of it.
void ZQLSourceBrowserViewController::willClearSession() {
  // The recording playing is left as closing it leaves it: its view is kept for the next start.
  selectNoSource();
  // This follows selectNoSource, so the recording has been left before the server changes.
  goToLocalServer();
  mSignalConnections.clear();
  stopListeningForArrays();
  cancelCalculateSHA();
}

// The second step of ending a session. The display and both resources are told while mSession
// still holds the session, since ResourceOf looks them up through it; the reset therefore comes
// near the end.
void ZQLSourceBrowserViewController::clearSession() {
  if (mDetailsDisplay.clearSession) mDetailsDisplay.clearSession();
  if (const auto live = ResourceOf<LiveSessionResource>(mSession)) live->ClearServerConnection();
  if (const auto file = ResourceOf<FileSessionResource>(mSession)) file->ClearServerConnection();
  stopListeningForArrays();
  mSignalConnections.clear();
  mArchiveUpdateConnection = ZqScopedConnection();
  mLiveSources = nullptr;
  mSession.reset();
  mEngine = nullptr;
}

// Subscribes to the session's and the recording manager's signals. The object must already be
// owned by a shared_ptr, as weak_from_this would otherwise give an empty pointer and the callbacks
// would do nothing. They hold it weakly, so a subscription does not keep the controller alive.
void ZQLSourceBrowserViewController::controllerSetupComplete() {
  if (!mSession) {
    return;
  }
  if (const auto signalPath = mSession->GetSessionResource<SignalPathSessionResource>()) {
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
    mSignalConnections.push_back(signalPath->ConnectToSelectedSourceChangedSignal([weak](ZqKeyValueList description) {
      ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, description = std::move(description)] {
        if (const auto self = weak.lock()) self->sourceChanged(description);
      });
    }));
  }
  // Whatever records (the record button, a schedule, a trigger), the recording manager knows.
  StorageModule* storage = mEngine == nullptr ? nullptr : FindModule<StorageModule>(*mEngine);
  // Without an engine, a storage module or a recording manager, no recording state is followed and
  // mIsRecording stays as it was.
  if (const std::shared_ptr<RecordingManager> recordings = storage ? storage->GetRecordingManager() : nullptr) {
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
    mSignalConnections.push_back(ZqScopedConnection::Create(recordings->ConnectToRecordingSourceStateChanged(
        [weak](const RecordingSourceState& changed, const std::vector<RecordingSourceState>& all) {
          if (const auto self = weak.lock()) self->recordingChanged(changed, all);
        })));
    // The signal reports changes only, so a recording already running at setup has to be asked for
    // here. Otherwise files could be opened during it until its next change.
    mIsRecording = recordings->IsAnySourceInRecordingState(StorageRecordingStatus::Recording());
  }
  startListeningForArrays();
}

// Sets mIsRecording before returning, so that the checks in openFile and selectionChanged see it
// without waiting for the main queue. The menu item is updated later, on that queue.
void ZQLSourceBrowserViewController::recordingChanged(const RecordingSourceState& changed,
                                                      const std::vector<RecordingSourceState>& all) {
  // The state of one source that stops says nothing of another that still records.
  bool recording = changed.recordingState == StorageRecordingStatus::Recording();
  // If source A reports NotRecording while B is in the list as Recording, the flag starts false
  // and B turns it true. StartingRecording and StoppingRecording do not count as recording here.
  for (const RecordingSourceState& state : all) {
    recording = recording || state.recordingState == StorageRecordingStatus::Recording();
  }
  mIsRecording = recording;
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, status = changed.recordingState] {
    const auto self = weak.lock();
    if (!self) return;
    RecordingMenuItem& item = self->mRecordingMenuItem;
    if (status == StorageRecordingStatus::Recording() || status == StorageRecordingStatus::StartingRecording()) {
      // The item's enabled state comes from mLiveConnected as it is when this task runs, not when
      // the signal came.
      item = {"Stop recording", self->mLiveConnected};
    } else if (status == StorageRecordingStatus::NotRecording()) {
      item = {"Start recording", self->mLiveConnected};
    } else if (status == StorageRecordingStatus::StoppingRecording()) {
      item = {"Stopping recording...", false};
    } else {
      // Any other status leaves the menu item as it is and announces no change.
      return;
    }
    self->mLiveArraysChanged();
  });
}

void ZQLSourceBrowserViewController::toggleRecording() {
  if (mDetailsDisplay.toggleRecording) mDetailsDisplay.toggleRecording();
}

// Stores the state as well as applying it to the menu item, because recordingChanged builds the
// item anew and takes its enabled state from mLiveConnected.
void ZQLSourceBrowserViewController::LiveConnected(bool connected) {
  mLiveConnected = connected;
  mRecordingMenuItem.enabled = connected;
  mLiveArraysChanged();
}

// Follows a change of the session's selected source, whoever made it. The description may be older
// than the session's present state, so parts of this ask the signal path again rather than trust
// it.
void ZQLSourceBrowserViewController::sourceChanged(const ZqKeyValueList& description) {
  const std::string selected = description.GetDefault("selectedsource", ZqValue(std::string())).GetString();
  const bool diagnostics = selected == LiveSessionResource::kResourceKey;
  // The exchange stores the new value and gives back the old one, so this announcement is made
  // only when the live source is entered or left, not when it is reported twice.
  if (std::exchange(mArrayDiagnosticsItemEnabled, diagnostics) != diagnostics) mLiveArraysChanged();
  if (selected == LiveSessionResource::kResourceKey) {
    clearSelection();
    showLiveDetailsView();
    const std::shared_ptr<ZqServerConnection> server = mCurrentServerConnection;
    if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
      // A missing connection counts as local. Only a connection to another machine adds its host
      // name to the title.
      host->setMainWindowTitle(!server || server->IsLocalServer()
                                   ? std::string("Live array connection")
                                   : "Live array connection relayed from " + server->GetHostName());
    }
  } else if (selected == FileSessionResource::kResourceKey) {
    if (mSession && mDetailsDisplay.setFileSession) mDetailsDisplay.setFileSession(mSession, mEngine);
  }
  // Another source took the recording's place without leaving it here: its state is not taken
  // now, when the session shows that other source. A late report of an earlier change counts not.
  const auto signalPath = mResourceSelection ? nullptr : ResourceOf<SignalPathSessionResource>(mSession);
  // When mResourceSelection stands in for the signal path, signalPath is null and the opened
  // recording is kept.
  if (signalPath && !mOpenedPath.empty() && signalPath->GetSelectedResourceKey() != FileSessionResource::kResourceKey) {
    ForgetOpenedRecording();
  }
  // An opening first selects no source itself, through deselectForOpening. Without the check on
  // mOpenFileInProgress, the report of that step would hide the details view just shown for the
  // file, and the reply would then be dropped.
  if (selected == SignalPathSessionResource::kSourceNone && !mOpenFileInProgress) {
    hideDetailsView();
  }
}

// Leaves the recording in a fixed order: note whether it is playing, save its view and forget its
// path, stop and close the file, then select nothing. Saving has to come before closing, while the
// session still shows the recording.
void ZQLSourceBrowserViewController::selectNoSource() {
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) host->clearMainWindowTitle();
  const auto signalPath = ResourceOf<SignalPathSessionResource>(mSession);
  const auto file = ResourceOf<FileSessionResource>(mSession);
  // Worked out before anything is changed, so that stopping and closing are sent only if the file
  // is the source now selected.
  const bool playing = signalPath && file && signalPath->GetSelectedResourceKey() == FileSessionResource::kResourceKey;
  LeaveOpenedRecording();
  if (playing) {
    try {
      // An exception from stopping or closing is dropped on purpose of the order: the selection of
      // no source below still has to take place.
      file->HandleCommand("StopReading", ZqKeyValueList());
      file->HandleCommand("CloseSource", ZqKeyValueList());
    } catch (const std::exception&) {
    }
  }
  if (mResourceSelection) {
    mResourceSelection(SignalPathSessionResource::kSourceNone, "");
    return;
  }
  if (!signalPath) {
    return;
  }
  try {
    signalPath->HandleCommand("SetResource",
                              ZqKeyValueList{{"resource", std::string(SignalPathSessionResource::kSourceNone)},
                                             {"arraygrouping", std::string()}});
  } catch (const std::exception& error) {
    ZqPrintMessage("%s %s", "-[ZQLSourceBrowserViewController selectNoSource]", error.what());
  }
}

// Replaces the archive on the main queue. Setting the same one again keeps its subscription, and
// null only ends the old one. Nothing is listed from here: that happens when the archive signals
// an update or populateSourceCollectionUi is called.
void ZQLSourceBrowserViewController::setCurrentArchive(std::shared_ptr<ZqRemoteSourceArchive> archive) {
  const auto self = shared_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, archive = std::move(archive)] {
    if (archive == self->mCurrentSourceArchive) {
      return;
    }
    self->mCurrentSourceArchive = archive;
    self->mArchiveUpdateConnection = ZqScopedConnection();
    if (!archive) {
      return;
    }
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = self;
    // The controller holds the archive, so a strong reference in the archive's callback would form
    // a cycle and neither would be released.
    self->mArchiveUpdateConnection = ZqScopedConnection::Create(archive->ConnectToUpdateSignal([weak] {
      ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
        if (const auto browser = weak.lock()) browser->populateSourceCollectionUi();
      });
    }));
  });
}

namespace {

std::string Lowered(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The size is compared first, as the subtraction would wrap around for a text shorter than the
// ending. For "a.zip" and ".zip" the comparison starts at 5 - 4 = 1.
bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Path descending, without regard to case; the exact path breaks ties.
bool ArrangedBefore(const std::shared_ptr<ZQLFileModel>& a, const std::shared_ptr<ZQLFileModel>& b) {
  // "/r/B.zql" is listed before "/r/a.zql", since "b" is greater than "a" once lowered. "/r/a.zql"
  // and "/r/A.zql" are equal when lowered, so the exact paths decide and the small letter comes
  // first. Two identical paths give false both ways, as std::sort requires.
  const std::string left = Lowered(a->path());
  const std::string right = Lowered(b->path());
  return left != right ? left > right : a->path() > b->path();
}

}  // namespace

ZQLSourceBrowserViewController::~ZQLSourceBrowserViewController() {
  if (mFolderArchive) mFolderArchive->ShutdownRecordingArchive();
}

// Expects the extension without its dot and compares it exactly: "zqls" gives "package", while
// "zql", ".zqls" and "ZQLS" all give "data".
std::string ZQLSourceBrowserViewController::getSupertype(const std::string& extension) {
  for (const char* package : {"zqsimulation", "zqlint16", "zqbundle", "zqls", "zqld", "vels"}) {
    if (extension == package) {
      return "package";
    }
  }
  return "data";
}

// Pairs each extension with its supertype, for example "vels" with "package" and "vel" with
// "data". The engine is only tested for presence; the list itself comes from the main module.
std::vector<ZQLSourceBrowserViewController::ContentType> ZQLSourceBrowserViewController::getAllowedFileTypes() const {
  const std::vector<std::string> extensions =
      mEngine != nullptr ? ZqEngine::GetMainModule().ListValidRecordingExtensions()
                         : std::vector<std::string>{"zql", "zqls", "zqld", "vel", "vels", "zqlint16", "zqbundle"};
  std::vector<ContentType> types;
  for (const std::string& extension : extensions) types.push_back({extension, getSupertype(extension)});
  return types;
}

// Shows the error itself when it returns false, so a caller has only to stop.
bool ZQLSourceBrowserViewController::mayOpenFileDialog() {
  if (mIsRecording) {
    showError("Recording in progress", "File selection is not possible when recording");
    return false;
  }
  return true;
}

void ZQLSourceBrowserViewController::openChosenFile(const std::string& path) {
  // Checked before the details view is hidden, so a refused choice leaves the window as it is.
  // openFile checks for a recording again, because it is also reached by other ways.
  if (!mayOpenFileDialog()) {
    return;
  }
  hideDetailsView();
  openFile(path);
}

// Without mDelayedDispatch the task is posted to the main queue straight away and the number of
// milliseconds has no effect.
void ZQLSourceBrowserViewController::delayed(int milliseconds, std::function<void()> task) {
  if (mDelayedDispatch) {
    mDelayedDispatch(milliseconds, std::move(task));
    return;
  }
  ZQLCocoaDispatch::dispatchAsync(std::move(task));
}

// Tries three outlets in turn: the display set for errors, the engine's error handler, and the
// log. A message therefore appears somewhere even without a window or an engine.
void ZQLSourceBrowserViewController::showError(const std::string& title, const std::string& text) {
  if (mErrorDisplay) {
    mErrorDisplay(title, text);
    return;
  }
  UserErrorHandler* errors = mEngine != nullptr ? FindRole<UserErrorHandler>(*mEngine) : nullptr;
  if (errors != nullptr) {
    errors->ShowMessage(nullptr, title, text, "Ok", "", "");
  } else {
    ZqPrintError("%s: %s", title.c_str(), text.c_str());
  }
}

// Returns a copy made under the lock, so the caller can go through it while a new listing replaces
// mFiles. The models themselves are shared, not copied.
ZQLSourceBrowserViewController::Models ZQLSourceBrowserViewController::files() const {
  std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
  return mFiles;
}

void ZQLSourceBrowserViewController::populateSourceCollectionUi() {
  if (!mCurrentSourceArchive) {
    return;
  }
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  const std::weak_ptr<ZqRemoteSourceArchive> listed = mCurrentSourceArchive;
  // The span from distant past to distant future leaves no file out because of its date. The
  // answer may come on another thread, so it is carried to the main queue before any state is
  // read.
  mCurrentSourceArchive->ListSourceFiles(
      ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), [weak, listed](ZqListResult<ZqSourceFile> result) {
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, listed, result = std::move(result)] {
          const auto self = weak.lock();
          // The listing of an archive given up meanwhile (another server chosen) shows nothing.
          if (!self || self->mCurrentSourceArchive != listed.lock()) {
            return;
          }
          if (result.success) {
            self->updateUiWithAvailableSources(result.values);
          } else {
            self->showError("Error", "Error: " + result.error + ".");
          }
        });
      });
}

// Replaces the list but keeps the model objects of files that are still there. With A and B shown
// and B and C listed, B keeps its object, C gets a new one and A drops out.
void ZQLSourceBrowserViewController::updateUiWithAvailableSources(const std::vector<ZqSourceFile>& sources) {
  Models shown;
  {
    std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
    // A working copy of the old models. Each match is erased from it, so two equal entries in one
    // listing cannot both take the same old model.
    Models unwanted = mFiles;
    for (const ZqSourceFile& source : sources) {
      auto model = std::make_shared<ZQLSingleSourceModel>(source, mCurrentSourceArchive);
      const auto kept =
          std::find_if(unwanted.begin(), unwanted.end(),
                       [&model](const std::shared_ptr<ZQLFileModel>& old) { return old->isEqual(*model); });
      if (kept != unwanted.end()) {
        shown.push_back(*kept);
        unwanted.erase(kept);
        continue;
      }
      const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
      // Only new models load a thumbnail, since a kept one has already been asked to. Loading may
      // end after this method, hence the weak pointer; a failure shows no message.
      model->loadThumbnail(
          [weak] {
            if (const auto self = weak.lock()) self->mFilesChanged();
          },
          [](const std::string&) {});
      shown.push_back(std::move(model));
    }
    std::sort(shown.begin(), shown.end(), ArrangedBefore);
    mFiles = shown;
    Models selection;
    // The comparison is by pointer, which works because unchanged files kept their model above. A
    // selected file that is gone from the listing leaves the selection.
    for (const auto& selected : mSelection) {
      if (std::find(mFiles.begin(), mFiles.end(), selected) != mFiles.end()) selection.push_back(selected);
    }
    mSelection = std::move(selection);
  }
  // Called after the lock is released, so a handler that makes another thread read files() does
  // not hold that thread up.
  mFilesChanged();
}

// Takes the selection the user made in the view. The displays are called with the lock held; as
// the mutex is recursive, a display that calls back into this class on the same thread does not
// block itself.
void ZQLSourceBrowserViewController::selectionChanged(Models selection) {
  std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
  mSelection = std::move(selection);
  if (mSelection.empty()) {
    if (mPreviewDisplay) mPreviewDisplay({}, false);
    return;
  }
  // A new selection permits the single click action again, undoing what an earlier double click or
  // reselection had set.
  mCancelSingleClickInFileBrowser = false;
  if (mIsRecording) {
    mSelection.clear();
    // Empties the view's selection as well, so that it does not go on marking an item the
    // controller has refused.
    if (mSelectionDisplay) mSelectionDisplay({});
    showError("Recording in progress", "File selection is not possible when recording");
    return;
  }
  const auto self = shared_from_this();
  // Waiting 350 ms leaves time for a second click, which sets the cancel flag. The selection is
  // read when the task runs: if A is selected at 0 ms and B at 200 ms, the task due at 350 ms
  // already finds B.
  delayed(350, [self] {
    if (self->mCancelSingleClickInFileBrowser) {
      return;
    }
    Models selected;
    {
      std::lock_guard<std::recursive_mutex> lock(self->mFilesMutex);
      selected = self->mSelection;
    }
    // Empty if the selection was cleared during the wait, for instance by an opening that began
    // meanwhile.
    if (selected.empty()) {
      return;
    }
    if (self->mPreviewDisplay) {
      self->mPreviewDisplay(selected, false);
    } else {
      // Without a preview a single click opens the first selected item.
      self->openFile(selected.front()->path());
    }
  });
}

ZQLSourceBrowserViewController::Models ZQLSourceBrowserViewController::selectedFiles() const {
  std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
  return mSelection;
}

void ZQLSourceBrowserViewController::clearSelection() {
  std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
  mSelection.clear();
  if (mSelectionDisplay) mSelectionDisplay({});
  if (mPreviewDisplay) mPreviewDisplay({}, false);
}

// Acts on exactly one selected item of a kind that can be opened; anything else leaves the pending
// single click in force.
void ZQLSourceBrowserViewController::fileSelectionViewDoubleClick() {
  std::shared_ptr<ZQLFileModel> item;
  {
    std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
    if (mSelection.size() != 1) {
      return;
    }
    item = mSelection.front();
    if (!(item->isLocal() || item->isRelayable()) ||
        !(item->isZqlRecording() || item->isExternalAudioOrVideo() || item->type() == 7)) {
      return;
    }
    // Stops the waiting single click task, which would otherwise act on the same item a second
    // time. openItem is called after the lock is released, as opening can take longer and calls
    // several displays.
    mCancelSingleClickInFileBrowser = true;
  }
  openItem(item);
}

// Chooses the way to open by kind: a recording goes to openFile, type 7 plays as a time range over
// its submodels, and type 5 goes to the external opener if one is set. Null and items that are not
// local are ignored.
void ZQLSourceBrowserViewController::openItem(const std::shared_ptr<ZQLFileModel>& item) {
  if (!item || !item->isLocal()) {
    return;
  }
  if (item->isZqlRecording()) {
    try {
      openFile(item->path());
    } catch (const std::exception& error) {
      showError("Failed to open file", error.what());
      // The listing is refreshed after a failure, since the file may have changed or gone since it
      // was listed.
      doFileListUpdate();
    }
  } else if (item->type() == 7) {
    openRangeFrom(item->startTime(), item->endTime(), item);
  } else if (item->type() == 5 && mExternalOpener) {
    mExternalOpener(item->path());
  }
}

// Plays a group of recordings as one time range. The attributes of every part are loaded first,
// and the last answer starts PlayRange, whose result comes back to openRangeReply. Without a
// group, the first selected item is used.
void ZQLSourceBrowserViewController::openRangeFrom(ZqTimestamp start, ZqTimestamp end,
                                                   std::shared_ptr<ZQLFileModel> group) {
  {
    std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
    // Has to be read before clearSelection empties the selection. hideDetailsView uses it later to
    // select the item again.
    mFileModelOpened = mSelection.empty() ? nullptr : mSelection.front();
    if (!group) group = mFileModelOpened.lock();
  }
  clearSelection();
  if (mIsRecording) {
    showError("Recording in progress", "File selection is not possible when recording");
    return;
  }
  const auto file = mSession ? mSession->GetSessionResource<FileSessionResource>() : nullptr;
  if (mOpenFileInProgress || !group || !file) {
    return;
  }
  mOpenFileInProgress = true;
  deselectForOpening();
  showFileDetailsView();
  showIndicator("Opening");
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  // Shared by all closures of this attempt, so whichever one ends it can assign an empty
  // connection and stop the progress reports.
  auto progress = std::make_shared<ZqScopedConnection>(
      ZqScopedConnection::Create(file->GetFileOpenProgressSignal().connect([weak](double fraction) {
        if (const auto browser = weak.lock()) browser->setProgress(fraction);
      })));
  // The array recording plays as the main source; without one, the last recording does.
  std::vector<std::shared_ptr<ZQLSingleSourceModel>> sources;
  for (const auto& submodel : group->submodels()) {
    if (auto single = std::dynamic_pointer_cast<ZQLSingleSourceModel>(submodel)) sources.push_back(std::move(single));
  }
  std::string identifier;
  for (const auto& source : sources) {
    if (source->isZqlRecording() && source->type() == 1) {
      identifier = source->uniqueIdentifier();
      break;
    }
  }
  // With two parts of which neither is a type 1 recording, the identifier of the second is used.
  if (identifier.empty() && !sources.empty()) identifier = sources.back()->uniqueIdentifier();
  if (sources.empty()) {
    // Nothing to play: the attempt ends as a failed start does.
    openRangeReply(file, "failed", start, identifier);
    *progress = ZqScopedConnection();
    return;
  }
  // Both fields are read and changed on the main queue once loading has begun, so they need no
  // lock, although the parts may answer on different threads.
  struct Pending {
    size_t remaining = 0;
    bool failed = false;
  };
  const auto pending = std::make_shared<Pending>();
  pending->remaining = sources.size();
  const auto self = shared_from_this();
  const auto fail = [self, progress, pending](const std::string& path, const std::string& error) {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, path, error, progress, pending] {
      // Only the first failure is shown. If two of three parts fail, the second finds failed
      // already set and returns, and a part that succeeds later is stopped by the same flag.
      if (std::exchange(pending->failed, true)) {
        return;
      }
      self->showError("Error", "Failed to load attributes for " + path + ": " + error);
      self->mOpenFileInProgress = false;
      *progress = ZqScopedConnection();
      self->hideIndicator();
    });
  };
  // A part whose archive has gone drops both closures without calling either: the last copy of
  // its answer, going unanswered, fails the attempt.
  struct Answer {
    // Atomic because an answer may be given on one thread while the last copy is released on
    // another. Both answering closures set it first, so the destructor acts only when neither was
    // called.
    std::atomic<bool> given{false};
    std::function<void()> dropped;
    ~Answer() {
      if (!given && dropped) dropped();
    }
  };
  for (const auto& source : sources) {
    const std::string path = source->path();
    auto answer = std::make_shared<Answer>();
    answer->dropped = [fail, path] {
      // Posted rather than called directly, because a part that drops its closures at once runs
      // this destructor at the end of its loop pass, before the following parts have been asked.
      ZQLCocoaDispatch::dispatchAsync([fail, path] { fail(path, "its archive is no longer available"); });
    };
    source->loadSourceAttributes(
        [self, file, start, end, identifier, progress, pending, answer] {
          answer->given = true;
          ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, file, start, end, identifier, progress, pending] {
            // With three parts the count goes 2, 1, 0, and only the third answer goes on to play.
            // After a failure the first condition ends the test and the count no longer matters.
            if (pending->failed || --pending->remaining > 0) {
              return;
            }
            self->PlayRange(file, start, end, identifier, progress);
          });
        },
        [fail, path, answer](const std::string& error) {
          answer->given = true;
          fail(path, error);
        });
  }
}

// Sends the command on a pool thread, so the main thread stays free to draw progress. An exception
// leaves the status at "failed", so openRangeReply is still called; without it mOpenFileInProgress
// would stay set and block later openings.
void ZQLSourceBrowserViewController::PlayRange(const std::shared_ptr<FileSessionResource>& file, ZqTimestamp start,
                                               ZqTimestamp end, std::string identifier,
                                               std::shared_ptr<ZqScopedConnection> progress) {
  const auto self = shared_from_this();
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [self, file, start, end, identifier, progress] {
            std::string status = "failed";
            try {
              const ZqKeyValueList reply =
                  file->HandleCommand("PlayTimeRange", ZqKeyValueList{{"startRange", start}, {"endRange", end}});
              // A reply that carries no status is treated as a failure.
              status = reply.GetDefault("status", ZqValue(std::string("failed"))).ConvertToString();
            } catch (const std::exception& error) {
              ZqPrintError("Failed to play the time range: %s", error.what());
            }
            ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, file, status, start, identifier, progress] {
              self->openRangeReply(file, status, start, identifier);
              *progress = ZqScopedConnection();
            });
          },
          "ZQLSourceBrowserViewController open range");
}

// Ends the attempt on the main queue. The flag and the indicator are cleared first, whatever the
// status; statuses other than "opening" and "failed" do nothing more.
void ZQLSourceBrowserViewController::openRangeReply(const std::shared_ptr<FileSessionResource>& file,
                                                    const std::string& status, ZqTimestamp start,
                                                    const std::string& identifier) {
  mOpenFileInProgress = false;
  hideIndicator();
  // The details view was hidden while the range was opening, which abandons the attempt, so
  // neither playback nor an error follows.
  if (!mDetailsShown) {
    return;
  }
  if (status == "opening") {
    try {
      // The position is set before the file is selected, so the start of the range is already in
      // place when the file becomes the source.
      file->HandleCommand("SetFilePosition", ZqKeyValueList{{"newCurrent", start}});
      selectResource(FileSessionResource::kResourceKey, identifier);
    } catch (const std::exception& error) {
      ZqPrintError("ZQLSourceBrowserViewController -openRangeFrom: %s", error.what());
      showError("Error", "Failed to start playback");
      hideDetailsView();
    }
  } else if (status == "failed") {
    showError("Error", "Failed to start playback");
    hideDetailsView();
  }
}

// Looks at the file name only, and with regard to case: "x.zip" is an update file, "x.ZIP" is not.
// Of the .tgz files, only those with the full ending in the list count.
bool ZQLSourceBrowserViewController::isUpdateFile(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  for (const char* ending : {".zqupdate", ".zqupdatez", ".zip", "echoloom-update.tgz"}) {
    if (EndsWith(name, ending)) {
      return true;
    }
  }
  return false;
}

void ZQLSourceBrowserViewController::handleUpdate(const std::string&) { ZqPrintError("Update is not handled now"); }

// Asks for a source to be selected, through mResourceSelection if it is set and otherwise through
// the signal path. The command may throw, which the two reply methods catch to undo their opening.
void ZQLSourceBrowserViewController::selectResource(const std::string& resource, const std::string& identifier) {
  if (mResourceSelection) {
    mResourceSelection(resource, identifier);
    return;
  }
  const auto signalPath = mSession ? mSession->GetSessionResource<SignalPathSessionResource>() : nullptr;
  if (!signalPath) {
    return;
  }
  // An empty identifier is left out of the command instead of being sent as an empty value.
  signalPath->HandleCommand("SetResource",
                            identifier.empty()
                                ? ZqKeyValueList{{"resource", resource}}
                                : ZqKeyValueList{{"resource", resource}, {"streamGroupSourceIdentifier", identifier}});
}

// Saving must come first, because it reads the path and the server that forgetting clears.
void ZQLSourceBrowserViewController::LeaveOpenedRecording() {
  updateFileSessionStateCache();
  ForgetOpenedRecording();
}

// Clears the path without saving anything. The change is announced only if a recording was open,
// and after the path is cleared, so a handler that asks finds none.
void ZQLSourceBrowserViewController::ForgetOpenedRecording() {
  mOpenedServer.clear();
  if (!mOpenedPath.empty()) {
    mOpenedPath.clear();
    mOpenedFileChanged("");
  }
}

void ZQLSourceBrowserViewController::deselectForOpening() {
  // A recording opened over the one playing leaves that one as closing it would: its view is kept.
  LeaveOpenedRecording();
  const auto signalPath = mResourceSelection ? nullptr : ResourceOf<SignalPathSessionResource>(mSession);
  // Nothing is selected already, so a second command would change nothing. With mResourceSelection
  // set the present choice is not known here, and the request is made in any case.
  if (signalPath && signalPath->GetSelectedResourceKey() == SignalPathSessionResource::kSourceNone) {
    return;
  }
  selectResource(SignalPathSessionResource::kSourceNone, "");
}

void ZQLSourceBrowserViewController::showIndicator(const std::string& text) {
  mIndicatorShown = true;
  if (mIndicatorDisplay.show) mIndicatorDisplay.show(text);
}

// The exchange makes a repeated call do nothing, so each end of an opening can call this without
// checking.
void ZQLSourceBrowserViewController::hideIndicator() {
  if (std::exchange(mIndicatorShown, false) && mIndicatorDisplay.hide) mIndicatorDisplay.hide();
}

// May be called from any thread. The flag is tested on the main queue, so a fraction that arrives
// after the indicator was hidden is dropped.
void ZQLSourceBrowserViewController::setProgress(double fraction) {
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, fraction] {
    const auto self = weak.lock();
    if (self && self->mIndicatorShown && self->mIndicatorDisplay.progress) self->mIndicatorDisplay.progress(fraction);
  });
}

void ZQLSourceBrowserViewController::showFileDetailsView() {
  // openFileReply and openRangeReply test this flag: once the view is hidden during an opening,
  // they drop the result.
  mDetailsShown = true;
  // The file's details take the live details' place: the recording entry has nothing to record.
  if (mLiveConnected) LiveConnected(false);
  if (mPreviewDisplay) mPreviewDisplay({}, false);
  if (mDetailsDisplay.showFile) mDetailsDisplay.showFile();
}

void ZQLSourceBrowserViewController::showLiveDetailsView() {
  mDetailsShown = true;
  if (mSession && mDetailsDisplay.showLive) mDetailsDisplay.showLive(mSession, mEngine);
  LiveConnected(true);
}

// Can be called when nothing is shown: the exchange then skips the displays. If an item was opened
// from the list, it is selected there again shortly afterwards.
void ZQLSourceBrowserViewController::hideDetailsView() {
  if (mLiveConnected) LiveConnected(false);
  const bool shown = std::exchange(mDetailsShown, false);
  if (shown && mDetailsDisplay.hide) mDetailsDisplay.hide();
  if (shown && mPreviewDisplay) mPreviewDisplay({}, false);
  if (const auto opened = mFileModelOpened.lock()) {
    // Reset so that the item is reselected once, not at each later call. The task holds the model
    // weakly, so an entry that has left the list meanwhile is not selected again.
    mFileModelOpened.reset();
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
    const std::weak_ptr<ZQLFileModel> model = opened;
    delayed(200, [weak, model] {
      const auto self = weak.lock();
      const auto item = model.lock();
      if (!self || !item || !self->mSelectionDisplay) {
        return;
      }
      std::lock_guard<std::recursive_mutex> lock(self->mFilesMutex);
      self->mSelection = {item};
      // Calls off a single click task that is still waiting, which would otherwise find the
      // restored selection and open the item again.
      self->mCancelSingleClickInFileBrowser = true;
      self->mSelectionDisplay(self->mSelection);
    });
  }
}

// Opens one recording for playback. Everything that can refuse the file is checked first; only
// then is the present source given up, the file opened on a pool thread and the result passed to
// openFileReply.
void ZQLSourceBrowserViewController::openFile(const std::string& path) {
  if (isUpdateFile(path)) {
    handleUpdate(path);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
    mFileModelOpened = mSelection.empty() ? nullptr : mSelection.front();
  }
  clearSelection();
  if (mIsRecording) {
    showError("Recording in progress", "File selection is not possible when recording");
    return;
  }
  if (mOpenFileInProgress || path.empty()) {
    return;
  }
  FileVersion version = FileVersion::Unknown;
  try {
    // Reading the version comes before deselectForOpening, so a broken file shows its error while
    // the recording playing goes on.
    version = ZqlFileUtils::FindStorageVersion(path);
  } catch (const std::exception&) {
    // Named, since the file may have come from outside the window (an argument, a second start).
    showError("File is broken or no zql file", "This file is not possible to recover.\n\n" + path);
    return;
  }
  // This format is not opened at all; the user is offered a recovery instead.
  if (version == FileVersion::Storage_Version_3_2) {
    offerRecoverySheet(RecoveryOffer::OldFormat, path);
    return;
  }
  const auto file = mSession ? mSession->GetSessionResource<FileSessionResource>() : nullptr;
  if (!file) {
    showError("File could not be opened", "The file might be damaged");
    return;
  }
  // The file playback asks through these while it reads the recording, on its own thread.
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  // The path is captured so that PlaybackFailed can tell an error of this recording from one that
  // arrives after another was opened. Posting the call lets the playback thread go on without
  // waiting for the main queue.
  file->SetFilePlaybackErrorHandler([weak, path](const std::string& error) {
    ZqPrintError("Playback of %s failed: %s", path.c_str(), error.c_str());
    ZQLCocoaDispatch::dispatchAsync([weak, path, error] {
      if (const auto browser = weak.lock()) browser->PlaybackFailed(path, error);
    });
  });
  // Runs on the reading thread and blocks it until the user answers. No answer, or a controller
  // that has gone, becomes a cancellation; an empty text is still passed on as a password.
  file->SetDecryptionPasswordCallback(
      [weak](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        const auto browser = weak.lock();
        const std::optional<std::string> answer = browser ? browser->AskPassword() : std::nullopt;
        if (!answer) return MultiplexedInputStreams::PasswordCallbackCancellation{};
        return *answer;
      });
  // Set after both handlers are in place and before the old source is deselected. The handlers are
  // needed by the time OpenFile runs, and the flag keeps sourceChanged from hiding the details
  // view.
  mOpenFileInProgress = true;
  deselectForOpening();
  showFileDetailsView();
  showIndicator("Opening file:");
  auto progress = std::make_shared<ZqScopedConnection>(
      ZqScopedConnection::Create(file->GetFileOpenProgressSignal().connect([weak](double fraction) {
        if (const auto browser = weak.lock()) browser->setProgress(fraction);
      })));
  const auto self = shared_from_this();
  // OpenFile must not run on the main thread: it can ask for a password, and AskPassword waits for
  // a task on the main queue, which could then never run.
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [self, file, path, version, progress] {
            std::string status = "failed";
            try {
              const ZqKeyValueList reply = file->HandleCommand("OpenFile", ZqKeyValueList{{"filename", path}});
              status = reply.GetDefault("status", ZqValue(std::string("failed"))).ConvertToString();
            } catch (const std::exception& error) {
              ZqPrintError("Failed to open %s: %s", path.c_str(), error.what());
            }
            ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, file, path, status, version, progress] {
              self->openFileReply(file, path, status, version);
              *progress = ZqScopedConnection();
            });
          },
          "ZQLSourceBrowserViewController open file");
}

// Must be called from a thread other than the main one, as it blocks until the main queue has run
// the prompt. Returns nothing if the user gave no password or no prompt is set.
std::optional<std::string> ZQLSourceBrowserViewController::AskPassword() {
  // The reader's thread waits here while the main thread asks the user.
  struct Exchange {
    ZqWaitCondition condition;
    std::optional<std::string> password;
    // Kept apart from the password because an empty optional is a valid answer, so the password
    // alone could not show whether the user has finished.
    bool answered = false;
  };
  const auto exchange = std::make_shared<Exchange>();
  const auto self = shared_from_this();
  ZQLCocoaDispatch::dispatchAsync([self, exchange] {
    std::optional<std::string> answer;
    if (self->mPasswordPrompt) answer = self->mPasswordPrompt();
    ZqPrintMessage("%s", "ZQLSourceBrowserViewController password sheet ended");
    // Locked only after the prompt has closed, so the mutex is not held while the user types.
    std::unique_lock<std::mutex> lock(exchange->condition.GetMutex());
    exchange->password = std::move(answer);
    exchange->answered = true;
    exchange->condition.BroadcastAndDisableWaiting(lock);
  });
  // The flag is tested under the lock before waiting. An answer given before this point is
  // therefore not missed, and a wakeup without an answer goes back to waiting.
  std::unique_lock<std::mutex> lock(exchange->condition.GetMutex());
  while (!exchange->answered) exchange->condition.Wait(lock);
  return exchange->password;
}

// Ends an opening on the main queue. Cancelled and wrong password are dealt with by name; any
// other result counts as opened only if it yields a source identifier.
void ZQLSourceBrowserViewController::openFileReply(const std::shared_ptr<FileSessionResource>& file,
                                                   const std::string& path, const std::string& status,
                                                   FileVersion version) {
  mOpenFileInProgress = false;
  hideIndicator();
  // The user left the details view during the opening, so the result is not shown and no source is
  // selected.
  if (!mDetailsShown) {
    return;
  }
  if (status == "cancelled") {
    hideDetailsView();
    return;
  }
  if (status == "wrong password") {
    showError("Wrong password", "The file is encrypted and the password is incorrect");
    hideDetailsView();
    return;
  }
  // The signal path plays the file by its first source's identifier.
  std::string identifier;
  if (const auto synchronizer = status == "opening file" ? file->GetStreamDataSynchronizer() : nullptr) {
    const auto synced = synchronizer->GetSyncedSources();
    if (!synced.empty() && synced.front().source) identifier = synced.front().source->GetUniqueIdentifier();
  }
  // Reached both by a failed command and by a file that opened but holds no usable source. Only
  // the second has something to close.
  if (identifier.empty()) {
    if (status == "opening file") file->CloseSource();
    mFilePathToRecover = path;
    // For the 4.0 versions a recovery is offered; for the others there is only the message.
    if (version == FileVersion::Storage_Version_4_0 || version == FileVersion::Storage_Version_4_0_Sliced) {
      offerRecoverySheet(RecoveryOffer::CorruptFile, path);
    } else {
      showError("File could not be opened", "The file might be damaged");
    }
    hideDetailsView();
    return;
  }
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
    host->setMainWindowTitle(ZqFileSystemUtils::GetFileNameFromPath(path));
  }
  // Reading starts before the file is selected as the source.
  file->HandleCommand("StartReading", ZqKeyValueList());
  // The file details read the name as the file becomes the selected source.
  mOpenedPath = path;
  try {
    selectResource(FileSessionResource::kResourceKey, identifier);
  } catch (const std::exception& error) {
    ZqPrintError("ZQLSourceBrowserViewController -openFile: %s", error.what());
    // Cleared directly and not through ForgetOpenedRecording: the path has not been announced yet,
    // so there is no change to take back.
    mOpenedPath.clear();
    showError("File could not be opened", error.what());
    hideDetailsView();
    return;
  }
  ZqPrintMessage("Playing %s", ZqFileSystemUtils::GetFileNameFromPath(path).c_str());
  mOpenedFileChanged(path);
  // A damaged recording plays what can be played; the user is told what is missing and why.
  const auto synchronizer = file->GetStreamDataSynchronizer();
  const auto synced = synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  // The cast gives null for a source that is not a playback group, and the list of streams left
  // out is then empty, so no message appears.
  const auto played = synced.empty() ? nullptr : std::dynamic_pointer_cast<PlaybackStreamGroup>(synced.front().source);
  if (const std::vector<std::string> leftOut = played ? played->GetLeftOutStreams() : std::vector<std::string>();
      !leftOut.empty()) {
    std::string text = "The recording plays without them.\n";
    for (const std::string& stream : leftOut) text += "\n" + stream;
    showError("Some streams of this recording cannot be played", text + "\n\n" + path);
  }
  // Comes last, because restoring sends a position to the file, which has to be open and selected
  // by then.
  queryRestoreFileSessionState(path);
}

// An error of a recording no longer open is ignored. The caller must pass its own copy of the
// path: selectNoSource clears mOpenedPath, and a reference to that member would be empty when the
// recovery is offered.
void ZQLSourceBrowserViewController::PlaybackFailed(const std::string& path, const std::string& error) {
  if (path != mOpenedPath) {
    return;
  }
  selectNoSource();
  offerRecoverySheet(RecoveryOffer::PlaybackError, path, error);
}

// Turns the inspector's issue type into a plain number for the display. Only 0, 1 and 2 are
// accepted; another value throws out of the running analysis. An empty issue callback is allowed
// and receives nothing.
std::function<void(ZqTimestamp, ZqlStreamInspector::IssueType, std::string)>
ZQLSourceBrowserViewController::issueAdapter(ReportIssue issue) {
  return [issue](ZqTimestamp at, ZqlStreamInspector::IssueType type, std::string text) {
    const int number = static_cast<int>(type);
    if (number < 0 || number > 2) {
      throw ZqException(ZqErrorKind::InvalidInput, "Unknown issue type");
    }
    if (issue) issue(at, number, text);
  };
}

// Prepares a report but does not run it: the display receives a function and decides when to call
// it. Conditions that are not met are thrown as exceptions for the caller to show.
void ZQLSourceBrowserViewController::openFileReport() {
  // The report reads the recording's file, which lies on the server.
  if (!mOpenedServer.empty()) {
    throw ZqException(ZqErrorKind::Unsupported, "The recording plays from the recording server '" + mOpenedServer +
                                                    "': download it to see its file report.");
  }
  const auto file = mSession ? mSession->GetSessionResource<FileSessionResource>() : nullptr;
  const auto synchronizer = file ? file->GetStreamDataSynchronizer() : nullptr;
  const auto synced = synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  if (synced.size() != 1) {
    throw ZqException(ZqErrorKind::InvalidInput, "Need exactly one source for this to work");
  }
  if (!std::dynamic_pointer_cast<PlaybackStreamGroup>(synced.front().source)) {
    throw ZqException(ZqErrorKind::InvalidInput, "Need to be a seekable source for file reporting to work");
  }
  // The path and password are copied into the function, so it does not use the controller and can
  // still run after the recording has been closed.
  const std::string path = mOpenedPath;
  const auto password = ZQLRecordingKey::KeyOf(std::dynamic_pointer_cast<PlaybackStreamGroup>(synced.front().source));
  InspectFunction inspect = [path, password](ReportIssue issue, ReportDone done, ReportProgress progress) {
    const auto input = ZqlFileUtils::GetCorrectInputStreamForFile(path, password, nullptr);
    ZqFileInspector inspector(input);
    // The callbacks given by the display may each be empty, so they are tested at every call.
    inspector.PerformAnalysis(
        issueAdapter(std::move(issue)),
        [done](bool stopped, std::string summary) {
          if (done) done(stopped, summary);
        },
        [progress](double fraction) {
          if (progress) progress(fraction);
        });
  };
  if (mFileReportDisplay) {
    mFileReportDisplay(path, std::move(inspect));
  }
}

// The camera state is null when no source for it is set; restoreFileSessionState checks for that
// before applying it.
ZqFileSession ZQLSourceBrowserViewController::currentFileSession() const {
  return ZqFileSession{mSession, mCameraStateSource ? mCameraStateSource() : nullptr};
}

// Saves the view of the opened recording. It does nothing without a file resource, a state manager
// or an opened path, so it can be called whenever a recording might be open.
void ZQLSourceBrowserViewController::updateFileSessionStateCache() {
  const auto file = ResourceOf<FileSessionResource>(mSession);
  const auto signalPath = ResourceOf<SignalPathSessionResource>(mSession);
  // The cache keeps this computer's recordings, under their paths here: a server's recording
  // would stand under a path of this computer's, or be dropped as none of its files.
  if (!file || !mFileSessionStateManager || mOpenedPath.empty() || !mOpenedServer.empty()) {
    return;
  }
  // Only while the session shows the recording: otherwise its state is another source's.
  if (!mResourceSelection && signalPath && signalPath->GetSelectedResourceKey() != FileSessionResource::kResourceKey) {
    return;
  }
  // A failed save is only logged, since the recording is being left and the steps after this one
  // still have to run.
  try {
    mFileSessionStateManager->Save(ZqFileSessionState(mOpenedPath, currentFileSession()));
  } catch (const std::exception& error) {
    ZqPrintWarning("The state of %s was not saved: %s", mOpenedPath.c_str(), error.what());
  }
}

// Asks only if a state is stored for this path. The state loaded for the test is not kept; it is
// loaded again once the user agrees, which may be much later.
void ZQLSourceBrowserViewController::queryRestoreFileSessionState(const std::string& path) {
  if (!mFileSessionStateManager || !mRestoreQuery || !mFileSessionStateManager->Load(path)) {
    return;
  }
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  mRestoreQuery("Restore", "Load playback, beam and equalizer states from the last time this recording was open?",
                [weak, path] {
                  if (const auto self = weak.lock()) self->restoreFileSessionState(path);
                });
}

// Applies a stored state in parts: Restore works on the session and fills in the playback values,
// and the camera, position and loop are then passed on from here.
void ZQLSourceBrowserViewController::restoreFileSessionState(const std::string& path) {
  const std::optional<ZqFileSessionState> state =
      mFileSessionStateManager ? mFileSessionStateManager->Load(path) : std::nullopt;
  if (!state) {
    return;
  }
  ZqFileSession session = currentFileSession();
  ZqPlaybackState playback;
  try {
    // An exception is logged and does not end the method.
    state->Restore(session, playback);
  } catch (const std::exception& error) {
    ZqPrintWarning("Tried to restore session state, but it failed with error: %s", error.what());
  }
  if (session.cameraState && mCameraStateApply) mCameraStateApply(session.cameraState);
  const auto file = mSession ? mSession->GetSessionResource<FileSessionResource>() : nullptr;
  if (file) {
    try {
      // Caught separately from the restore above, so that a refused position does not prevent the
      // loop from being set.
      file->HandleCommand("SetFilePosition", ZqKeyValueList{{"newCurrent", ZqValue(playback.currentPosition)}});
    } catch (const std::exception& error) {
      ZqPrintWarning("Tried to restore session state, but it failed with error: %s", error.what());
    }
  }
  // The loop is set only if the saved state was looping, and after the position has been sent.
  if (playback.looping && mLoopSelection) mLoopSelection(playback.loopStart, playback.loopEnd);
}
