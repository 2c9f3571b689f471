#pragma once

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/node/TerminatingNode.h>
#include <core/module/ZqEngineModule.h>

#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CoefficientLookupTable;
class FilterEffectProvider;
class ZqEngine;

// The engine module that plays the live listening path: the terminating node of the live graph
// (node "Audio engine", sinks "Left sink" and "Right sink", or "Mono sink"; each takes one
// source), the module "com.brellix.AudioEngine" that fills the role of the live endpoint, and
// that endpoint. Each platform derives its own, which starts itself when a sink gets a source
// and stops when no sink has one.
//
// As the live endpoint it hands out the equaliser presets, read when the module is first
// installed, and the equaliser's filter factory over the built-in coefficient tables of the
// array-processing resources, whose tables are read then on the internal pool (task
// "Initialize filtertable"; kTablesReadMessage is logged once they are read). Both are kept for
// the engine's life. The factory is handed out from the install on: a filter asked of it while
// the tables are still being read waits for them (at most kTablesWaitSeconds, once), so that
// beams and maps made early are equalised as later ones. Where the tables or the presets cannot
// be read, that is logged once and the endpoint hands out none of that part: beams then start
// with a flat equaliser.
class AudioEngine : public TerminatingNode, public ZqEngineModule, public AudioEndpoint {
 public:
  static constexpr const char* kModuleId = "com.brellix.AudioEngine";
  // The role it fills: other parts find the live endpoint through it.
  static constexpr const char* kAudioEndpointRoleId = "com.brellix.app.AudioEndpoint";
  static constexpr const char* kNodeName = "Audio engine";
  static constexpr const char* kLeftSink = "Left sink";
  static constexpr const char* kRightSink = "Right sink";
  static constexpr const char* kMonoSink = "Mono sink";
  static constexpr const char* kTablesReadMessage = "The equaliser's filter tables are read: live beams are equalised";
  // How long the first filter asked of the factory waits for the tables; later ones do not
  // wait once that has passed.
  static constexpr int kTablesWaitSeconds = 10;

  // Where the equaliser presets lie: the factory presets the program ships (only read) and the
  // user's own.
  struct EqualizerPresetFolders {
    std::filesystem::path factory;
    std::filesystem::path user;
    // "eqpresets" of the program's data folder (share/<program> beside the folder of its
    // executable, as the build and the installation lay it out) and of its settings folder
    // ($XDG_DATA_HOME/Brellix/<program>).
    static EqualizerPresetFolders OfProgram();
  };

  // Without presetFolders, the program's (EqualizerPresetFolders::OfProgram, found on install).
  explicit AudioEngine(bool mono, std::optional<EqualizerPresetFolders> presetFolders = std::nullopt);
  // Waits for the table task to end.
  ~AudioEngine() override;

  // ("Mono sink", single source) for mono, else ("Left sink", single), ("Right sink", single).
  static std::vector<std::pair<std::string, bool>> GetSinkVector(bool mono);

  // Starts playing when a graph has set the endpoint's processing rate and the engine is not
  // playing; stops playing when it plays.
  virtual void Start() = 0;
  virtual void Stop() = 0;

  // Readies the equaliser's factory and presets (on the first install only), then records the
  // engine.
  void OnModuleInstall(ZqEngine& engine) override;
  // Stops, then forgets the engine.
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  // "Audio parameters".
  std::string GetModuleName() override;
  std::list<std::string> GetModuleRoles() override;

  // The name of the output device in use; empty until one is chosen. Any thread.
  std::string GetDeviceName() const;
  void SetDeviceName(std::string name);

 protected:
  // Null until installed and after removal.
  ZqEngine* GetEngine() const { return mEngine; }

 private:
  void ReadyEqualizer();

  ZqEngine* mEngine = nullptr;
  std::optional<EqualizerPresetFolders> mPresetFolders;
  class PendingFilterFactory;

  bool mEqualizerReady = false;
  // Handed out at install; forwards to the provider once the table task has read its tables.
  std::unique_ptr<PendingFilterFactory> mPendingFactory;
  std::unique_ptr<FilterEffectProvider> mFilterFactory;
  // Set by the table task before it ends; held for the engine's life, so that beams made later
  // find every table in memory.
  std::vector<std::shared_ptr<const CoefficientLookupTable>> mRetainedTables;
  std::shared_future<void> mTablesRead;
  // Ready once the table task has ended, its failure path included (it uses this engine).
  std::shared_future<void> mTableTaskEnded;
  mutable std::mutex mDeviceNameMutex;
  std::string mDeviceName;
};
