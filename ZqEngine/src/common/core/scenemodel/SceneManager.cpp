/*
 * Keeps the scenes of a recording as files in a folder named after it, and lists, loads, stores
 * and removes them. LoadScenesInformation reads the short record of each file and has to complete
 * before AddScene is accepted; LoadFullScenes then loads the contents through a queue. The scene
 * list and the name maps are guarded by mLock, the queue and the failed loads by mQueueLock, and
 * where both are held mLock is taken first. StoreScene replaces a file by way of ".new" and ".old"
 * names, and the next listing clears up whatever an interrupted store left behind.
 */
#include <core/scenemodel/SceneManager.h>

#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* kSceneEnding = ".zqscene";
// This ending and the next must match the ".new" and ".old" that StoreScene appends, as the
// listing recognises leftovers by them.
constexpr const char* kNewEnding = ".zqscene.new";
constexpr const char* kOldEnding = ".zqscene.old";
constexpr int64_t kStoreBufferBytes = 131072;
constexpr size_t kInformationReadBytes = 4096;

constexpr const char* kAddSignature = "void SceneManager::AddScene(std::shared_ptr<ZqScene::ZqSceneInformation>)";
constexpr const char* kUpdateSignature = "void SceneManager::UpdateScene(std::shared_ptr<ZqScene::ZqSceneInformation>)";
constexpr const char* kRemoveSignature = "void SceneManager::RemoveScene(std::shared_ptr<ZqScene::ZqSceneInformation>)";

bool EndsWith(const std::string& text, const std::string& ending) {
  // The length test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the ending.
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A local static is built on first use, so the mutex exists whenever it is asked for, whatever the
// order in which globals are initialised.
std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(SceneManager::StoreStep)>& Hook() {
  static std::function<void(SceneManager::StoreStep)> hook;
  return hook;
}

void Step(SceneManager::StoreStep step) {
  // The hook is copied under the lock and called after its release. A hook that itself creates or
  // destroys a ScopedStoreStepHook would otherwise block on the mutex that its own thread holds.
  std::function<void(SceneManager::StoreStep)> hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook) hook(step);
}

// The recording's path with the ending of its last component replaced: the folder's own name
// may hold dots that are no ending ("/data/run.v2/rec" gives "/data/run.v2/rec<extension>").
std::string ScenesFolderOf(const std::string& recordingPath, const std::string& extension) {
  std::filesystem::path path(recordingPath);
  // A path with a trailing slash has an empty last component: "/data/rec.wav/" is first reduced to
  // "/data/rec.wav". The comparison with the parent stops the loop at the root, which is its own
  // parent.
  while (!path.empty() && !path.has_filename() && path.has_parent_path() && path != path.parent_path()) {
    path = path.parent_path();
  }
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // Only the text after the last dot is dropped, so "take.1.wav" keeps "take.1", and a name
  // without a dot is used whole.
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return (path.parent_path() / (stem + extension)).string();
}

std::string ProductScenesFolderExtension() {
  // Without a main module the extension comes from default-constructed parameters.
  const ProductMainModule* main = ZqEngine::FindMainModule();
  return main != nullptr ? main->GetConfigParameters().sceneFileExtension
                         : ProductConfigurationParameters().sceneFileExtension;
}

// Renames and throws with the reason when that fails.
void RenameOrThrow(const std::string& from, const std::string& to) {
  std::error_code error;
  // The error_code form does not throw, which lets the message name both paths along with the
  // reason.
  std::filesystem::rename(from, to, error);
  if (error) {
    throw std::runtime_error("SceneManager: could not rename '" + from + "' to '" + to + "': " + error.message());
  }
}

// The information of a scene file. Listing a folder must be quick: the first 4 KiB, which hold
// the information of any usual scene, are read with one plain read and parsed in memory; the
// file stream reads the rest only for a longer record.
std::shared_ptr<ZqScene::ZqSceneInformation> ReadInformation(const std::string& path) {
  std::string head(kInformationReadBytes, '\0');
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file >= 0) {
    const ssize_t count = ::read(file, head.data(), head.size());
    ::close(file);
    if (count > 0) {
      // Cut to what was read; otherwise the parser would take the zero padding for file content
      // and not notice the end.
      head.resize(static_cast<size_t>(count));
      try {
        // Only running out of data leads to a second attempt from the file. Any other exception
        // goes straight to the caller, since more bytes would not change it.
        return ZqScene::GetSceneInformation(ZqBufferIoStream::Open(head), path);
      } catch (const ZqEndOfStreamException&) {
        // A longer record, or a file shorter than it says: read from the file below.
      }
    }
  }
  // Also reached when the file could not be opened or gave no bytes, so such failures surface
  // through the file stream.
  return ZqScene::GetSceneInformation(ZqFileIoStream::Open(path, ZqStream::Mode::Read), path);
}

}  // namespace

// There is one hook for the whole process. Hooks do not nest: a second one replaces the first, and
// destroying either clears it.
SceneManager::ScopedStoreStepHook::ScopedStoreStepHook(std::function<void(StoreStep)> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

SceneManager::ScopedStoreStepHook::~ScopedStoreStepHook() {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = nullptr;
}

SceneManager::SceneManager(const std::string& recordingPath)
    : SceneManager(recordingPath, ProductScenesFolderExtension()) {}

SceneManager::SceneManager(const std::string& recordingPath, const std::string& scenesFolderExtension)
    : mRecordingPath(recordingPath), mScenesFolder(ScenesFolderOf(recordingPath, scenesFolderExtension)) {}

// Stops a running load before the members go away.
SceneManager::~SceneManager() { CancelLoading(); }

void SceneManager::Register(const std::shared_ptr<Information>& information, const std::string& name) {
  mScenes.push_back(information);
  // The two maps mirror each other and are changed together. An entry is made only when both the
  // object and the name are free, whereas the list receives the scene in any case.
  if (mNameOfInformation.count(information.get()) == 0 && mInformationOfName.count(name) == 0) {
    mNameOfInformation.emplace(information.get(), name);
    mInformationOfName.emplace(name, information);
  }
}

void SceneManager::LoadScenesInformation() {
  // Clears an earlier cancel, which would otherwise end this listing at its first file.
  mCancel = false;
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mNameOfInformation.clear();
  mInformationOfName.clear();
  mScenes.clear();
  mUnreadableFiles.clear();
  {
    std::lock_guard<std::mutex> queueLock(mQueueLock);
    // Forgetting the failures gives those scenes another chance in the next LoadFullScenes.
    mFailedLoads.clear();
  }
  if (ZqFileSystemUtils::IsFolder(mScenesFolder)) {
    // The names are collected before the loop, so its renames and deletions do not disturb the
    // walk. That is also why a restored scene is loaded explicitly below.
    std::vector<std::string> names = ZqFileSystemUtils::ListFolderContents(mScenesFolder, false);
    for (const std::string& name : names) {
      if (mCancel) {
        // Leaves mInformationLoaded untouched, so a cancelled first listing does not open the way
        // for AddScene.
        return;
      }
      if (EndsWith(name, kOldEnding)) {
        // Drops the four characters of ".old": "a.zqscene.old" becomes "a.zqscene".
        const std::string restored = name.substr(0, name.size() - 4);
        if (ZqFileSystemUtils::FileExists(PathOf(restored))) {
          // The store that left it had already put the complete new scene in place.
          ZqFileSystemUtils::DeleteFile(PathOf(name));
        } else {
          // Only the old file is left under a usable name, as happens when a store stops between
          // its two renames. The previous scene comes back, and the ".new" file is dropped by the
          // next branch.
          ZqFileSystemUtils::Rename(PathOf(name), PathOf(restored), false);
          LoadScene(restored);
        }
      } else if (EndsWith(name, kNewEnding)) {
        // A file still under this name never took the scene's place and may be half written.
        ZqFileSystemUtils::DeleteFile(PathOf(name));
      } else if (EndsWith(name, kSceneEnding)) {
        LoadScene(name);
      }
    }
  }
  RemoveScenesDirIfEmpty();
  mInformationLoaded = true;
}

void SceneManager::LoadScene(const std::string& name) {
  bool read = false;
  // Failures are logged and recorded but not passed on, so one bad file does not keep the rest of
  // the folder from being listed.
  try {
    const std::string path = PathOf(name);
    std::shared_ptr<Information> information = ReadInformation(path);
    read = true;
    // A cancel that arrived during the read drops the scene before it is registered or announced.
    if (mCancel) {
      return;
    }
    Register(information, name);
    mSceneAdded(information);
  } catch (const std::exception& error) {
    ZqPrintError("%s Failed to load scene: %s, from file %s", "void SceneManager::LoadScene(const std::string &)",
                 error.what(), name.c_str());
    // A receiver's failure leaves the read scene registered; only an unread file is left out.
    if (!read) mUnreadableFiles.push_back({name, error.what()});
  }
}

std::vector<SceneManager::UnreadableFile> SceneManager::UnreadableFiles() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mUnreadableFiles;
}

size_t SceneManager::QueueLength() const {
  std::lock_guard<std::mutex> lock(mQueueLock);
  return mLoadQueue.size();
}

void SceneManager::LoadFullScenes(const std::vector<std::shared_ptr<StreamGroupSource>>& sources) {
  // The queue is emptied on every way out, so that CancelLoading never waits for a load that
  // ended (a scene that failed to load included).
  struct QueueEmptier {
    SceneManager& manager;
    ~QueueEmptier() {
      std::lock_guard<std::mutex> lock(manager.mQueueLock);
      manager.mLoadQueue.clear();
      manager.mLoading = false;
    }
  } emptier{*this};
  {
    std::lock_guard<std::mutex> queueLock(mQueueLock);
    mLoading = true;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // Queues the scenes known at this moment, without those whose load has already failed. One
    // added later waits for the next call.
    for (const std::shared_ptr<Information>& information : mScenes) {
      std::lock_guard<std::mutex> queueLock(mQueueLock);
      if (mFailedLoads.count(information) == 0) {
        mLoadQueue.push_back(information);
      }
    }
  }
  size_t remaining = QueueLength();
  // Nothing here resets mCancel. After CancelLoading this loop does no work until
  // LoadScenesInformation has been called again.
  while (remaining != 0 && !mCancel) {
    std::shared_ptr<Information> information;
    bool failedBefore = false;
    {
      std::lock_guard<std::mutex> queueLock(mQueueLock);
      // Taking the entry and counting what is left happen under one lock, so a concurrent
      // PrioritizeSceneForLoading cannot come in between.
      information = mLoadQueue.front();
      mLoadQueue.pop_front();
      remaining = mLoadQueue.size();
      failedBefore = mFailedLoads.count(information) != 0;
    }
    if (failedBefore) {
      continue;  // prioritised after its load had failed
    }
    try {
      // Runs with neither lock held, so other threads can still list, add and prioritise scenes
      // during a long load.
      information->LoadCompleteScene(sources);
    } catch (const std::exception& error) {
      {
        std::lock_guard<std::mutex> queueLock(mQueueLock);
        mFailedLoads.insert(information);
      }
      // The first failure ends the call, and the rest of the queue is discarded. Since the scene
      // is now marked as failed, another call passes over it and goes on with the others.
      throw LoadFailure(information, error.what());
    }
  }
}

void SceneManager::PrioritizeSceneForLoading(std::shared_ptr<Information> information) {
  std::lock_guard<std::mutex> lock(mQueueLock);
  // Without a running load nothing would take the entry, and CancelLoading would wait for it.
  if (mLoading) {
    // The entry goes to the front and is taken next, after the scene now being loaded. Its earlier
    // place in the queue is not removed.
    mLoadQueue.push_front(std::move(information));
  }
}

void SceneManager::CancelLoading() {
  // Set before the lock is requested: a listing holds mLock throughout and looks at the flag
  // between files, so waiting first would mean waiting for the entire folder.
  mCancel = true;
  std::lock_guard<std::recursive_mutex> lock(mLock);
  // A running LoadFullScenes sees the flag after the scene it loads and empties the queue.
  while (QueueLength() != 0) {
    // mLock stays held while polling. The loader can still finish, because it empties the queue
    // under mQueueLock alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string SceneManager::GenerateUniqueFileName() const {
  long long nanoseconds = ZqTimestamp::Now().GetNanoSeconds();
  for (;;) {
    // Sixteen hexadecimal digits and the terminating zero.
    char digits[17];
    // The padding gives all names the same length: 255 nanoseconds would become
    // "00000000000000ff.zqscene". Names made from later times therefore sort later.
    std::snprintf(digits, sizeof digits, "%016" PRIx64, static_cast<uint64_t>(nanoseconds));
    std::string name = std::string(digits) + kSceneEnding;
    if (mInformationOfName.count(name) == 0) {
      return name;
    }
    // A later time; at least a nanosecond later, should the clock not have moved.
    nanoseconds = std::max(ZqTimestamp::Now().GetNanoSeconds(), nanoseconds + 1);
  }
}

void SceneManager::AddScene(std::shared_ptr<Information> information) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  // The listing clears the maps and the list, so a scene added before it would be forgotten.
  if (!mInformationLoaded) {
    throw std::runtime_error(std::string(kAddSignature) + ": Cannot call AddScene before LoadScenes");
  }
  if (mNameOfInformation.count(information.get()) != 0) {
    throw std::invalid_argument(std::string(kAddSignature) + ": Scene already exists.");
  }
  if (!information->scene) {
    throw std::invalid_argument(std::string(kAddSignature) + ": Scene is not loaded.");
  }
  // The folder is made only when the first scene needs it, and RemoveScenesDirIfEmpty takes it
  // away after the last.
  if (mScenes.empty() && !ZqFileSystemUtils::FileExists(mScenesFolder)) {
    ZqFileSystemUtils::CreateFolder(mScenesFolder, false);
  }
  const std::string name = GenerateUniqueFileName();
  Register(information, name);
  information->filePath = PathOf(name);
  StoreScene(information, PathOf(name));
  // Announced once the file is in place, so a receiver can already open it.
  mSceneAdded(information);
}

void SceneManager::UpdateScene(std::shared_ptr<Information> information) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  // The lookup goes by object address, so the caller has to pass the very object that was
  // registered; an equal copy counts as unknown.
  const auto found = mNameOfInformation.find(information.get());
  if (found == mNameOfInformation.end()) {
    throw std::invalid_argument(std::string(kUpdateSignature) + ": Scene does not exists.");
  }
  if (!information->scene) {
    throw std::invalid_argument(std::string(kUpdateSignature) + ": Scene is not loaded.");
  }
  // The scene keeps its file name, and no signal is raised for an update.
  StoreScene(information, PathOf(found->second));
}

// Never writes into the existing file. The scene is first written in full to "a.zqscene.new"; then
// "a.zqscene" becomes "a.zqscene.old", the new file takes the name, and the old one is deleted. If
// the process stops along the way, the previous scene or the new one is still there in full for
// the next listing.
void SceneManager::StoreScene(const std::shared_ptr<Information>& information, const std::string& path) {
  const std::string newPath = path + ".new";
  const std::string oldPath = path + ".old";
  {
    auto stream = std::make_shared<ZqFileIoStream>(newPath, ZqStream::Mode::ReadWriteTruncate);
    stream->SetBufferSize(kStoreBufferBytes);
    Step(StoreStep::NewFileOpened);
    ZqPrintMessage("Starting storing scene");
    const auto started = std::chrono::steady_clock::now();
    try {
      information->scene->StoreToStream(stream);
      Step(StoreStep::SceneWritten);
      // Complete on the disk before it may take the scene's name.
      stream->SetFsyncOnClose(true);
      // Closed inside the try block, so that a failure while flushing also discards the new file.
      stream->Close();
    } catch (...) {
      // The stream is let go before its file is deleted.
      stream.reset();
      ZqFileSystemUtils::DeleteFile(newPath);
      throw;
    }
    Step(StoreStep::NewFileSynced);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ZqPrintMessage("Finished storing scene in %.2f", milliseconds);
  }
  if (ZqFileSystemUtils::FileExists(path)) {
    RenameOrThrow(path, oldPath);
    Step(StoreStep::OldFileMovedAside);
    try {
      RenameOrThrow(newPath, path);
    } catch (...) {
      // The old scene takes its name back; the error reaches the caller.
      std::error_code ignored;
      // Uses the non-throwing form so that the first error is the one rethrown. Should this rename
      // fail too, the ".old" file remains and the next listing restores it.
      std::filesystem::rename(oldPath, path, ignored);
      throw;
    }
    Step(StoreStep::NewFileMovedIntoPlace);
    // If the process stops just before this, both files exist, and the next listing deletes the
    // old one.
    ZqFileSystemUtils::DeleteFile(oldPath);
    Step(StoreStep::OldFileRemoved);
  } else {
    // First store of this scene: there is nothing to move aside, so one rename is enough.
    RenameOrThrow(newPath, path);
    Step(StoreStep::NewFileMovedIntoPlace);
  }
}

void SceneManager::RemoveScene(std::shared_ptr<Information> information) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  // Raised before anything changes, while the scene is still registered and its file still on
  // disk.
  mSceneWillBeRemoved(information);
  const auto found = mNameOfInformation.find(information.get());
  if (found == mNameOfInformation.end()) {
    throw std::invalid_argument(std::string(kRemoveSignature) + ": Scene does not exist.");
  }
  // Copied because erasing the entry below destroys the string it refers to.
  const std::string name = found->second;
  mNameOfInformation.erase(found);
  mInformationOfName.erase(name);
  mScenes.remove(information);
  {
    std::lock_guard<std::mutex> queueLock(mQueueLock);
    // The set holds shared pointers, so a forgotten entry would keep the removed scene's
    // information alive.
    mFailedLoads.erase(information);
  }
  ZqFileSystemUtils::DeleteFile(PathOf(name));
  RemoveScenesDirIfEmpty();
}

std::list<std::shared_ptr<SceneManager::Information>> SceneManager::Scenes() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  // Returns a copy, so callers can go through it after the lock is released.
  return mScenes;
}

void SceneManager::RemoveScenesDirIfEmpty() {
  if (!mScenes.empty() || !ZqFileSystemUtils::IsFolder(mScenesFolder)) {
    return;
  }
  // The macOS Finder leaves this file behind, and it alone would keep the folder from counting as
  // empty.
  const std::string finderFile = mScenesFolder + "/.DS_Store";
  if (ZqFileSystemUtils::IsFile(finderFile)) {
    ZqFileSystemUtils::DeleteFile(finderFile);
  }
  if (ZqFileSystemUtils::IsFolderEmpty(mScenesFolder)) {
    ZqFileSystemUtils::DeleteFolder(mScenesFolder);
  } else {
    // Reached for instance when unreadable scene files remain: they are not in mScenes, yet they
    // are kept on disk.
    ZqPrintWarning("%s Scenes directory '%s' contains no scenes, but could not be deleted becaus it is not empty",
                   "void SceneManager::RemoveScenesDirIfEmpty()", mScenesFolder.c_str());
  }
}
