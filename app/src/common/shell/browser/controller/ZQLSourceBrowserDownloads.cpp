// The source browser's downloads of server recordings (resumable, websocket or HTTP), its hash
// lookups, the metadata file of a verified download, and the downloads a previous run left unfinished.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include "shell/browser/controller/ZQLStorageFolders.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLFileModel.h>

#include <core/engine/ZqEngine.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/serverclient/files/ZqDownloadState.h>
#include <core/serverclient/files/ZqFileDownload.h>
#include <core/serverclient/files/ZqFileHash.h>
#include <core/serverclient/files/ZqWebsocketDownload.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/task/TaskManager.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr const char* kStorageModule = "com.brellix.storage.StorageModule";
constexpr const char* kDownloadTaskPrefix = "Downloading: ";

using Outcome = std::pair<bool, std::string>;

// The lambda takes unsigned char because std::tolower is undefined for the negative values that a
// signed char gives for bytes above 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A trailing dot does not change which host a name means, so "cam.local." and "cam.local" have to
// compare equal.
std::string WithoutTrailingDots(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Cuts the limit off at the largest int64_t. A plain cast would turn the largest uint64_t, a
// natural way to say "no limit", into -1.
int64_t SizeLimit(uint64_t limit) {
  return limit > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(limit);
}

// Also falls back when the key is present with another type, so a reply of unexpected shape does
// not reach GetString.
std::string StringOr(const ZqKeyValueList& list, const char* key, const std::string& otherwise) {
  if (!list.HasKey(key)) return otherwise;
  const ZqValue& value = list.Get(key);
  return value.GetValueType() == ZqValue::ZqValueType::String ? value.GetString() : otherwise;
}

// True only for a value of type Boolean that is true; the number 1 counts as false.
bool BooleanIn(const ZqKeyValueList& list, const char* key) {
  if (!list.HasKey(key)) return false;
  const ZqValue& value = list.Get(key);
  return value.GetValueType() == ZqValue::ZqValueType::Boolean && value.GetBoolean();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// "/data/run.mp4" gives "/data"; a name without a slash gives an empty string.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The server's answer to the storage command, or none when it gave none within the time. A
// later answer finds nobody waiting and is dropped.
std::optional<ZqKeyValueList> AskAndWait(ZqServerConnection& connection, const std::string& command,
                                         const ZqKeyValueList& request, int64_t microseconds) {
  struct Shared {
    ZqWaitCondition wake;
    std::optional<ZqKeyValueList> reply;
  };
  auto shared = std::make_shared<Shared>();
  // The waiting function holds the only lasting reference. Once it returns after a timeout the
  // state is gone, and the callback finds nothing to write to.
  const std::weak_ptr<Shared> weak = shared;
  connection.SendWebSocketCommand(kStorageModule, command, request, [weak](const ZqKeyValueList& reply) {
    const auto state = weak.lock();
    if (!state) return;
    std::unique_lock<std::mutex> lock(state->wake.GetMutex());
    state->reply = reply;
    state->wake.BroadcastAndDisableWaiting(lock);
  });
  // Locked only after the command is sent. The callback takes the same mutex, so holding it during
  // the send would block a reply delivered on this thread.
  std::unique_lock<std::mutex> lock(shared->wake.GetMutex());
  shared->wake.Wait(microseconds, lock);
  // Whether the wait ended by reply or by timeout shows only here: without a reply the optional is
  // empty.
  return shared->reply;
}

// The archive dates a movie by its file's modification time: a downloaded movie takes the start
// the server gives it ("GetMetaData"), not the time it arrived. Nothing changes when the server
// gives none within five seconds.
void KeepServerStartOfMovie(const std::shared_ptr<ZqServerConnection>& connection, const std::string& remotePath,
                            const std::string& localPath) {
  // Compared without regard to anything but the ending "mp4"; other recordings and a missing
  // connection leave the file's time alone.
  if (!connection || ZqFileSystemUtils::GetEndingForString(localPath, false) != "mp4") return;
  const std::optional<ZqKeyValueList> reply =
      AskAndWait(*connection, "GetMetaData", ZqKeyValueList{{"filename", remotePath}}, 5000000);
  if (!reply || !reply->HasKey("recordTime") ||
      reply->Get("recordTime").GetValueType() != ZqValue::ZqValueType::Number) {
    ZqPrintWarning("The server gives no start of %s: the download keeps its own time", remotePath.c_str());
    return;
  }
  // The server's time is a count of seconds that may have a fraction, so it goes through a
  // duration of double first: 12.5 keeps its half second instead of becoming 12.
  const auto seconds = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(reply->Get("recordTime").GetDouble()));
  std::error_code error;
  // File times use file_clock, hence the conversion from the system clock. The error_code overload
  // keeps a failure at a warning, so the finished download still counts.
  std::filesystem::last_write_time(
      localPath, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(seconds)), error);
  if (error) ZqPrintWarning("The start of %s cannot be kept: %s", localPath.c_str(), error.message().c_str());
}

}  // namespace

// ---- Hashes

std::vector<std::string> ZQLSourceBrowserViewController::hashLinesFromReply(const ZqKeyValueList& reply) {
  // Accepts two shapes of reply. A "hashList" gives one "type: hash" line for each entry, and
  // entries that are not key-value lists are skipped; otherwise a single "hash" gives one line,
  // with "sha1" as its type when none is named. A list that is present but empty gives no lines,
  // even if "hash" is there too.
  std::vector<std::string> lines;
  if (reply.HasKey("hashList") && reply.Get("hashList").GetValueType() == ZqValue::ZqValueType::ValueList) {
    for (const ZqValue& entry : reply.Get("hashList").GetValueList()) {
      if (entry.GetValueType() != ZqValue::ZqValueType::KeyValueList) continue;
      const ZqKeyValueList& hash = entry.GetKeyValueList();
      lines.push_back(StringOr(hash, "type", "") + ": " + StringOr(hash, "hash", ""));
    }
    return lines;
  }
  const std::string hash = StringOr(reply, "hash", "");
  if (!hash.empty()) lines.push_back(StringOr(reply, "type", "sha1") + ": " + hash);
  return lines;
}

ZqKeyValueList ZQLSourceBrowserViewController::LocalStorageCommand(const std::string& command,
                                                                   const ZqKeyValueList& arguments) const {
  StorageModule* storage = mEngine == nullptr ? nullptr : FindModule<StorageModule>(*mEngine);
  // The hash methods call this inside their try blocks, so a missing engine or module ends as a
  // log line and an empty result.
  if (storage == nullptr) throw std::runtime_error("No storage module");
  return storage->HandleCommand(command, arguments);
}

std::optional<std::string> ZQLSourceBrowserViewController::getCachedSHA(const std::shared_ptr<ZQLFileModel>& item) {
  if (!item) return std::nullopt;
  const ZqKeyValueList request{{"filePath", item->path()}};
  try {
    std::vector<std::string> lines;
    if (item->isLocal()) {
      lines = hashLinesFromReply(LocalStorageCommand("GetHashForFile", request));
    } else {
      // The local copy keeps the connection alive during the wait, even if the member is replaced
      // meanwhile.
      const std::shared_ptr<ZqServerConnection> connection = mCurrentServerConnection;
      if (!connection) return std::nullopt;
      // Blocks the calling thread for up to one second. A timeout leaves the lines empty and is
      // answered like a file without a hash.
      const std::optional<ZqKeyValueList> reply = AskAndWait(*connection, "GetHashForFile", request, 1000000);
      if (reply) lines = hashLinesFromReply(*reply);
    }
    if (lines.empty()) return std::nullopt;
    return Joined(lines);
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "getCachedSHA", error.what());
    return std::nullopt;
  }
}

std::pair<std::string, std::string> ZQLSourceBrowserViewController::getCachedSHAFile(
    const std::shared_ptr<ZQLFileModel>& item) {
  if (!item) return {};
  const ZqKeyValueList request{{"filePath", item->path()}};
  try {
    if (item->isLocal()) {
      const ZqKeyValueList reply = LocalStorageCommand("GetHashForFile", request);
      // An empty pair means that there is no hash file to name; the caller gets no reason beyond
      // the log.
      if (!reply.HasKey("hashFile")) return {};
      return {StringOr(reply, "type", ""), StringOr(reply, "hashFile", "")};
    }
    if (item->isStoredOnRemovableDevice()) return {};
    const std::shared_ptr<ZqServerConnection> connection = mCurrentServerConnection;
    if (!connection) return {};
    // A server that never answers gives up after five seconds.
    const std::optional<ZqKeyValueList> reply = AskAndWait(*connection, "GetHashForFile", request, 5000000);
    if (!reply || !reply->HasKey("hashFile")) return {};
    // A server's reply without a type is taken as "sha1", whereas a local reply without one leaves
    // the type empty.
    return {StringOr(*reply, "type", "sha1"), StringOr(*reply, "hashFile", "")};
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "getCachedSHAFile", error.what());
    return {};
  }
}

// Blocks while a local file is hashed, calling progress from the calling thread. The cancel flag
// is cleared first, so a cancel counts only if it is set after this call has begun.
void ZQLSourceBrowserViewController::calculateSHA(const std::shared_ptr<ZQLFileModel>& item, HashProgress progress) {
  mShaCalculationShouldCancel = false;
  if (!item) return;
  const std::string path = item->path();
  if (item->isLocal()) {
    try {
      LocalStorageCommand("SetCalculateHashForFile",
                          ZqKeyValueList{{"filePath", path}, {"type", 2}, {"secondaryType", 1}});
      // Asks for the state about ten times a second. The loop ends on a cancel, on a reply without
      // any hash state, on a valid hash or on an exception.
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (mShaCalculationShouldCancel) return;
        const ZqKeyValueList reply = LocalStorageCommand("GetHashForFile", ZqKeyValueList{{"filePath", path}});
        // The archive's error reply (no hash state for the path) ends the calculation.
        if (!reply.HasKey("isValid") && !reply.HasKey("calculationProgress")) {
          ZqPrintWarning("No hash is calculated for %s: %s", path.c_str(), StringOr(reply, "message", "").c_str());
          return;
        }
        const double fraction = reply.HasKey("calculationProgress") &&
                                        reply.Get("calculationProgress").GetValueType() == ZqValue::ZqValueType::Number
                                    ? reply.Get("calculationProgress").GetDouble()
                                    : 0.0;
        // Reported before the test for validity, so that the last call carries the finished hash.
        if (progress) progress(hashLinesFromReply(reply), path, fraction);
        if (BooleanIn(reply, "isValid")) return;
      }
    } catch (const std::exception& error) {
      ZqPrintError("%s : %s", "calculateSHA", error.what());
      return;
    }
  }
  // Reached for server items only, since the local branch returns on each of its paths.
  const std::shared_ptr<ZqServer> server = mCurrentServer;
  if (!server || !mCurrentServerConnection) return;
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  try {
    server->HashFile(path)->Calculate(
        [progress, path](double fraction, std::vector<std::string> lines) {
          if (progress) progress(std::move(lines), path, fraction);
        },
        [weak] {
          // A controller that no longer exists counts as a cancel, so the calculation does not go
          // on for nobody.
          const auto self = weak.lock();
          return !self || self->mShaCalculationShouldCancel.load();
        });
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "calculateSHA", error.what());
  }
}

// ---- The metadata file

std::string ZQLSourceBrowserViewController::metadataFilePath(const std::string& path) {
  // Only the last extension is replaced: "/data/run.mp4" gives "/data/run.metadata.txt", and
  // "a.b.mp4" gives "a.b.metadata.txt".
  return std::filesystem::path(path).replace_extension(".metadata.txt").string();
}

std::string ZQLSourceBrowserViewController::originOfHost(const std::string& hostName) {
  std::string digits;
  for (const char c : hostName) {
    if (c >= '0' && c <= '9' && digits.size() < 255) digits += c;
  }
  return digits;
}

ZqKeyValueList ZQLSourceBrowserViewController::metadataList(const ZqSourceFile& source, const std::string& hash,
                                                            const std::string& hashMethod, const std::string& hostName,
                                                            ZqTimestamp downloadTime) {
  ZqKeyValueList list;
  list.Add({"filename", ZqFileSystemUtils::GetFileNameFromPath(source.filePath)});
  list.Add({"startTime", source.start.ToIso8601(9)});
  list.Add({"endTime", source.end.ToIso8601(9)});
  list.Add({"origin", originOfHost(hostName)});
  list.Add({"sourceIdentfier", source.uniqueIdentifier});
  list.Add({"hash", hash});
  list.Add({"hashType", hashMethod});
  // Written as a constant, so the list belongs only to a download that passed its verification, as
  // in continuedDownload after DownloadFiles has succeeded.
  list.Add({"verifiedOnDownload", true});
  list.Add({"downloadTime", downloadTime.ToIso8601(9)});
  return list;
}

void ZQLSourceBrowserViewController::generateMetaDataFileFromDownload(const std::string& path, const std::string& hash,
                                                                      const std::string& hashMethod,
                                                                      const std::string& hostName) {
  ZqSourceFile source;
  try {
    if (!mLocalRecordingArchive) throw std::runtime_error("No local recording archive");
    // Start, end and identifier come from the archive, so the recording must be indexed before
    // this call; continuedDownload updates the index entry first for that reason.
    source = mLocalRecordingArchive->GetSourceFileForPath(path);
  } catch (const std::exception& error) {
    ZqPrintError("%s : Failed to generate metadata file for %s : %s", "generateMetaDataFileFromDownload", path.c_str(),
                 error.what());
    return;
  }
  const ZqKeyValueList list = metadataList(source, hash, hashMethod, hostName, ZqTimestamp::Now());
  try {
    // An earlier metadata file of the same name is overwritten. A failure to write is logged and
    // leaves the download itself as it is.
    auto stream = std::make_shared<ZqFileIoStream>(metadataFilePath(path), ZqStream::ReadWriteTruncate);
    ZqJsonWriter::WriteKeyValueList(list, stream, ZqJsonWriter::Pretty, ZqJsonWriter::None);
  } catch (const std::exception& error) {
    ZqPrintError("%s : Failed to write metadata file for %s : %s", "generateMetaDataFileFromDownload", path.c_str(),
                 error.what());
  }
}

// ---- Continued downloads

std::shared_ptr<ZqServerConnection> ZQLSourceBrowserViewController::ConnectionToHost(
    const std::string& hostName) const {
  const std::shared_ptr<ZqServerDiscovery> discovery = serverDiscovery();
  if (!discovery) return nullptr;
  // Case and trailing dots are ignored on both sides, so "Cam.local." finds "cam.local". If
  // several connections match, the last one in the list is returned; without a match the result is
  // null.
  const std::string host = Lower(WithoutTrailingDots(hostName));
  std::shared_ptr<ZqServerConnection> found;
  for (const auto& connection : discovery->GetCurrentServerConnections()) {
    if (Lower(WithoutTrailingDots(connection->GetHostName())) == host) found = connection;
  }
  return found;
}

// Waits until the host is connected and then asks that connection for its support. False can also
// mean a cancel or a missing discovery. Without a cancel function, nothing but a connection or the
// loss of the discovery ends the wait, so this belongs on a task thread.
bool ZQLSourceBrowserViewController::checkContinuedDownloadSupport(const std::string& hostName,
                                                                   const std::function<bool()>& cancel) {
  const std::string host = WithoutTrailingDots(hostName);
  for (;;) {
    if (cancel && cancel()) return false;
    if (!serverDiscovery()) return false;
    const std::shared_ptr<ZqServerConnection> found = ConnectionToHost(host);
    if (found) {
      ZqPrintMessage("Connected to %s", host.c_str());
      return found->SupportsContinuedFileDownloadViaWebSocket();
    }
    ZqPrintMessage("Connection not found: %s", host.c_str());
    // Five seconds, watching the cancel in short steps.
    for (int step = 0; step < 50; ++step) {
      // Fifty steps of 100 milliseconds make up the pause, so a cancel is noticed after about a
      // tenth of a second instead of five.
      if (cancel && cancel()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Runs the resumable download as a file task: wait for the connection, list the remote item,
// prepare the state, fetch the files, then date, index and announce the result. remotePath is the
// remote folder; the item's name is taken from outputPath, so both sides must use the same file
// name.
void ZQLSourceBrowserViewController::continuedDownload(std::string hostName, std::string remotePath,
                                                       std::string protocol, std::string outputPath,
                                                       std::string temporaryPath, int64_t fileSizeLimit) {
  TaskManager* tasks = mEngine == nullptr ? nullptr : FindModule<TaskManager>(*mEngine);
  if (tasks == nullptr) {
    ZqPrintError("No task manager for the download of %s", outputPath.c_str());
    return;
  }
  const std::string outputName = ZqFileSystemUtils::GetFileNameFromPath(outputPath);
  // The task holds the controller strongly, so it stays alive until the download has ended.
  auto self = shared_from_this();
  auto locations = mStorageLocations;
  tasks->RunSynchronousTask(
      kDownloadTaskPrefix + outputName, TaskManager::ManagedTask::kTaskTypeFile,
      [self, locations, hostName, remotePath, protocol, outputPath, temporaryPath, fileSizeLimit, outputName](
          TaskManager::ProgressFunction progress, TaskManager::QueryFunction isCancelled,
          TaskManager::QueryFunction isPaused) -> Outcome {
        // Cancel and pause stop the transfer in the same way; they differ only in the cleanup at
        // the end.
        const auto stop = [isCancelled, isPaused] { return isCancelled() || isPaused(); };
        Outcome outcome{false, ""};
        try {
          progress(0.0, "Connecting to server");
          if (!self->checkContinuedDownloadSupport(hostName, stop)) {
            outcome = {false, "Server does not support continued download"};
          } else {
            auto manager = std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
            auto stream = std::make_shared<ZqWebsocketDownloadFileStream>(outputPath, temporaryPath, fileSizeLimit);
            ZqWebsocketDownload download(hostName, protocol == "https:" ? Websocket::Secure : Websocket::Plain, manager,
                                         stream, "sha256");
            ZqWebsocketDownload::FileList files;
            // The remote folder "/data" and the output name "run.mp4" give "/data/run.mp4".
            const std::string remoteItem = (std::filesystem::path(remotePath) / outputName).string();
            outcome = download.DoRetryIfConnectionLost(
                [&] { return download.GetFilesOnServer(files, remoteItem, progress, stop); });
            if (outcome.first) {
              // Needs the file list filled by the call above, and has to come before the files are
              // fetched.
              download.InitState(remotePath, files);
              outcome = download.DoRetryIfConnectionLost(
                  [&] { return download.DownloadFiles(remotePath, files, progress, stop); });
            }
            if (outcome.first) {
              // A one-file recording's list is its hash, a blank and an empty name.
              const std::string hash = ZqStringUtils::Trim(download.GetHashFromVerification());
              // The order matters. The archive dates a movie by its modification time, so that
              // time is set before the index entry is made, and the metadata file is built from
              // the index entry, so it follows. The announcement comes last, when all of this is
              // in place.
              KeepServerStartOfMovie(self->ConnectionToHost(hostName), remoteItem, outputPath);
              if (self->mLocalRecordingArchive) self->mLocalRecordingArchive->CreateOrUpdateIndexEntry(outputPath);
              self->generateMetaDataFileFromDownload(outputPath, hash, "sha256", hostName);
              self->DownloadFinished(outputPath);
            }
          }
        } catch (const std::exception& error) {
          // An exception becomes the task's failure message, and the cleanup below still runs.
          outcome = {false, error.what()};
        }
        // A paused download keeps its state files so that it can go on later. Success, failure and
        // cancel all remove them. An error while removing them is only a warning and does not
        // change the outcome.
        if (!isPaused()) {
          try {
            ZqDownloadState::Cleanup(temporaryPath);
          } catch (const std::exception& error) {
            ZqPrintWarning("The download state of %s cannot be removed: %s", temporaryPath.c_str(), error.what());
          }
        }
        return outcome;
      });
}

void ZQLSourceBrowserViewController::ResumeDownload(const std::filesystem::path& download) {
  ZqDownloadState::Instance state;
  try {
    // If the state cannot be read, the partial file is left where it is and nothing starts.
    state = ZqDownloadState::GetStateInstance(download);
  } catch (const std::exception& error) {
    ZqPrintWarning("The state of the interrupted download %s cannot be read: %s", download.string().c_str(),
                   error.what());
    return;
  }
  std::filesystem::path output = download;
  // Strips the last extension, which is the temporary ending that DownloadItem appended, and so
  // gives back the final path.
  output.replace_extension();
  // Stays at the largest value, in effect no limit, when no valid download partition is found.
  int64_t limit = std::numeric_limits<int64_t>::max();
  if (mLocations) {
    if (const auto partition =
            mLocations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::Download)) {
      limit = SizeLimit(partition->fileSizeLimit);
    }
  }
  continuedDownload(state.hostName, state.remotePath, state.protocol, output.string(), download.string(), limit);
}

// ---- Item downloads

void ZQLSourceBrowserViewController::downloadItems(const Models& items) {
  // The items may be the preview's selection, which clearing the selection empties.
  Models list = items;
  clearSelection();
  // A single item of type 7 stands for its submodels, so those take its place in the list.
  if (list.size() == 1 && list.front() && list.front()->type() == 7) list = list.front()->submodels();
  for (const auto& item : list) {
    if (!item || item->isLocal()) continue;
    // Items of type 7 further down are opened by recursion, so nested ones are downloaded as well.
    // Null and local items were skipped above.
    if (item->type() == 7) {
      downloadItems(item->submodels());
      continue;
    }
    DownloadItem(item);
  }
}

void ZQLSourceBrowserViewController::startDownloadOfPath(const std::string& path) {
  // A page names any path it likes: only a recording the server listed is fetched.
  std::shared_ptr<ZQLFileModel> listed;
  {
    // The lock covers just the search. The shared pointer keeps the model alive afterwards, so the
    // download starts without holding up other users of the list.
    std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
    const auto found = std::find_if(mFiles.begin(), mFiles.end(),
                                    [&](const std::shared_ptr<ZQLFileModel>& model) { return model->path() == path; });
    if (found != mFiles.end()) listed = *found;
  }
  if (!listed) {
    ZqPrintWarning("Not downloading %s: the server lists no such recording", path.c_str());
    return;
  }
  downloadItems({listed});
}

// Called from download tasks, so the announcement is sent to the main queue. It holds the
// controller weakly and is dropped if that has gone.
void ZQLSourceBrowserViewController::DownloadFinished(const std::string& localPath) {
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, localPath] {
    const auto self = weak.lock();
    if (!self) return;
    if (self->mDownloadDoneDisplay) {
      self->mDownloadDoneDisplay(localPath);
    } else {
      ZqPrintMessage("Downloaded %s", localPath.c_str());
    }
  });
}

// Checks space and name clashes, then picks one of three transports by what the server can do: the
// resumable websocket download first, the simple websocket download next, and a plain URL download
// otherwise.
void ZQLSourceBrowserViewController::DownloadItem(const std::shared_ptr<ZQLFileModel>& item) {
  const std::string remote = item->path();
  const std::string remoteFolder = ParentOf(remote);
  const std::string fileName = ZqFileSystemUtils::GetFileNameFromPath(remote);
  const std::optional<StoragePartition> partition =
      mLocations ? mLocations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::Download)
                 : std::nullopt;
  // Having no valid partition is reported to the user as a lack of space.
  if (!partition) {
    showError("There is not enough space to download the file.", item->name());
    return;
  }
  const std::string localPath = (std::filesystem::path(partition->path) / fileName).string();
  const std::string temporaryPath = localPath + ZqFileDownload::kTemporaryEnding;
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is missing also counts as an
  // existing file. An empty name is refused here too, because localPath would then be the folder
  // itself.
  if (fileName.empty() || std::filesystem::exists(std::filesystem::symlink_status(localPath, error))) {
    showError("The file already exists on the local machine.", item->name());
    return;
  }
  // The temporary file marks a download that is running or was interrupted; starting another would
  // make two of them write to the same file.
  if (std::filesystem::exists(std::filesystem::symlink_status(temporaryPath, error))) {
    showError("The file is already downloading.", item->name());
    return;
  }
  const std::shared_ptr<ZqServer> server = mCurrentServer;
  const std::shared_ptr<ZqServerConnection> connection = mCurrentServerConnection;
  // These copies are used from here on, so host, protocol and capabilities come from the same pair
  // of objects even if the user picks another server meanwhile.
  if (!server || !connection) return;
  if (server->HasCapability(ZqServer::ContinuedFileDownloadViaWebSocket)) {
    try {
      // Stored before the transfer starts, so that a run that ends early leaves behind what
      // ResumeDownload needs: host, protocol and remote folder.
      ZqDownloadState::StoreStateInstance(temporaryPath,
                                          {connection->GetHostName(), connection->GetProtocol(), remoteFolder});
    } catch (const std::exception& failure) {
      showError("Encountered error when downloading", failure.what());
      return;
    }
    // The arguments go host, folder, protocol, while the state above is host, protocol, folder.
    // All of them are strings, so the compiler does not notice a swap.
    continuedDownload(connection->GetHostName(), remoteFolder, connection->GetProtocol(), localPath, temporaryPath,
                      SizeLimit(partition->fileSizeLimit));
  } else if (server->HasCapability(ZqServer::FileDownloadViaWebSocket)) {
    ServerDownloadTask(localPath, remoteFolder, fileName);
  } else {
    UrlDownloadTask(item, localPath);
  }
}

// Downloads in one go over the server's own file transfer, without stored state, so this method
// leaves nothing to resume from.
void ZQLSourceBrowserViewController::ServerDownloadTask(const std::string& localPath, const std::string& remoteFolder,
                                                        const std::string& fileName) {
  TaskManager* tasks = mEngine == nullptr ? nullptr : FindModule<TaskManager>(*mEngine);
  if (tasks == nullptr) return;
  auto self = shared_from_this();
  const std::shared_ptr<ZqServerConnection> connection = mCurrentServerConnection;
  tasks->RunSynchronousTask(
      kDownloadTaskPrefix + fileName, TaskManager::ManagedTask::kTaskTypeFile,
      [self, connection, localPath, remoteFolder, fileName](TaskManager::ProgressFunction progress,
                                                            TaskManager::QueryFunction isCancelled) -> Outcome {
        const std::shared_ptr<ZqServer> server = self->mCurrentServer;
        if (!server) return {false, "No server"};
        const std::string remotePath = (std::filesystem::path(remoteFolder) / fileName).string();
        const ZqFileDownload::DownloadOperation result =
            server->DownloadFile(localPath, remotePath)->Run(progress, isCancelled);
        if (result.success) {
          // The start time is set before indexing here too, because the archive reads it from the
          // file.
          KeepServerStartOfMovie(connection, remotePath, localPath);
          if (self->mLocalRecordingArchive) self->mLocalRecordingArchive->CreateOrUpdateIndexEntry(localPath);
          self->DownloadFinished(localPath);
        } else if (!isCancelled()) {
          // Skipped after a cancel, so users see no error for a download that they stopped
          // themselves.
          const std::string message = result.message;
          // The task runs off the main thread, and the message has to be shown on it.
          ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, message] {
            self->showError("Encountered error when downloading",
                            "An error occured when trying to download a file: \n\n" + message + ".");
          });
        }
        return {result.success, result.message};
      });
}

// Bridges a callback-based download to a task that must return a result. The downloader's done
// callback moves the file into place and fills the shared state, while the task thread waits on
// it, passes on progress and watches for a cancel.
void ZQLSourceBrowserViewController::UrlDownloadTask(const std::shared_ptr<ZQLFileModel>& item,
                                                     const std::string& localPath) {
  TaskManager* tasks = mEngine == nullptr ? nullptr : FindModule<TaskManager>(*mEngine);
  const std::shared_ptr<ZqServerConnection> connection = mCurrentServerConnection;
  if (tasks == nullptr || !connection) return;
  const UrlDownloader downloader = mUrlDownloader;
  auto self = shared_from_this();
  tasks->RunSynchronousTask(
      kDownloadTaskPrefix + ZqFileSystemUtils::GetFileNameFromPath(localPath), TaskManager::ManagedTask::kTaskTypeFile,
      [self, item, connection, localPath, downloader](TaskManager::ProgressFunction progress,
                                                      TaskManager::QueryFunction isCancelled) -> Outcome {
        struct Shared {
          ZqWaitCondition wake;
          bool done = false;
          bool success = false;
          std::string message = "Initiating Connection";
        };
        // Shared ownership, because the done callback keeps its own reference and may hold it
        // longer than the task does.
        auto shared = std::make_shared<Shared>();
        progress(0.0, "Initiating Connection");
        if (!downloader) return {false, "Plain downloads are not available"};
        const std::string url = connection->GetDownloadURL(item->path());
        const std::string folder = std::filesystem::path(localPath).parent_path().string();
        // Called before the mutex is taken: the downloader may run done before it returns, and
        // done locks the same mutex.
        const std::shared_ptr<UrlTransfer> transfer =
            downloader(url, folder, 10000, [shared, localPath](std::string file, std::string error) {
              bool success = false;
              std::string message;
              if (!error.empty()) {
                message = error;
              } else if (!ZqFileSystemUtils::Rename(file, localPath, false)) {
                // A file that cannot take its place is a failure, not a download.
                std::error_code ignored;
                // The temporary file is removed when the move fails, so it does not stay behind
                // under its hidden name.
                std::filesystem::remove(file, ignored);
                message = "The downloaded file cannot be moved to " + localPath;
              } else {
                success = true;
                message = "Done";
              }
              // The file has been moved by now, so the lock covers only the handing over of the
              // result, and a waiter that sees done also finds the file in place.
              std::unique_lock<std::mutex> lock(shared->wake.GetMutex());
              shared->success = success;
              shared->message = message;
              shared->done = true;
              shared->wake.BroadcastAndDisableWaiting(lock);
            });
        std::unique_lock<std::mutex> lock(shared->wake.GetMutex());
        bool cancelled = false;
        while (!shared->done) {
          if (isCancelled()) {
            cancelled = true;
            break;
          }
          // Wakes when done is reported or after one second, so a cancel is noticed within about a
          // second.
          shared->wake.Wait(1000000, lock);
          if (shared->done || !transfer) break;
          const int64_t expected = transfer->bytesExpected();
          const int64_t received = transfer->bytesReceived();
          // An expected size of 0 means that the total is unknown, and then no progress is sent.
          // With 5,000,000 of 20,000,000 bytes, the text is "25.0% downloaded" and the fraction
          // 0.25.
          if (expected > 0) {
            const float percent = static_cast<float>(received) * 100.0f / static_cast<float>(expected);
            char text[64];
            std::snprintf(text, sizeof(text), "%.1f%% downloaded", percent);
            // Released while progress runs, so that the done callback can store its result without
            // waiting for that code.
            lock.unlock();
            progress(static_cast<double>(received) / static_cast<double>(expected), text);
            lock.lock();
          }
        }
        // A cancel only asks the transfer to stop, so the task then waits without a time limit
        // until done has been called. Returning earlier would let the callback still move a file
        // into place after the task had ended. The lock is released around cancel because done
        // needs it.
        if (cancelled && !shared->done) {
          lock.unlock();
          if (transfer) transfer->cancel();
          lock.lock();
          while (!shared->done) shared->wake.Wait(lock);
          shared->message = "User aborted";
          shared->success = false;
        }
        if (shared->success) {
          // Released because setting a movie's start may wait up to five seconds for the server.
          // It is taken again for reading the result below.
          lock.unlock();
          KeepServerStartOfMovie(connection, item->path(), localPath);
          self->DownloadFinished(localPath);
          lock.lock();
        }
        return {shared->success, shared->message};
      });
}

// ---- Interrupted downloads

namespace {

// The same ending that DownloadItem appends. It is compared with a path's extension, so it must
// stay a single part that begins with a dot.
constexpr const char* kPartialDownload = ZqFileDownload::kTemporaryEnding;

// A partial download can resume when its state lies beside it; one that cannot be asked cannot.
bool HasDownloadState(const std::filesystem::path& download) {
  try {
    return ZqDownloadState::HasStateForFile(download);
  } catch (const std::exception& e) {
    ZqPrintWarning("The state of the interrupted download %s cannot be read: %s", download.string().c_str(), e.what());
    return false;
  }
}

// The partial download with its state files.
void CleanupDownload(const std::filesystem::path& download) {
  // Errors end here as warnings, so one download that cannot be removed does not stop the loops
  // that clean up the rest.
  try {
    ZqDownloadState::Cleanup(download);
  } catch (const std::exception& e) {
    ZqPrintWarning("The interrupted download %s cannot be removed: %s", download.string().c_str(), e.what());
  }
}

std::vector<std::filesystem::path> PartialDownloads(const std::string& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // The error_code forms keep a missing or unreadable folder from throwing; the result is then
  // empty or holds what was read so far. Subfolders are not searched.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().extension() == kPartialDownload) found.push_back(entry->path());
  }
  // Directory order is unspecified, so sorting gives the downloads a stable order for resuming.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::string ZQLSourceBrowserViewController::downloadFolder() const {
  return ZQLStorageFolders::FolderFor(mLocations, StorageLocationManagerInterface::UseCase::Download);
}

// Decides what happens to partial downloads left in the folder. If at least one can resume, the
// user is asked and nothing is removed yet; if none can, all are cleaned up without a question.
void ZQLSourceBrowserViewController::checkInterruptedDownloads(const std::string& folder) {
  if (folder.empty()) {
    return;
  }
  const std::vector<std::filesystem::path> downloads = PartialDownloads(folder);
  if (std::any_of(downloads.begin(), downloads.end(), HasDownloadState)) {
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
    ZQLCocoaDispatch::dispatchAsync([weak] {
      if (const auto self = weak.lock()) self->displayFileInProgressDialog();
    });
    return;
  }
  // Without state they cannot resume.
  for (const auto& download : downloads) CleanupDownload(download);
}

void ZQLSourceBrowserViewController::displayFileInProgressDialog() {
  const std::string title = "File download aborted in previous session";
  const std::string text = "Do you want to resume download?";
  // Without a way to ask, the partial downloads are neither resumed nor removed.
  if (!mQuestionDisplay) {
    ZqPrintMessage("%s: %s", title.c_str(), text.c_str());
    return;
  }
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  // The answer is the position in the button list, 0 for "Resume" and 1 for "Abort". The callback
  // holds the controller weakly because the user may answer after it has gone.
  mQuestionDisplay(title, text, {"Resume", "Abort"}, [weak](int answer) {
    if (const auto self = weak.lock()) self->ResolveInterruptedDownloads(answer);
  });
}

void ZQLSourceBrowserViewController::ResolveInterruptedDownloads(int answer) {
  // Folder and files are looked up again, since time has passed between the question and the
  // answer.
  const std::string folder = downloadFolder();
  if (folder.empty()) {
    ZqPrintError("No disk or not enough storage space");
    return;
  }
  for (const auto& download : PartialDownloads(folder)) {
    // Only answer 0 resumes, and only a download that has its state. A partial file without state
    // is removed even when the user chose to resume, because nothing tells where to continue it
    // from.
    if (answer == 0 && HasDownloadState(download)) {
      ZqPrintMessage("Resuming download: %s", download.string().c_str());
      ResumeDownload(download);
      continue;
    }
    ZqPrintMessage("Cancelling download: %s", download.string().c_str());
    CleanupDownload(download);
  }
}
