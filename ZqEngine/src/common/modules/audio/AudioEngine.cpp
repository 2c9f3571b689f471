#include <modules/audio/AudioEngine.h>

#include <core/audio/effects/CoefficientLookupFilter.h>
#include <core/audio/effects/FilterEffectProvider.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/audio/endpoint/AudioEndpointGraphLock.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <set>
#include <utility>

namespace {

constexpr const char* kPresetFolderName = "eqpresets";

}  // namespace

// The factory the engine hands out before its tables are read: each filter asked of it waits
// for the table task, then comes from the provider the task made. Without tables (the task
// failed, or the first wait ran out) it throws, and the equaliser that asked stays flat.
class AudioEngine::PendingFilterFactory : public AudioEffectFactory {
 public:
  explicit PendingFilterFactory(std::shared_future<void> read) : mRead(std::move(read)) {}

  // Called by the table task before its future is made ready.
  void SetProvider(FilterEffectProvider* provider) { mProvider = provider; }

  std::shared_ptr<const CoefficientLookupTable> GetCoefficientLookupTable(FilterId id) override {
    return Provider().GetCoefficientLookupTable(id);
  }
  std::unique_ptr<CoefficientLookupFilter> CreateCoefficientLookupFilter(FilterId id, double sampleRateHz) override {
    return Provider().CreateCoefficientLookupFilter(id, sampleRateHz);
  }

 private:
  FilterEffectProvider& Provider() {
    if (!mGaveUp.load() && mRead.wait_for(std::chrono::seconds(kTablesWaitSeconds)) == std::future_status::timeout &&
        !mGaveUp.exchange(true)) {
      ZqPrintWarning("The equaliser's filter tables are still being read after %d s: listening is not equalised",
                     kTablesWaitSeconds);
    }
    if (mRead.wait_for(std::chrono::seconds(0)) != std::future_status::ready || mProvider == nullptr) {
      throw ZqException(ZqErrorKind::Unavailable, "The equaliser's filter tables are not read");
    }
    return *mProvider;
  }

  std::shared_future<void> mRead;
  FilterEffectProvider* mProvider = nullptr;  // written before mRead is ready, read after
  std::atomic<bool> mGaveUp{false};
};

AudioEngine::EqualizerPresetFolders AudioEngine::EqualizerPresetFolders::OfProgram() {
  const ZqPlatform* platform = ZqPlatform::GetInstance();
  const std::filesystem::path executable = platform->GetProductExecutablePath("");
  const std::filesystem::path data = executable.parent_path().parent_path() / "share" / executable.filename();
  return {data / kPresetFolderName, platform->GetDirectory(ZqPlatform::SystemDirectory::Settings) / kPresetFolderName};
}

AudioEngine::AudioEngine(bool mono, std::optional<EqualizerPresetFolders> presetFolders)
    : TerminatingNode(kNodeName, {}, GetSinkVector(mono)), mPresetFolders(std::move(presetFolders)) {}

AudioEngine::~AudioEngine() {
  // The table task uses this endpoint until it has ended.
  if (mTableTaskEnded.valid()) {
    mTableTaskEnded.wait();
  }
}

void AudioEngine::ReadyEqualizer() {
  if (mEqualizerReady) {
    return;
  }
  mEqualizerReady = true;

  // The tables are read off the start-up path (a store that hangs must not hold the program
  // up) and kept for the engine's life, so that beams made later find them in memory. The
  // factory is handed out at once: a filter made before the tables are read waits for them.
  auto read = std::make_shared<std::promise<void>>();
  mTablesRead = read->get_future().share();
  mPendingFactory = std::make_unique<PendingFilterFactory>(mTablesRead);
  SetAudioEffectFactory(mPendingFactory.get());
  auto ended = std::make_shared<std::promise<void>>();
  mTableTaskEnded = ended->get_future().share();
  const auto task = [this, read, ended] {
    // Set when the task leaves, on every path: the destructor waits for it.
    struct Ended {
      std::shared_ptr<std::promise<void>> promise;
      ~Ended() { promise->set_value(); }
    } leaving{ended};
    bool released = false;
    try {
      auto factory = std::make_unique<FilterEffectProvider>();
      std::vector<std::shared_ptr<const CoefficientLookupTable>> tables;
      for (const auto id : {AudioEffectFactory::Highpass, AudioEffectFactory::Lowpass, AudioEffectFactory::Highshelf,
                            AudioEffectFactory::Lowshelf, AudioEffectFactory::Peak}) {
        tables.push_back(factory->GetCoefficientLookupTable(id));
      }
      mRetainedTables = std::move(tables);
      mFilterFactory = std::move(factory);
      mPendingFactory->SetProvider(mFilterFactory.get());
      released = true;
      read->set_value();
      ZqPrintMessage("%s", kTablesReadMessage);
    } catch (const std::exception& error) {
      // The waiters are released first: one of them may hold the graph lock.
      if (!released) read->set_value();
      {
        const AudioEndpointGraphLock lock(this, AudioEndpointGraphLock::Mode::Write);
        SetAudioEffectFactory(nullptr);
      }
      ZqPrintWarning("The equaliser's filter tables cannot be read (%s): listening is not equalised", error.what());
    }
  };
  try {
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(task, "Initialize filtertable");
  } catch (const std::exception& error) {
    ZqPrintError("Cannot read the equaliser's filter tables in the background (%s): reading them here", error.what());
    task();
  }

  try {
    if (!mPresetFolders) {
      mPresetFolders = EqualizerPresetFolders::OfProgram();
    }
    auto presets = std::make_shared<ParametricEqualizerPresetManager>(mPresetFolders->factory.string(),
                                                                      mPresetFolders->user.string());
    presets->LoadPresets();
    // A beam starts with the product's default preset: without it no beam could be made.
    const std::string& preset = ProcessingSettings::Current().defaultEqualizerPreset;
    if (presets->GetPresetNames(ParametricEqualizerPresetManager::SystemPreset).count(preset) == 0) {
      ZqPrintWarning("The factory equaliser presets in %s lack \"%s\": beams start with a flat equaliser",
                     mPresetFolders->factory.c_str(), preset.c_str());
      return;
    }
    SetParametricEqualizerPresetManager(std::move(presets));
  } catch (const std::exception& error) {
    ZqPrintWarning("The equaliser presets cannot be read (%s): beams start with a flat equaliser", error.what());
  }
}

std::vector<std::pair<std::string, bool>> AudioEngine::GetSinkVector(bool mono) {
  if (mono) {
    return {{kMonoSink, false}};
  }
  return {{kLeftSink, false}, {kRightSink, false}};
}

void AudioEngine::OnModuleInstall(ZqEngine& engine) {
  ReadyEqualizer();
  mEngine = &engine;
}

void AudioEngine::OnModuleRemove() {
  Stop();
  mEngine = nullptr;
}

std::string AudioEngine::GetModuleId() { return kModuleId; }

std::string AudioEngine::GetModuleName() { return "Audio parameters"; }

std::list<std::string> AudioEngine::GetModuleRoles() { return {kAudioEndpointRoleId}; }

std::string AudioEngine::GetDeviceName() const {
  std::lock_guard<std::mutex> lock(mDeviceNameMutex);
  return mDeviceName;
}

void AudioEngine::SetDeviceName(std::string name) {
  std::lock_guard<std::mutex> lock(mDeviceNameMutex);
  mDeviceName = std::move(name);
}
