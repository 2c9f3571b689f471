#pragma once

#include <core/scene/ZqSequenceableStates.h>
#include <core/scenemodel/ZqPresenceTimeline.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/scenemodel/ZqSourceIdentifier.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class StreamGroupSource;
class ZqInputStream;
class ZqKeyValueList;
class ZqOutputStream;

// A scene: a name, a description, the scene-level states (camera layout, temperature, the
// processing graph's states) and the sources it plays, each present over a part of the scene's
// time. Not locked: one thread at a time.
//
// Scene file (".zqscene"): the bytes "ZQSC", a little-endian 16-bit major and minor version,
// then for 5.1 two lists in the binary key-value form: the information ("name", "description",
// "sceneStartTime", "sceneEndTime") and the scene (AsList). 5.0 files hold the scene list alone;
// 4.0 files are read by the legacy scene loader. Files are always written as 5.1.
//
// Scene list: "name", "description", "stateTransitions" (the scene-level states), "sources"
// (one list per source: "start", "end" (DistantFuture() for a source without end) and "data",
// the source's AsList()).
class ZqScene : public ZqSequenceableStates {
 public:
  using Sources = ZqPresenceTimeline<ZqSceneSource>;
  using SourceSet = Sources::ItemSet;

  // What stands for a scene file before its scene is loaded. The fields are open to its owners;
  // it has no lock.
  struct ZqSceneInformation {
    // Reads "name", "description", "sceneStartTime" and "sceneEndTime" (all required: the
    // key-value list's errors pass through).
    ZqSceneInformation(const ZqKeyValueList& information, const std::string& path);
    ZqSceneInformation(std::string sceneName, std::string sceneDescription, ZqTimestamp start, ZqTimestamp end,
                       std::string path);

    // Loads the scene of the file unless it is loaded: fires loadProgress with fractions and
    // "Loading scene...", keeps the scene (named by the information's name) and fires 1.0 and
    // "Finished loading scene". The file's and the reader's errors pass through.
    void LoadCompleteScene(const std::vector<std::shared_ptr<StreamGroupSource>>& sources);

    std::string name;
    std::string description;
    ZqTimestamp sceneStartTime;
    ZqTimestamp sceneEndTime;
    std::string filePath;
    // Empty until loaded.
    std::shared_ptr<ZqScene> scene;
    // Fired on the loading thread: fraction, message.
    ZqSignal<void(double, const std::string&)> loadProgress;
  };

  ZqScene() = default;
  static std::shared_ptr<ZqScene> CreateEmpty();

  const std::string& GetName() const { return mName; }
  void SetName(const std::string& name) { mName = name; }
  const std::string& GetDescription() const { return mDescription; }
  void SetDescription(const std::string& description) { mDescription = description; }

  // Where the first source begins and the last ends; DistantPast() without sources.
  ZqTimestamp GetStartTime() const { return mSources.FirstKey(); }
  ZqTimestamp GetEndTime() const { return mSources.LastKey(); }
  // True while the scene has no scene-level states (sources do not count).
  bool IsEmpty() const { return !HasAnyStates(); }

  // A new source without states or tracks, present over [start, end).
  std::shared_ptr<ZqSceneSource> CreateAndAddSource(const ZqSourceIdentifier& id, ZqTimestamp start, ZqTimestamp end);
  SourceSet GetSourcesForTime(const ZqTimestamp& t) const;
  SourceSet GetSourcesAddedSinceLastUpdate(const ZqTimestamp& t, const ZqTimestamp& lastUpdate) const;
  SourceSet GetSourcesRemovedSinceLastUpdate(const ZqTimestamp& t, const ZqTimestamp& lastUpdate) const;

  Sources::Map::iterator SourcesBegin() { return mSources.begin(); }
  Sources::Map::iterator SourcesEnd() { return mSources.end(); }
  Sources::Map::const_iterator SourcesBegin() const { return mSources.begin(); }
  Sources::Map::const_iterator SourcesEnd() const { return mSources.end(); }

  ZqKeyValueList AsList() const;
  // `sources` resolve source identifiers of the older form. The key-value list's, the states'
  // and the identifiers' errors pass through.
  static std::shared_ptr<ZqScene> LoadFromKeyValueList(const ZqKeyValueList& list,
                                                       const std::vector<std::shared_ptr<StreamGroupSource>>& sources);

  // Writes a 5.1 scene file at the write position (the stream must allow moving it back).
  void StoreToStream(std::shared_ptr<ZqOutputStream> stream);
  // Reads a scene file of version 5.1, 5.0 or 4.0. Throws std::runtime_error "static
  // std::shared_ptr<ZqScene> ZqScene::LoadFromStream(...): Invalid file. Expected prefix: ZQSC"
  // and "...: Unsupported scene file version <major>.<minor>", and the readers' and the stream's
  // errors. `progress` (may be empty) receives fractions of the load on the calling thread.
  static std::shared_ptr<ZqScene> LoadFromStream(std::shared_ptr<ZqInputStream> stream,
                                                 const std::vector<std::shared_ptr<StreamGroupSource>>& sources,
                                                 std::function<void(double)> progress);
  // Reads only the information of a 5.1 or a 4.0 scene file; `path` is recorded in it. Throws
  // as LoadFromStream with this function's signature; 5.0 files are unsupported here.
  static std::shared_ptr<ZqSceneInformation> GetSceneInformation(std::shared_ptr<ZqInputStream> stream,
                                                                 const std::string& path);

 private:
  Sources mSources;
  std::string mName;
  std::string mDescription;
};

inline ZqScene::Sources::Map::iterator begin(ZqScene& scene) { return scene.SourcesBegin(); }
inline ZqScene::Sources::Map::iterator end(ZqScene& scene) { return scene.SourcesEnd(); }
inline ZqScene::Sources::Map::const_iterator begin(const ZqScene& scene) { return scene.SourcesBegin(); }
inline ZqScene::Sources::Map::const_iterator end(const ZqScene& scene) { return scene.SourcesEnd(); }
