#pragma once

#include <core/scenemodel/ZqScene.h>

#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class StreamGroupSource;

// The scenes of one recording: one ".zqscene" file per scene in the scenes folder beside the
// recording (the recording's path without the ending of its last component, followed by the
// product's scenes-folder extension: "/data/hall.zql" keeps its scenes in "/data/hall.velscenes").
// Listing reads only each file's information; full scenes load later, in an order the caller can
// steer. Files are replaced through a ".new" and an ".old" companion; leftovers of an interrupted
// store are tidied at the next listing, so a scene file is always the old or the new scene whole.
//
// Threads: listing and loading run on a background thread, prioritising and cancelling come
// from any other, adding, updating and removing from task threads. The manager lock (recursive)
// guards the list, the index and the files and is held while the signals fire; the queue lock
// guards the load queue alone and is taken after the manager lock. No lock is held while a full
// scene loads. The owner lets a running LoadScenesInformation or LoadFullScenes return before
// it destroys the manager.
class SceneManager {
 public:
  using Information = ZqScene::ZqSceneInformation;
  using InformationSignal = ZqSignal<void(std::shared_ptr<Information>)>;

  // The steps of a store, in order, for the scoped seam below.
  enum class StoreStep {
    NewFileOpened,
    SceneWritten,
    NewFileSynced,
    OldFileMovedAside,
    NewFileMovedIntoPlace,
    OldFileRemoved,
  };

  // While it lives, `hook` is called at each step of every store of this process (tests stop a
  // store there).
  class ScopedStoreStepHook {
   public:
    explicit ScopedStoreStepHook(std::function<void(StoreStep)> hook);
    ~ScopedStoreStepHook();
    ScopedStoreStepHook(const ScopedStoreStepHook&) = delete;
    ScopedStoreStepHook& operator=(const ScopedStoreStepHook&) = delete;
  };

  // The scenes folder extension of the running product (ZqEngine's main module); ".zqscenes"
  // without one.
  explicit SceneManager(const std::string& recordingPath);
  SceneManager(const std::string& recordingPath, const std::string& scenesFolderExtension);
  // Cancels the loading first.
  ~SceneManager();
  SceneManager(const SceneManager&) = delete;
  SceneManager& operator=(const SceneManager&) = delete;

  const std::string& GetScenesFolder() const { return mScenesFolder; }

  // Re-reads the folder: restores a lone ".old" file, deletes ".new" files and ".old" files
  // beside their scene, registers the information of every scene file (a file that cannot be
  // read is logged and left out) and removes a folder without scenes. Returns early, without
  // tidying, when cancelled. A folder that cannot be listed throws.
  void LoadScenesInformation();
  // A scene file whose information could not be read at the last listing: its name in the
  // scenes folder and the reader's text.
  struct UnreadableFile {
    std::string name;
    std::string reason;
  };
  // The files the last LoadScenesInformation left out because they could not be read, in
  // listing order.
  std::vector<UnreadableFile> UnreadableFiles() const;
  // A full scene that could not be loaded: the loader's text, and the scene it failed on.
  class LoadFailure : public std::runtime_error {
   public:
    LoadFailure(std::shared_ptr<Information> information, const std::string& reason)
        : std::runtime_error(reason), mInformation(std::move(information)) {}
    const std::shared_ptr<Information>& GetInformation() const { return mInformation; }

   private:
    std::shared_ptr<Information> mInformation;
  };

  // Loads the full scenes of every registered information in queue order (prioritised ones
  // first). A scene that fails to load ends the call with a LoadFailure naming it; the queue is
  // empty whenever this returns. A scene whose load failed is not tried again until the folder
  // is read again, so that a caller may call once more to load the others.
  void LoadFullScenes(const std::vector<std::shared_ptr<StreamGroupSource>>& sources);
  // Puts the information at the front of the running load's queue; without a running load it is
  // dropped.
  void PrioritizeSceneForLoading(std::shared_ptr<Information> information);
  // Stops running loads; returns once no load is queued.
  void CancelLoading();

  // Gives the loaded scene a new file, writes it and fires the added signal. Throws
  // std::runtime_error "...: Cannot call AddScene before LoadScenes", std::invalid_argument
  // "...: Scene already exists." and "...: Scene is not loaded.", and the store's errors.
  void AddScene(std::shared_ptr<Information> information);
  // Rewrites the scene's file. Throws std::invalid_argument "...: Scene does not exists." and
  // "...: Scene is not loaded.", and the store's errors.
  void UpdateScene(std::shared_ptr<Information> information);
  // Fires the will-be-removed signal, unregisters the scene and deletes its file. Throws
  // std::invalid_argument "...: Scene does not exist." (after the signal).
  void RemoveScene(std::shared_ptr<Information> information);
  // A copy of the registered scenes in the order they were loaded or added.
  std::list<std::shared_ptr<Information>> Scenes() const;

  InformationSignal& GetSceneAddedSignal() { return mSceneAdded; }
  InformationSignal& GetSceneWillBeRemovedSignal() { return mSceneWillBeRemoved; }

 private:
  void LoadScene(const std::string& name);
  // Writes the scene to path + ".new", synced and closed, then replaces the file at path by it.
  // When the new file cannot take the name the old file is put back and the error thrown.
  void StoreScene(const std::shared_ptr<Information>& information, const std::string& path);
  std::string GenerateUniqueFileName() const;
  void RemoveScenesDirIfEmpty();
  std::string PathOf(const std::string& name) const { return mScenesFolder + "/" + name; }
  void Register(const std::shared_ptr<Information>& information, const std::string& name);
  size_t QueueLength() const;

  std::string mRecordingPath;
  std::string mScenesFolder;
  std::map<const Information*, std::string> mNameOfInformation;
  std::map<std::string, std::shared_ptr<Information>> mInformationOfName;
  std::list<std::shared_ptr<Information>> mScenes;
  std::vector<UnreadableFile> mUnreadableFiles;
  bool mInformationLoaded = false;
  std::atomic<bool> mCancel{false};
  InformationSignal mSceneAdded;
  InformationSignal mSceneWillBeRemoved;
  mutable std::recursive_mutex mLock;
  mutable std::mutex mQueueLock;
  std::deque<std::shared_ptr<Information>> mLoadQueue;
  // The scenes whose full load failed since the folder was read; guarded by the queue lock.
  std::set<std::shared_ptr<Information>> mFailedLoads;
  // Whether LoadFullScenes runs; guarded by the queue lock.
  bool mLoading = false;
};
