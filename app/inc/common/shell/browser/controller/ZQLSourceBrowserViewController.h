#pragma once

#include <shell/glue/ZQLSubController.h>
#include <shell/panels/ZQLSourcesPreviewViewControllerDelegate.h>

#include <zqf/network/socket/ZqURL.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <core/recording/inspection/ZqlStreamInspector.h>
#include <core/session/ZqFileSessionState.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class FileVersion : int32_t;
class RecordingArchive;
class FileSessionResource;
class StorageLocationManagerInterface;
class StreamGroupSource;
class ZQLFileModel;
class ZqFileSessionStateManager;
class ZqVideoLayoutState;
class ZqRemoteSourceArchive;
class ZqServer;
class ZqServerConnection;
class ZqServerDiscovery;
struct ZqServerSubscribeConnection;
class ZqSourceFile;
struct RecordingSourceState;

// The browser of live arrays and recordings. Once its session is set up it follows the
// session's live arrays: while it listens and synchronised arrays exist, the connected-arrays
// area is shown and the live entry enabled. At start it connects, once, to the first live
// microphone array the moment one is among the live sources, as choosing the live entry does.
//
// It also keeps the recordings of the current archive (the local recording folder) as the list
// the file browser shows, sorted by path descending without regard to case; a relisting keeps
// the model objects of unchanged files. A non-empty selection is shown in the preview 350 ms
// later (opened, without a preview) unless a double click or a rename came first. Opening plays
// the recording through the session's file playback. Everything runs on the main thread unless
// said otherwise.
class ZQLSourceBrowserViewController : public ZQLSubController,
                                       public ZQLSourcesPreviewViewControllerDelegate,
                                       public std::enable_shared_from_this<ZQLSourceBrowserViewController> {
 public:
  using LiveSources = std::function<std::vector<std::shared_ptr<StreamGroupSource>>()>;
  using LiveSourceSelection = std::function<void(std::shared_ptr<StreamGroupSource>)>;

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void willClearSession() override;
  void clearSession() override;
  // The session and engine given last (none after clearSession).
  const std::shared_ptr<Session>& session() const { return mSession; }
  ZqEngine* zqEngine() const { return mEngine; }
  // Takes the session's resources, lists the storage module's archive, follows its indexing and
  // the live arrays, and asks whether interrupted downloads of the recording folder resume.
  void controllerSetupComplete() override;

  // ---- Live arrays
  // Selects the first live microphone array when there is one, after selecting no source;
  // nothing otherwise.
  void connectToLive();
  void showLive() { connectToLive(); }
  // Closes a playing recording (it stops first) and selects no source in the signal path.
  void selectNoSource();
  // Follows the session's live resource; once on, a second call does nothing.
  void startListeningForArrays();
  // Stops following it and hides the connected arrays.
  void stopListeningForArrays();
  // The live sources changed (any thread): the area and the live entry follow the live sources
  // as they are when the main thread handles the change (none when `cleared` or not listening),
  // and a selected live source that has gone is deselected.
  void arrayConnectionChanged(bool cleared = false);
  // Listens to the live sources, read again at each change (the signal may fire on any thread
  // and must outlive the listening), as startListeningForArrays does with the live resource's.
  void listenForLiveSources(LiveSources sources, ZqSignal<void()>& changed);
  // What selecting a live source does; by default the session's signal path selects the live
  // resource with it.
  void setLiveSourceSelection(LiveSourceSelection selection) { mLiveSourceSelection = std::move(selection); }
  bool liveEnabled() const { return mLiveEnabled; }
  // Whether the connected-arrays area is shown (204 high) and the live entry enabled.
  bool arrayBrowserShown() const { return mArrayBrowserShown; }
  // The arrays shown are those a recording server relays (a remote server is selected).
  bool arrayBrowserRelayed() const;
  bool liveMenuItemEnabled() const { return mLiveMenuItemEnabled; }
  // The names of the synchronised live sources shown in the area.
  std::vector<std::string> connectedArrays() const;
  // Shows the area with the live resource's synchronised sources (this computer's or those the
  // server relays); nothing without any. Both announce a change on the live-arrays signal.
  void showArrayBrowserView();
  void hideArrayBrowserView();
  // Fires on the main thread when the area, its arrays, the live entry, the recording entry or
  // the array diagnostics entry changed.
  ZqSignal<void()>& liveArraysChangedSignal() { return mLiveArraysChanged; }
  // The recording entry: enabled while the live details show, "Stop recording" while a source
  // starts recording or records, "Start recording" while none does, and "Stopping
  // recording..." (disabled) while one stops.
  struct RecordingMenuItem {
    std::string title = "Start recording";
    bool enabled = false;
  };
  const RecordingMenuItem& recordingMenuItem() const { return mRecordingMenuItem; }
  // The recording entry's action: the live details' record button.
  void toggleRecording();
  // The array diagnostics entry is enabled while the live source is the selected one.
  bool arrayDiagnosticsItemEnabled() const { return mArrayDiagnosticsItemEnabled; }
  // Opens the health check of the session's live arrays as a sheet; `ended` runs when it closes.
  using ArrayDiagnosticsDisplay =
      std::function<void(std::shared_ptr<Session> session, ZqEngine* engine, std::function<void()> ended)>;
  void setArrayDiagnosticsDisplay(ArrayDiagnosticsDisplay display) { mArrayDiagnosticsDisplay = std::move(display); }
  // Opens the health check; nothing while one is open.
  void runArrayDiagnostics();
  bool arrayDiagnosticsShown() const { return mArrayDiagnosticsShown; }

  // ---- Archive and indexing
  // The archive the file browser lists (null for none); any thread. The same archive again
  // changes nothing; callers list it afterwards.
  void setCurrentArchive(std::shared_ptr<ZqRemoteSourceArchive> archive);
  // The local archive's indexing progress from 0 to 1 while it indexes and is listed; none
  // while the header is shown.
  std::optional<double> filesRefreshProgress() const { return mFilesRefreshProgress; }
  // Fires on the main thread when the indexing progress changed.
  ZqSignal<void()>& filesRefreshProgressSignal() { return mFilesRefreshChanged; }
  // The indexing progress of the local archive (any thread).
  void indexProgressChanged(double progress);

  // ---- Interrupted downloads
  // Asks with the buttons; the reply gets the index of the one chosen, on the main thread.
  using QuestionDisplay = std::function<void(const std::string& title, const std::string& text,
                                             const std::vector<std::string>& buttons, std::function<void(int)> reply)>;
  void setQuestionDisplay(QuestionDisplay display) { mQuestionDisplay = std::move(display); }
  // The ".zqdownload" entries of the folder with and without resume state (a ".inprogress"
  // beside them): with one, asks whether they resume; without, removes them all.
  void checkInterruptedDownloads(const std::string& folder);
  // Asks "File download aborted in previous session"; "Abort" removes every interrupted
  // download of the folder with its state.
  void displayFileInProgressDialog();
  // The folder of the partition for downloads, or the recording folder; empty without one.
  std::string downloadFolder() const;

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
  // Makes the folder the browsed one and lists it: the storage's own archive for the storage's
  // recording folder, else an archive of that folder alone. With a recording folder change, a
  // folder the user chose becomes the storage's recording folder first, where new recordings go.
  // A folder that cannot be read (or whose index cannot be made) is said so ("The folder cannot
  // be read") and changes nothing: false. Main thread.
  bool browseFolder(const std::string& folder);
  // Makes the folder the one new recordings go to (the platform's storage keeps it across
  // restarts); set by the application.
  using RecordingFolderChange = std::function<void(const std::string& folder)>;
  void setRecordingFolderChange(RecordingFolderChange change) { mRecordingFolderChange = std::move(change); }
  ~ZQLSourceBrowserViewController() override;

  // ---- Opening a file through the open panel
  struct ContentType {
    std::string extension;  // without the dot
    std::string supertype;  // "package" (a folder taken as one file) or "data"
  };
  // "package" for "zqsimulation", "zqlint16", "zqbundle", "zqls", "zqld" and "vels", else "data".
  static std::string getSupertype(const std::string& extension);
  // One per recording extension of the product, in its order.
  std::vector<ContentType> getAllowedFileTypes() const;
  // The open panel's choice: closes the details and opens the file. While recording only the
  // recording error is shown.
  void openChosenFile(const std::string& path);
  // False (after the recording error) while a recording runs.
  bool mayOpenFileDialog();
  void setDelayedDispatch(DelayedDispatch dispatch) { mDelayedDispatch = std::move(dispatch); }
  void setErrorDisplay(ErrorDisplay display) { mErrorDisplay = std::move(display); }
  void setResourceSelection(ResourceSelection selection) { mResourceSelection = std::move(selection); }
  // Without a prompt an encrypted recording is not opened, as if the user had cancelled.
  void setPasswordPrompt(PasswordPrompt prompt) { mPasswordPrompt = std::move(prompt); }

  // ---- The file list
  Models files() const;
  // Fires on the main thread after the list changed.
  ZqSignal<void()>& filesChangedSignal() { return mFilesChanged; }
  // Lists the current archive; the answer reaches the list on the main thread unless another
  // archive is listed by then.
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
  // Shows the items in the preview pane, with whether split recordings can be downloaded.
  using PreviewDisplay = std::function<void(const Models& items, bool supportsSplittedFileDownload)>;
  void setPreviewDisplay(PreviewDisplay display) { mPreviewDisplay = std::move(display); }
  // Moves a file or folder to the Trash; false when it could not.
  using Trash = std::function<bool(const std::string& path)>;
  void setTrash(Trash trash) { mTrash = std::move(trash); }
  // Opens a video file in the platform's default application.
  void setExternalOpener(std::function<void(const std::string& path)> opener) { mExternalOpener = std::move(opener); }
  void clearSelection() override;
  // The recording manager reports a change of a source's recording state (any thread), with the
  // states of every source: while one of them records, no file opens and no relay link is
  // followed. Set up from the manager's answer when the session is set up.
  void recordingChanged(const RecordingSourceState& changed, const std::vector<RecordingSourceState>& all);
  bool isRecording() const { return mIsRecording; }
  // Keeps the pending single click from opening (a rename begins).
  void cancelSingleClick() { mCancelSingleClickInFileBrowser = true; }
  // Opens the single selected item at once.
  void fileSelectionViewDoubleClick();
  // Renames the single selected local file to the new name (which carries its extension);
  // false when the file keeps its name.
  bool fileSelectionViewDidChangeName(const std::string& newName);

  // ---- Opening
  void openItem(const std::shared_ptr<ZQLFileModel>& item) override;

  // ---- What the preview pane asks. Hashes come from the storage module for local items and
  // from the current server for its items.
  std::optional<std::string> getCachedSHA(const std::shared_ptr<ZQLFileModel>& item) override;
  std::pair<std::string, std::string> getCachedSHAFile(const std::shared_ptr<ZQLFileModel>& item) override;
  void calculateSHA(const std::shared_ptr<ZQLFileModel>& item, HashProgress progress) override;
  // Clears the selection, then deletes the items (a group through its parts) where they are
  // listed. In a server's tab that server deletes them (never to the Trash, whatever lies at the
  // same path here): once it has answered them all, its recordings are listed again, and those it
  // refused are said with its reasons. Otherwise the listed folder's archive deletes each one
  // (or takes it out of its index for the Trash), refusing a recording still being written, and
  // its ".metadata.txt" side file goes with it; what was not deleted is said with the reason,
  // and the folder is read again.
  void deleteItems(const Models& items, bool toTrash) override;
  // Only for this computer's listing: each file local and not on removable storage.
  bool mayMoveToTrash(const std::shared_ptr<ZQLFileModel>& item) override;
  // A server's refusal as the user reads it: without the code's own signature before or after
  // the reason, and without a leading "Refused: ".
  static std::string refusalReason(const std::string& refusal);
  // Downloads the current server's items (groups through their parts) into the download
  // partition: resumable where the server offers it, else over its websocket or over HTTP.
  void downloadItems(const Models& items) override;
  // Opens a local recording file: an update package is only logged.
  void openFile(const std::string& path);
  // Whether the file is a software update: its own name ends in ".zqupdate", ".zqupdatez",
  // ".zip" or "echoloom-update.tgz"; the folders it lies in do not count.
  static bool isUpdateFile(const std::string& path);
  // Plays every recording of the group (the first selected item when none is given) from start
  // to end as one source, once the attributes of its recordings are loaded.
  void openRangeFrom(ZqTimestamp start, ZqTimestamp end, std::shared_ptr<ZQLFileModel> group = nullptr);
  void handleUpdate(const std::string& path);
  bool openFileInProgress() const { return mOpenFileInProgress; }
  // The small progress indicator shown while a recording or a time range opens.
  struct IndicatorDisplay {
    std::function<void(const std::string& prefix)> show;  // also renames a shown one
    std::function<void()> hide;
    std::function<void(double fraction)> progress;
  };
  void setIndicatorDisplay(IndicatorDisplay display) { mIndicatorDisplay = std::move(display); }
  void showIndicator(const std::string& text);
  void hideIndicator();
  // Any thread; nothing without a shown indicator.
  void setProgress(double fraction);
  bool indicatorShown() const { return mIndicatorShown; }
  bool detailsViewIsShown() const { return mDetailsShown; }
  // Where the live and file details panes are shown, in place of the browser's lists.
  struct DetailsDisplay {
    // Binds the live details to the session and shows them.
    std::function<void(std::shared_ptr<Session>, ZqEngine*)> showLive;
    // Shows the file details (a file is being opened).
    std::function<void()> showFile;
    // Binds the file details to the session once the file is the selected source.
    std::function<void(std::shared_ptr<Session>, ZqEngine*)> setFileSession;
    // Stops the live recordings, forgets the file, and shows the lists again.
    std::function<void()> hide;
    // The session goes: both panes let go of it.
    std::function<void()> clearSession;
    // The live details' record button.
    std::function<void()> toggleRecording;
  };
  void setDetailsDisplay(DetailsDisplay display) { mDetailsDisplay = std::move(display); }
  void showFileDetailsView();
  void showLiveDetailsView();
  void hideDetailsView();
  // The signal path's selected source changed (main thread): the live source shows the live
  // details, a file hands the file details the session, none hides them unless a file opens.
  void sourceChanged(const ZqKeyValueList& description);
  // ---- The recovery sheet: copies the readable data of a damaged 4.0 recording into a copy,
  // next to it (the recording itself is never changed); a recording of the old format 3.2 is
  // said at once to be unreadable, with only a Close button.
  struct RecoverySheet {
    bool shown = false;
    std::string title;
    std::string message;
    bool progressShown = false;
    bool indeterminate = false;
    double progress = 0.0;  // 0 to 1
    std::string cancelTitle;
    std::string performTitle;  // empty: no perform button
    bool performEnabled = false;
    bool performIsDefault = true;  // else the cancel button is
  };
  enum class RecoveryOffer { OldFormat, CorruptFile, PlaybackError };
  const RecoverySheet& recoverySheet() const { return mRecoverySheet; }
  // Fires on the main thread whenever the sheet changed.
  ZqSignal<void()>& recoverySheetChangedSignal() { return mRecoverySheetChanged; }
  void offerRecoverySheet(RecoveryOffer offer, const std::string& path, const std::string& error = "");
  // Recovers; after success opens the copy.
  void fileRecoveryPerformClicked();
  // Stops the running work (the sheet closes when it has stopped), else closes the sheet.
  void fileRecoveryCancelClicked();
  bool isRecoveringData() const { return mIsRecoveringData; }
  // The copy being written or written last; empty when none.
  std::string recoveryPath() const { return mRecoveryPath; }
  // The path without its own ending, then the suffix ("_recovered"), then
  // "_<n>" from 2 on while that name is taken, then the extension.
  static std::string recoveryCopyPath(const std::string& path, const std::string& suffix, const std::string& extension);

  // ---- Time-range export of the open recording into new, unencrypted 4.0 recordings
  struct TimeRangeExport {
    ZqTimestamp totalStart;
    ZqTimestamp totalEnd;
    ZqTimestamp activeStart;
    ZqTimestamp activeEnd;
    bool encrypted = false;
  };
  // The whole time span of the open recording; the active range is the selection unless both of
  // its ends lie within 1 ms of the whole span's. Queues the open recording. None without one,
  // and none for a recording that plays from a server (which is said).
  std::optional<TimeRangeExport> exportTimeRange(ZqTimestamp selectionStart, ZqTimestamp selectionEnd);
  // Reports the overall fraction and "Exporting (<n> of <count>). <text>" on the main thread.
  using ExportProgress = std::function<void(double fraction, const std::string& text)>;
  // The written files, and the error that ended the export (empty when none); main thread.
  using ExportDone = std::function<void(std::vector<std::string> written, std::string error)>;
  // Exports the range of each queued recording, clamped to the open playback group, into the
  // folder under its standard recording name, one after the other on a pool thread; an entry
  // is skipped while no playback group is open. At its end, after a cancel or a failure too,
  // the prepared export of a server's range is done with: its completion runs (the file
  // resource lets go of the server), the server and the queue are let go.
  void exportTimeRangeTo(const std::string& folder, ZqTimestamp start, ZqTimestamp end, ExportProgress progress,
                         ExportDone done);
  // The running export stops at its next block.
  void cancelTimeRangeExport() { mShouldCancelTimeRangeExport = true; }
  static double exportFraction(size_t index, size_t count, double fraction);
  static std::string exportText(size_t index, size_t count, const std::string& text);

  // ---- The file report of the open recording
  using ReportIssue = std::function<void(ZqTimestamp at, int type, const std::string& text)>;
  using ReportDone = std::function<void(bool stopped, const std::string& summary)>;
  using ReportProgress = std::function<void(double fraction)>;
  // Opens the recording (with the key of the open playback) and analyses it on the calling
  // thread, reporting through the three closures.
  using InspectFunction = std::function<void(ReportIssue, ReportDone, ReportProgress)>;
  // Shows the report window for the path with the function that fills it.
  using FileReportDisplay = std::function<void(const std::string& path, InspectFunction inspect)>;
  void setFileReportDisplay(FileReportDisplay display) { mFileReportDisplay = std::move(display); }
  // Needs exactly one opened source, a playback group of this computer's recording; throws
  // ZqException otherwise ("Need exactly one source for this to work", "Need to be a seekable
  // source for file reporting to work", or that the recording plays from a server).
  void openFileReport();
  // The inspector's issue report as the window takes it; a type above 2 throws ZqException
  // "Unknown issue type".
  static std::function<void(ZqTimestamp, ZqlStreamInspector::IssueType, std::string)> issueAdapter(ReportIssue issue);

  // ---- How each recording was looked at when it was left, offered again when it opens
  // The main view's camera layout (none without a main view), and how a saved one is put back.
  using CameraStateSource = std::function<std::shared_ptr<ZqVideoLayoutState>()>;
  using CameraStateApply = std::function<void(std::shared_ptr<ZqVideoLayoutState>)>;
  void setCameraState(CameraStateSource source, CameraStateApply apply) {
    mCameraStateSource = std::move(source);
    mCameraStateApply = std::move(apply);
  }
  // Asks with the action's button; `restore` runs when it is pressed.
  using RestoreQuery =
      std::function<void(const std::string& action, const std::string& description, std::function<void()> restore)>;
  void setRestoreQuery(RestoreQuery query) { mRestoreQuery = std::move(query); }
  // Marks the restored loop on the timeline.
  using LoopSelection = std::function<void(ZqTimestamp start, ZqTimestamp end)>;
  void setLoopSelection(LoopSelection selection) { mLoopSelection = std::move(selection); }
  ZqFileSession currentFileSession() const;
  // Saves the state of this computer's recording while it plays; nothing otherwise.
  void updateFileSessionStateCache();
  // Offers to restore the saved state of the recording, when it has one.
  void queryRestoreFileSessionState(const std::string& path);
  // Puts the saved state of the recording back: session, camera layout, position and loop.
  void restoreFileSessionState(const std::string& path);
  // Made over the storage's archive and locations; null before.
  ZqFileSessionStateManager* fileSessionStateManager() const { return mFileSessionStateManager.get(); }

  // The path of the recording playing now; empty when none.
  std::string openedFile() const { return mOpenedPath; }
  // Fires on the main thread when a recording starts playing (its path) or stops (empty).
  ZqSignal<void(std::string)>& openedFileChangedSignal() { return mOpenedFileChanged; }

  // ---- Recording servers
  // The server the strip handed over: a network server's connection is browsed, any other kind
  // is only remembered.
  void serverSelected(std::shared_ptr<ZqServer> server);
  // The local server lists the recording folder and this computer's live arrays; a remote one
  // lists its recordings through the remote archive and its relayed arrays or sources, fetches
  // its configuration pages and watches its connection.
  void serverConnectionSelected(std::shared_ptr<ZqServerConnection> connection);
  const std::shared_ptr<ZqServer>& currentServer() const { return mCurrentServer; }
  const std::shared_ptr<ZqServerConnection>& currentServerConnection() const { return mCurrentServerConnection; }
  // What the browser's server header shows: the server's name, whether the manage-server control
  // is shown (once its page list has arrived) and whether the local folder's controls are.
  struct ServerHeader {
    std::string serverName;
    bool manageServerShown = false;
    bool localServer = true;
  };
  const ServerHeader& serverHeader() const { return mServerHeader; }
  ZqSignal<void()>& serverHeaderChangedSignal() { return mServerHeaderChanged; }
  // The archive of a remote server's recordings (null when the program has none).
  using RemoteArchiveFactory =
      std::function<std::shared_ptr<ZqRemoteSourceArchive>(std::shared_ptr<ZqServerConnection>)>;
  void setRemoteArchiveFactory(RemoteArchiveFactory factory) { mRemoteArchiveFactory = std::move(factory); }
  // Replies and updates of the current server (on its threads).
  void loadRemoteArraysCallback(const ZqKeyValueList& reply);
  void loadRemoteSourcesCallback(const ZqKeyValueList& reply);
  void remoteArraysUpdated(const ZqKeyValueList& update);
  void remoteSourcesUpdated(const ZqKeyValueList& update);
  void pageCategoriesReceived(const ZqKeyValueList& reply, const std::string& commonName);
  // The connection of the named server failed or ended (any thread): the loss of the current
  // server is said once, until it has answered again; a server entered by address that the user
  // removed is not lost.
  void websocketDown(const std::string& name);
  bool runningServerLostModalAlert() const { return mRunningServerLostModalAlert; }
  // The configuration pages the current server listed, and its web interface's address.
  const ZqValueList& currentServerPageCategories() const { return mCurrentServerPageCategories; }
  const std::string& openInBrowserUrl() const { return mOpenInBrowserUrl; }
  // Opens the configuration window of the current network server: the page window when it
  // listed pages, else the legacy window. `ended` runs when it closes; the list is read again.
  using ServerConfigDisplay =
      std::function<void(bool legacy, std::shared_ptr<ZqServerConnection> connection, ZqValueList pages,
                         std::string openInBrowserUrl, std::function<void()> ended)>;
  void setServerConfigDisplay(ServerConfigDisplay display) { mServerConfigDisplay = std::move(display); }
  void preferencesPressed();
  // Asks the current server for its recordings and exports.
  void updateFolderWhenReady();
  // The server discovery given, else that of the engine's discovery module; null without one.
  std::shared_ptr<ZqServerDiscovery> serverDiscovery() const;
  void setServerDiscovery(std::shared_ptr<ZqServerDiscovery> discovery) { mServerDiscovery = std::move(discovery); }
  // Selects the strip's tab of the network server with that host name (set by the strip).
  void setServerSelector(std::function<void(const std::string& hostName)> selector) {
    mServerSelector = std::move(selector);
  }
  // Looks for a connection whose host name or IPv4 address is the host (letter case and
  // trailing dots ignored), every 0.5 s until the timeout; the callback gets it or null on the
  // main thread.
  void findConnectionToHost(const std::string& host, double timeoutSeconds,
                            std::function<void(std::shared_ptr<ZqServerConnection>)> callback);
  static bool hostNamesMatch(std::string a, std::string b);
  // The host name of this computer's own storage in the server list.
  static std::string localServerHostName();
  // Has the server list select this computer's own storage, as at the session's end.
  void goToLocalServer();

  // ---- Relay and download links ("zqrelay://HOST/live[/ID]", "zqrelay://HOST/file?path=...",
  // "zqdownload://HOST/multi?start=...&end=...&current=...")
  void openRelayUrl(ZqURL url);
  // The host a link's server is looked for under.
  static std::string lookupHost(const std::string& host, bool relay, const std::string& thisHost);
  // The prepared export of a server's time range: the active range the listed sources all cover.
  struct RelayRange {
    ZqTimestamp totalStart, totalEnd, activeStart, activeEnd;
    std::vector<std::string> files;
  };
  // Shows the time-range export panel of a server's range (main thread); its text follows
  // timeRangeExportText of the range edited, and its Export exports the queued files.
  using RelayRangeDisplay = std::function<void(const RelayRange& range)>;
  void setRelayRangeDisplay(RelayRangeDisplay display) { mRelayRangeDisplay = std::move(display); }
  // While a server's range is prepared for export: "Export recorded data within a time-range
  // from the server '<common name>'.\n\nThere are <n> recorded sources within the active time
  // range of about <duration>." for the queued files and the range; none otherwise.
  std::optional<std::string> timeRangeExportText(ZqTimestamp start, ZqTimestamp end) const;
  // The server whose range is prepared for export; null when none is.
  const std::shared_ptr<ZqServerConnection>& timeRangeExportConnection() const { return mTimeRangeExportConnection; }
  // The files an export would go through now.
  const std::vector<std::string>& timeRangeExportQueue() const { return mTimeRangeExportQueue; }
  // The one range of a "ListSourceRanges" reply, or none.
  static std::optional<RelayRange> relayRangeFromReply(const ZqKeyValueList& reply, ZqTimestamp start, ZqTimestamp end);
  bool openLiveUrlInProgress() const { return mOpenLiveUrlInProgress; }
  bool openFileUrlInProgress() const { return mOpenFileUrlInProgress; }
  const std::string& sourceIdentifierRequestedInUrl() const { return mSourceIdentifierRequestedInUrl; }

  // ---- Downloads and hashes of recordings
  // Starts the resumable download of one server recording as a task; returns at once. A
  // finished download is indexed (a movie with the server's start as its modification time),
  // gets its metadata file and is said; a cancelled or failed one leaves nothing, a paused one or
  // one whose server refuses it keeps its data and state to resume.
  void continuedDownload(std::string hostName, std::string remotePath, std::string protocol, std::string outputPath,
                         std::string temporaryPath, int64_t fileSizeLimit);
  // Whether the connected server of that host offers continued downloads; waits for it (5 s
  // steps) until `cancel` answers true (then false).
  bool checkContinuedDownloadSupport(const std::string& hostName, const std::function<bool()>& cancel);
  // Tells the user where a finished download went (main thread); by default it is logged.
  using DownloadDoneDisplay = std::function<void(const std::string& localPath)>;
  void setDownloadDoneDisplay(DownloadDoneDisplay display) { mDownloadDoneDisplay = std::move(display); }
  // Writes "<path without its extension>.metadata.txt" for a verified download.
  void generateMetaDataFileFromDownload(const std::string& path, const std::string& hash, const std::string& hashMethod,
                                        const std::string& hostName);
  // The members of the metadata file, in their order.
  static ZqKeyValueList metadataList(const ZqSourceFile& source, const std::string& hash, const std::string& hashMethod,
                                     const std::string& hostName, ZqTimestamp downloadTime);
  // The metadata file of a recording: its own extension gives way to ".metadata.txt".
  static std::string metadataFilePath(const std::string& path);
  // The decimal digits of a host name, at most 255.
  static std::string originOfHost(const std::string& hostName);
  // The hash lines ("<type>: <hash>") of a hash reply.
  static std::vector<std::string> hashLinesFromReply(const ZqKeyValueList& reply);
  void cancelCalculateSHA() { mShaCalculationShouldCancel = true; }
  // A plain HTTP download of a URL, for servers without websocket downloads.
  class UrlTransfer {
   public:
    virtual ~UrlTransfer() = default;
    virtual int64_t bytesReceived() const = 0;
    virtual int64_t bytesExpected() const = 0;  // 0 while unknown
    virtual void cancel() = 0;
  };
  // Starts fetching the URL into a file of the destination's folder; `done` runs once, on any
  // thread, with that file or the error's description.
  using UrlDownloader = std::function<std::shared_ptr<UrlTransfer>(
      const std::string& url, const std::string& destinationFolder, int timeoutMilliseconds,
      std::function<void(std::string file, std::string error)> done)>;
  void setUrlDownloader(UrlDownloader downloader) { mUrlDownloader = std::move(downloader); }
  // Downloads the listed recording of that server path (a link of the server's pages) as if the
  // user had chosen it; a path the browser does not list is not downloaded.
  void startDownloadOfPath(const std::string& path);

 private:
  void showError(const std::string& title, const std::string& text);
  // On a reader's thread, never the main thread.
  std::optional<std::string> AskPassword();
  void delayed(int milliseconds, std::function<void()> task);
  void selectResource(const std::string& resource, const std::string& identifier);
  void openFileReply(const std::shared_ptr<FileSessionResource>& file, const std::string& path,
                     const std::string& status, FileVersion version);
  // Leaves the recording playing and selects no source before another opens, unless none is
  // selected.
  void deselectForOpening();
  // Saves the view of the recording playing, then forgets it.
  void LeaveOpenedRecording();
  // The recording playing is no longer the one shown.
  void ForgetOpenedRecording();
  void PlayRange(const std::shared_ptr<FileSessionResource>& file, ZqTimestamp start, ZqTimestamp end,
                 std::string identifier, std::shared_ptr<ZqScopedConnection> progress);
  void openRangeReply(const std::shared_ptr<FileSessionResource>& file, const std::string& status, ZqTimestamp start,
                      const std::string& identifier);
  void EndRecoverySheet();
  void RecoverySheetChanged() { mRecoverySheetChanged(); }
  void RecoveryFinished(const std::string& error);
  void PlaybackFailed(const std::string& path, const std::string& error);

  std::shared_ptr<StreamGroupSource> FirstLiveArray() const;
  void SelectLive(const std::shared_ptr<StreamGroupSource>& source);
  void LiveArraysChanged(bool shown, std::vector<std::string> names);
  // The live details show (or no longer): the recording entry follows.
  void LiveConnected(bool connected);
  void ListArchive(std::shared_ptr<RecordingArchive> archive,
                   std::shared_ptr<StorageLocationManagerInterface> locations);
  void ConnectAtStart();
  void ResolveInterruptedDownloads(int answer);

  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  LiveSourceSelection mLiveSourceSelection;
  LiveSources mLiveSources;
  std::vector<ZqScopedConnection> mSignalConnectionsLiveArray;
  std::vector<ZqScopedConnection> mSignalConnections;
  ZqScopedConnection mIndexUpdateSignalConnection;
  std::atomic<bool> mLiveEnabled{false};
  // The start-up connection to the first live array is still to be made.
  bool mConnectAtStart = true;
  bool mArrayBrowserShown = false;
  bool mLiveMenuItemEnabled = false;
  std::vector<std::string> mConnectedArrays;
  ZqSignal<void()> mLiveArraysChanged;
  std::optional<double> mFilesRefreshProgress;
  ZqSignal<void()> mFilesRefreshChanged;
  QuestionDisplay mQuestionDisplay;

  DelayedDispatch mDelayedDispatch;
  ErrorDisplay mErrorDisplay;
  ResourceSelection mResourceSelection;
  PasswordPrompt mPasswordPrompt;
  std::shared_ptr<RecordingArchive> mLocalRecordingArchive;
  std::shared_ptr<StorageLocationManagerInterface> mLocations;
  // The storage's own archive and locations; the browsed folder's archive when it is another.
  std::shared_ptr<RecordingArchive> mStorageArchive;
  std::shared_ptr<StorageLocationManagerInterface> mStorageLocations;
  std::shared_ptr<RecordingArchive> mFolderArchive;
  std::string mFolderArchivePath;  // the folder mFolderArchive lists
  std::shared_ptr<ZqRemoteSourceArchive> mCurrentSourceArchive;
  ZqScopedConnection mArchiveUpdateConnection;
  mutable std::recursive_mutex mFilesMutex;  // guards the list and the selection
  Models mFiles;
  Models mSelection;
  ZqSignal<void()> mFilesChanged;
  ZqSignal<void(std::string)> mDirectoryChanged;
  ZqSignal<void(std::string)> mOpenedFileChanged;
  std::function<void(const Models&)> mSelectionDisplay;
  PreviewDisplay mPreviewDisplay;
  Trash mTrash;
  std::function<void(const std::string&)> mExternalOpener;
  std::weak_ptr<ZQLFileModel> mFileModelOpened;
  std::atomic<bool> mIsRecording{false};
  RecordingFolderChange mRecordingFolderChange;
  bool mCancelSingleClickInFileBrowser = false;
  bool mOpenFileInProgress = false;
  bool mDetailsShown = false;
  // The live details show.
  bool mLiveConnected = false;
  RecordingMenuItem mRecordingMenuItem;
  DetailsDisplay mDetailsDisplay;
  std::string mOpenedPath;
  // The name of the recording server the recording plays from; empty for this computer's.
  std::string mOpenedServer;
  RecoverySheet mRecoverySheet;
  ZqSignal<void()> mRecoverySheetChanged;
  std::string mFilePathToRecover;
  std::string mRecoveryPath;
  std::atomic<bool> mFileRecoverySuccessful{false};
  std::atomic<bool> mIsRecoveringData{false};
  std::atomic<bool> mFileRecoveryShouldCancel{false};
  std::vector<std::string> mTimeRangeExportQueue;
  std::atomic<bool> mShouldCancelTimeRangeExport{false};
  ArrayDiagnosticsDisplay mArrayDiagnosticsDisplay;
  bool mArrayDiagnosticsShown = false;
  bool mArrayDiagnosticsItemEnabled = false;
  IndicatorDisplay mIndicatorDisplay;
  bool mIndicatorShown = false;
  FileReportDisplay mFileReportDisplay;
  std::shared_ptr<ZqFileSessionStateManager> mFileSessionStateManager;
  CameraStateSource mCameraStateSource;
  CameraStateApply mCameraStateApply;
  RestoreQuery mRestoreQuery;
  LoopSelection mLoopSelection;

  void ServerHeaderChanged() { mServerHeaderChanged(); }
  void RemoteReadyWork(const std::shared_ptr<ZqServerConnection>& connection);
  void ConnectRelayedLive(bool showLive);
  void DownloadItem(const std::shared_ptr<ZQLFileModel>& item);
  // Any thread: the download display gets the path on the main thread.
  void DownloadFinished(const std::string& localPath);
  // The current connection of that host name (letter case and trailing dots ignored; the last
  // of several), or null.
  std::shared_ptr<ZqServerConnection> ConnectionToHost(const std::string& hostName) const;
  void ServerDownloadTask(const std::string& localPath, const std::string& remoteFolder, const std::string& fileName);
  void UrlDownloadTask(const std::shared_ptr<ZQLFileModel>& item, const std::string& localPath);
  ZqKeyValueList LocalStorageCommand(const std::string& command, const ZqKeyValueList& arguments) const;
  void ResumeDownload(const std::filesystem::path& download);
  void LinkFailed(const ZqURL& url, const std::string& text);
  void DeleteOnServer(const std::vector<std::string>& paths);
  // A server's tab is shown: its listing is the server's, not this computer's.
  bool ServerTabShown() const;
  void DeleteHere(const std::vector<std::string>& paths, bool toTrash);
  // One line of a refusal to delete: its reason (refusalReason), naming the file once.
  static std::string RefusalLine(const std::string& path, const std::string& refusal);
  // The heading and the first ten refusal lines, then how many more files were refused.
  static std::string RefusalsText(const std::string& heading, const std::vector<std::string>& refusals);
  std::shared_ptr<ZqServerDiscovery> mServerDiscovery;
  std::shared_ptr<ZqServer> mCurrentServer;
  std::shared_ptr<ZqServerConnection> mCurrentServerConnection;
  ZqScopedConnection mCurrentActiveConnection;
  ZqScopedConnection mCurrentReadyConnection;
  // The current server's loss has been said and it has not answered since.
  std::atomic<bool> mServerLossAnnounced{false};
  std::shared_ptr<ZqServerSubscribeConnection> mLiveRelayUpdateListener;
  ZqValueList mCurrentServerPageCategories;
  std::string mOpenInBrowserUrl;
  ServerHeader mServerHeader;
  ZqSignal<void()> mServerHeaderChanged;
  RemoteArchiveFactory mRemoteArchiveFactory;
  ServerConfigDisplay mServerConfigDisplay;
  bool mConfigShown = false;
  std::atomic<bool> mRunningServerLostModalAlert{false};
  std::function<void(const std::string&)> mServerSelector;
  std::atomic<bool> mOpenLiveUrlInProgress{false};
  std::atomic<bool> mOpenFileUrlInProgress{false};
  std::string mSourceIdentifierRequestedInUrl;
  RelayRangeDisplay mRelayRangeDisplay;
  std::shared_ptr<ZqServerConnection> mTimeRangeExportConnection;
  // Runs on the export's thread when an export of a server's range ends.
  std::function<void()> mTimeRangeExportDoneFn;
  std::atomic<bool> mShaCalculationShouldCancel{false};
  UrlDownloader mUrlDownloader;
  DownloadDoneDisplay mDownloadDoneDisplay;
};
