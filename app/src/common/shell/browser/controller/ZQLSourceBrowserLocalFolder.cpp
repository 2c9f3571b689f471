// The source browser's local folder: the recording archive it lists, a folder the user browses
// instead, the watch of the recording folder, the deletion of the listed recordings (a server's
// by the server) and the renaming of local ones.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include "shell/browser/controller/ZQLStorageFolders.h"

#include <shell/glue/ZQLCocoaDispatch.h>

#include <shell/panels/ZQLFileModel.h>

#include <core/serverclient/facade/ZqServer.h>
#include <core/session/ZqFileSessionStateManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/StorageLocationManagerInterface.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Keeps one archive listed at a time, either the storage's or that of a browsed folder, and routes
// every swap through ListArchive, which replaces the progress connection and refills the list.
// mStorageArchive and mStorageLocations are kept beside the listed pair as the way back from a
// browsed folder. doFileListUpdate has the index rebuilt and then refills the list on the main
// queue. Deletion flattens groups to files before it goes to the server or to the listed archive.
// Index progress is kept only below 1 and only while the local archive is the current one: 0.4 is
// stored, 1.0 clears it.
void ZQLSourceBrowserViewController::indexProgressChanged(double progress) {
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, progress] {
    const auto self = weak.lock();
    if (!self) {
      return;
    }
    const bool listed =
        self->mLocalRecordingArchive &&
        self->mCurrentSourceArchive == std::static_pointer_cast<ZqRemoteSourceArchive>(self->mLocalRecordingArchive);
    if (progress < 1.0 && listed) {
      self->mFilesRefreshProgress = progress;
    } else {
      self->mFilesRefreshProgress.reset();
    }
    self->mFilesRefreshChanged();
  });
}

// A new storage ends the browsing of a folder: the storage pair is replaced and listed at once,
// whatever was shown before. Null arguments are accepted and leave no session state manager.
void ZQLSourceBrowserViewController::setLocalRecordingArchive(
    std::shared_ptr<RecordingArchive> archive, std::shared_ptr<StorageLocationManagerInterface> locations) {
  mStorageArchive = archive;
  mStorageLocations = locations;
  mFileSessionStateManager.reset();
  if (archive && locations) {
    try {
      mFileSessionStateManager = std::make_shared<ZqFileSessionStateManager>(archive, locations);
    } catch (const std::exception& error) {
      // The manager stays null after a failure, but the archive is still listed below.
      ZqPrintError("No file session states: %s", error.what());
    }
  }
  if (mFolderArchive) {
    // Shut down explicitly, because mLocalRecordingArchive can still hold the same archive until
    // ListArchive replaces it, so the reset alone need not end it.
    mFolderArchive->ShutdownRecordingArchive();
    mFolderArchive.reset();
  }
  ListArchive(std::move(archive), std::move(locations));
}

void ZQLSourceBrowserViewController::ListArchive(std::shared_ptr<RecordingArchive> archive,
                                                 std::shared_ptr<StorageLocationManagerInterface> locations) {
  // The old archive's connection is dropped before the swap, so its signal no longer reaches the
  // controller when the new archive is in place.
  mIndexUpdateSignalConnection = ZqScopedConnection();
  mLocalRecordingArchive = std::move(archive);
  mLocations = std::move(locations);
  // Uses the member, since the parameter has been moved from and is empty here.
  setCurrentArchive(mLocalRecordingArchive);
  if (mLocalRecordingArchive) {
    const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
    mIndexUpdateSignalConnection = mLocalRecordingArchive->ConnectToIndexUpdateSignal([weak](double progress) {
      if (const auto self = weak.lock()) self->indexProgressChanged(progress);
    });
  }
  populateSourceCollectionUi();
}

namespace {

// One folder as the only recording partition.
class FolderLocations : public StorageLocationManagerInterface {
 public:
  explicit FolderLocations(std::string folder) { mPartition.path = std::move(folder); }
  std::vector<StoragePartition> ListRecordingPartitions(ZqStorageManager::Query) const override { return {mPartition}; }
  // The use case is ignored and the folder is not checked here; browseFolder opens it for reading
  // before it builds this object.
  std::optional<StoragePartition> GetHighestPriorityValidPartition(UseCase) const override { return mPartition; }

 private:
  StoragePartition mPartition;
};

// Compares the text of the paths only, so a symbolic link and its target count as different
// folders. The second comparison evens out a trailing slash: "/a/b" and "/a/b/" differ at first,
// but with a slash added both normalise to "/a/b/".
bool SameFolder(const std::string& a, const std::string& b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal() ||
         std::filesystem::path(a + "/").lexically_normal() == std::filesystem::path(b + "/").lexically_normal();
}

}  // namespace

// Returns true when the panel lists the folder, also when it already did and is merely refreshed.
// It returns false after an error message. An empty name means a refresh of whatever is listed.
bool ZQLSourceBrowserViewController::browseFolder(const std::string& folder) {
  if (folder.empty()) {
    doFileListUpdate();
    return true;
  }
  const auto storageLocations = mStorageLocations;
  const auto storageFolderNow = [&] {
    const auto partition =
        storageLocations
            ? storageLocations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::General)
            : std::optional<StoragePartition>();
    return (partition && SameFolder(folder, partition->path)) || (!partition && SameFolder(folder, recordingFolder()));
  };
  bool storageFolder = storageFolderNow();
  // Being the storage folder is not enough to count as shown. With the storage at /rec and /x
  // being browsed, a request for /rec compares with /x, is not shown, and goes on to bring the
  // storage's archive back.
  const bool shown = mFolderArchive ? SameFolder(folder, mFolderArchivePath) : storageFolder;
  if (shown) {
    doFileListUpdate();
    return true;
  }
  // The new folder is made ready before the shown one goes, so that one it cannot read leaves
  // the panel (and the folder new recordings go to) as it was.
  std::shared_ptr<FolderLocations> locations;
  std::shared_ptr<RecordingArchive> archive;
  if (!storageFolder) {
    std::error_code unreadable;
    // Opening the folder is the test for readability; with an error code given, the constructor
    // reports a failure there instead of throwing.
    std::filesystem::directory_iterator listing(folder, unreadable);
    try {
      // Thrown by hand so that this failure and those of the calls below reach the same handlers.
      // It comes before mRecordingFolderChange, so an unreadable folder never becomes the
      // recording folder.
      if (unreadable) throw std::filesystem::filesystem_error("", folder, unreadable);
      if (mRecordingFolderChange) {
        // The storage follows at once: its archive lists the folder from now on.
        mRecordingFolderChange(folder);
        // Asked again because the change may have made this the storage folder. If so, the
        // storage's archive serves and no separate one is created.
        storageFolder = storageFolderNow();
      }
      if (!storageFolder) {
        locations = std::make_shared<FolderLocations>(folder);
        archive = RecordingArchive::Create(locations, {});
      }
    } catch (const std::filesystem::filesystem_error& error) {
      const std::errc code = static_cast<std::errc>(error.code().value());
      showError("The folder cannot be read",
                code == std::errc::permission_denied || code == std::errc::operation_not_permitted
                    ? "You have no permission to read the folder " + folder + ". The panel keeps its folder."
                    : "The folder " + folder + " cannot be read: " + error.code().message() +
                          ". The panel keeps its folder.");
      return false;
    } catch (const std::exception& error) {
      showError("The folder cannot be read",
                "The folder " + folder + " cannot be read: " + error.what() + ". The panel keeps its folder.");
      return false;
    }
  }
  // The old rows and their selection go before the swap, so that files of the previous folder
  // cannot be picked while the new index is being built.
  clearFolderContents();
  if (mFolderArchive) {
    mFolderArchive->ShutdownRecordingArchive();
    mFolderArchive.reset();
    mFolderArchivePath.clear();
  }
  // Back on the storage folder mFolderArchive stays empty, which is how the next call knows to
  // compare with the storage instead of mFolderArchivePath.
  if (storageFolder) {
    ListArchive(mStorageArchive, storageLocations);
  } else {
    mFolderArchive = archive;
    mFolderArchivePath = folder;
    ListArchive(mFolderArchive, locations);
  }
  doFileListUpdate();
  return true;
}

// Asks mLocations, which ListArchive sets together with the listed archive. While a folder is
// browsed the question therefore goes to FolderLocations, not to the storage.
std::string ZQLSourceBrowserViewController::recordingFolder() const {
  return ZQLStorageFolders::FolderFor(mLocations, StorageLocationManagerInterface::UseCase::General);
}

void ZQLSourceBrowserViewController::clearFolderContents() {
  {
    // The lock covers only the two lists. It is released before mFilesChanged, so this method does
    // not hold it while listeners run.
    std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
    mFiles.clear();
    mSelection.clear();
  }
  mFilesChanged();
}

void ZQLSourceBrowserViewController::doFileListUpdate() {
  if (!mLocalRecordingArchive) {
    return;
  }
  // The archive announces the rebuilt index itself; listing after the rebuild also covers an
  // archive that sees no change.
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  // The rebuild may end on another thread or after the controller has gone, hence the weak pointer
  // and the step to the main queue before the list is touched.
  mLocalRecordingArchive->TriggerIndexUpdate([weak] {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
      if (const auto self = weak.lock()) self->populateSourceCollectionUi();
    });
  });
}

void ZQLSourceBrowserViewController::monitoredPathChanged(const std::string& path) {
  const std::string folder = recordingFolder();
  if (folder.empty()) {
    return;
  }
  // Only a change of the folder itself or of a folder above it.
  if (folder.compare(0, path.size(), path) == 0) {
    std::error_code error;
    // The overload with an error code does not throw; it returns false on an error, so a folder
    // that cannot be examined is treated like a missing one.
    if (!std::filesystem::exists(folder, error)) {
      ZqFileSystemUtils::CreateFolder(folder, false);
      mDirectoryChanged(folder);
    }
  }
  // Runs for each reported path once a recording folder is known, so changes inside the folder
  // refresh the list too.
  doFileListUpdate();
}

namespace {

// The files of the items, groups through their parts.
void Collect(const std::shared_ptr<ZQLFileModel>& item, std::vector<std::shared_ptr<ZQLFileModel>>& files) {
  if (!item) {
    return;
  }
  // Parts are collected recursively, so a group holding a file and a group of two files yields
  // three files, and a group without parts yields none. The group itself is never in the result.
  if (item->type() == 7) {
    for (const auto& part : item->submodels()) Collect(part, files);
    return;
  }
  files.push_back(item);
}

std::vector<std::string> PathsOf(const std::vector<std::shared_ptr<ZQLFileModel>>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file->path());
  return paths;
}

}  // namespace

// Without a current server this is false, so deletion then works on the local archive.
bool ZQLSourceBrowserViewController::ServerTabShown() const { return mCurrentServer && !mCurrentServer->IsLocal(); }

// One unsuitable part rules out the whole group: each file must be local and not on removable
// storage.
bool ZQLSourceBrowserViewController::mayMoveToTrash(const std::shared_ptr<ZQLFileModel>& item) {
  std::vector<std::shared_ptr<ZQLFileModel>> files;
  Collect(item, files);
  // The empty case needs its own test, because all_of returns true for an empty range.
  if (files.empty() || ServerTabShown()) {
    return false;
  }
  const ZqPlatform* platform = ZqPlatform::GetInstance();
  return std::all_of(files.begin(), files.end(), [platform](const std::shared_ptr<ZQLFileModel>& file) {
    return file->isLocal() && !platform->FileResidesOnRemovableStorage(file->path());
  });
}

void ZQLSourceBrowserViewController::deleteItems(const Models& items, bool toTrash) {
  // The items may be the preview's selection, which clearing the selection empties.
  std::vector<std::shared_ptr<ZQLFileModel>> files;
  for (const auto& item : items) Collect(item, files);
  clearSelection();
  if (files.empty()) {
    return;
  }
  // The server receives only the paths; toTrash has no effect on this branch, and the list is not
  // refreshed from here.
  if (ServerTabShown()) {
    DeleteOnServer(PathsOf(files));
    return;
  }
  DeleteHere(PathsOf(files), toTrash);
  doFileListUpdate();
}

// Works through all paths and gathers the refusals instead of stopping at the first. With three
// recordings of which the second is still being recorded, the first and third are deleted and one
// message names the second.
void ZQLSourceBrowserViewController::DeleteHere(const std::vector<std::string>& paths, bool toTrash) {
  // The own reference keeps the archive alive through the loop, even if a callback makes the
  // controller list another one.
  const std::shared_ptr<RecordingArchive> archive = mLocalRecordingArchive;
  if (!archive) {
    ZqPrintError("No archive deletes %zu recordings", paths.size());
    return;
  }
  std::vector<std::string> refusals;
  for (const std::string& path : paths) {
    std::string refusal;
    if (toTrash) {
      // The archive forgets the recording first, so that it is not listed from the Trash.
      if (archive->IsOngoingRecording(std::filesystem::path(path))) {
        refusal = "It is still being recorded.";
      } else {
        archive->ClearIndexEntry(path);
        // An unset mTrash counts as a refusal. The file then stays on disk without its index
        // entry, and the index update that deleteItems requests afterwards can list it again.
        if (!mTrash || !mTrash(path)) refusal = "It could not be moved to the Trash.";
      }
    } else {
      try {
        const ZqKeyValueList reply = archive->DeleteFile(path);
        const std::string status = reply.GetDefault("status", ZqValue(std::string())).ConvertToString();
        // Only this exact status is a success. A reply without a status gives an empty string and
        // so the general text, and any other status is shown to the user as the reason.
        if (status != "File deleted") refusal = status.empty() ? "Failed deletion" : status;
      } catch (const std::exception& error) {
        refusal = error.what();
      }
    }
    if (!refusal.empty()) {
      // Skips the side file, so a recording that was not deleted keeps its metadata.
      refusals.push_back(RefusalLine(path, refusal));
      continue;
    }
    // The extension of the file's own name only: a dot in a folder name must not count.
    const std::filesystem::path sideFile = std::filesystem::path(path).replace_extension(".metadata.txt");
    std::error_code error;
    // symlink_status does not follow links, so only a regular file is removed; a link or folder of
    // that name stays. For "/rec.old/take1.abc" the name tested is "/rec.old/take1.metadata.txt".
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(sideFile, error))) {
      std::filesystem::remove(sideFile, error);
    }
  }
  if (!refusals.empty()) showError("Delete failed", RefusalsText("Not deleted", refusals));
}

// Returns true only when the file has been renamed on disk. It needs exactly one selected item,
// which must be local or relayable and either a recording or external audio or video.
bool ZQLSourceBrowserViewController::fileSelectionViewDidChangeName(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> lock(mFilesMutex);
  if (mSelection.size() != 1) {
    return false;
  }
  const auto item = mSelection.front();
  if (!(item->isLocal() || item->isRelayable()) || !(item->isZqlRecording() || item->isExternalAudioOrVideo())) {
    return false;
  }
  // Set once the item is eligible, before the name is checked, so it is also set when the rename
  // is refused.
  mCancelSingleClickInFileBrowser = true;
  // A name is one path component: "..", "." and slashes would move the file elsewhere.
  if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string::npos) {
    showError("Rename failed",
              "Rename failed, please make sure you have permission to write to the selected directory. File: '" +
                  newName + "'");
    return false;
  }
  const std::filesystem::path target = ZqFileSystemUtils::GetParentPath(item->path()) / newName;
  std::error_code error;
  // symlink_status also finds a link whose target is missing, so such a name counts as taken.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    // An unchanged name finds the file itself. That is no conflict, so no message appears, but the
    // result is still false because nothing was renamed.
    if (target.string() != item->path()) {
      showError("Rename not possible", "There is already a file called '" + target.string() + "'");
    }
    return false;
  }
  if (!ZqFileSystemUtils::Rename(item->path(), target, false)) {
    showError("Rename failed",
              "Rename failed, please make sure you have permission to write to the selected directory. File: '" +
                  target.string() + "'");
    return false;
  }
  return true;
}
