/*
 * Owns the modules of the one engine a process may have, and takes them through registration,
 * loading, use and removal. Modules are registered first; loading then walks the dependencies
 * depth first and records the order, and destruction follows that order backwards. Roles map to
 * the modules that fill them, so callers can find a module without knowing its id. The static
 * methods reach the current engine through engineInstance, which is set when the main module is
 * adopted and cleared just before that module is destroyed.
 */
#include <core/engine/ZqEngine.h>
#include <core/engine/ZqEngineInstance.h>

#include <core/engine/DefaultMainModule.h>
#include <core/engine/ProductMainModule.h>

#include <core/module/StreamsLifetimeManager.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/store/events/SystemEvent.h>

#include <zqf/debug/ZqPrecondition.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <stdexcept>

namespace {

// Atomic because the static lookups read it without taking a lock.
std::atomic<ZqEngine*> engineInstance{nullptr};

std::string StartStopText(const char* verb, const ZqEngineMainModule& mainModule) {
  return std::string(verb) + " " + mainModule.GetProductName() + " " +
         mainModule.GetProductVersion().ToString(ZqVersion::Full);
}

// Tells the module filling the streams lifetime manager's role of a recording opened while an
// engine exists.
void TellStreamsLifetimeManager(const std::string& path, const std::shared_ptr<MultiplexedInputStreams>& reader) {
  // The observer stays installed after the engine is gone. Without this check each recording
  // opened then would log a "No ZqEngine instance" error.
  if (!ZqEngine::HasInstance()) return;
  if (StreamsLifetimeManager* manager = ZqEngine::GetStreamsLifetimeManager()) manager->StreamsOpened(path, reader);
}

}  // namespace

// A main module passed in is adopted as it is, so its Setup is the caller's task; only the default
// one is set up here.
ZqEngine::ZqEngine(std::unique_ptr<ProductMainModule> mainModule, bool verbose) : mVerbose(verbose) {
  if (!mainModule) {
    mainModule = std::make_unique<DefaultMainModule>();
    mainModule->Setup(nullptr);
  }
  AdoptMainModule(std::move(mainModule));
}

// For callers that cannot go on without an engine: it ends the process where FindMainModule
// returns null.
ProductMainModule& ZqEngine::GetMainModule() {
  ZqEngine* engine = Instance();
  if (engine == nullptr || !engine->mMainModule) {
    ZqPrintError("%s: No ZqEngine instance", "static ProductMainModule &ZqEngine::GetMainModule()");
    std::terminate();
  }
  // Every main module came through the constructor above.
  return static_cast<ProductMainModule&>(*engine->mMainModule);
}

// Null also while the main module itself is being destroyed, since Destroy clears the instance
// first.
ProductMainModule* ZqEngine::FindMainModule() {
  ZqEngine* engine = Instance();
  return engine == nullptr || !engine->mMainModule ? nullptr
                                                   : static_cast<ProductMainModule*>(engine->mMainModule.get());
}

// Without an engine the event is dropped silently.
void ZqEngine::LogToMainModule(const SystemEvent& event) {
  if (ProductMainModule* main = FindMainModule()) {
    main->LogSystemEvent(event.type, event.subtype, event.severity, event.message, event.listable);
  }
}

void ZqEngine::AdoptMainModule(std::unique_ptr<ZqEngineMainModule> mainModule) {
  ZQ_PRECONDITION("ZqEngine::ZqEngine(ProductMainModule *, bool)", __FILE__, engineInstance == nullptr);
  engineInstance = this;
  ZqlFileUtils::SetOpenedRecordingObserver(&TellStreamsLifetimeManager);
  mMainModule = std::move(mainModule);
  mMainModuleId = mMainModule->GetModuleId();
  // Registered by plain pointer so that loading finds it like other modules. Ownership stays with
  // mMainModule, and this registration's owned pointer is left empty.
  mRegisteredModules[mMainModuleId].module = mMainModule.get();
}

ZqEngine::~ZqEngine() {
  // Nothing may leave the destructor: a failure here stops the process.
  try {
    Destroy();
  } catch (...) {
    std::terminate();
  }
}

// The steps depend on their order: modules are warned while all of them are still loaded, then
// roles vanish, then modules go, and the main module is last so that it can still log the
// shutdown.
void ZqEngine::Destroy() {
  if (mVerbose) {
    ZqPrintMessage("ZqEngine::~ZqEngine() destruction starting");
  }
  ModulesWillBeUnloaded();
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // From here a role lookup simply finds nothing, instead of reporting a role whose module is no
    // longer loaded.
    mRoles.clear();
  }
  // Backwards, so a module goes before those it depends on: if A needs B, the load order is B, A
  // and A is removed first.
  while (!mLoadOrder.empty()) {
    // Copied, because the entry is popped while the id is still in use.
    const std::string moduleId = mLoadOrder.back();
    if (mVerbose) {
      ZqPrintMessage("ZqEngine::~ZqEngine() Removing %s ", moduleId.c_str());
    }
    // A module whose install hook failed never counted as loaded: it is deleted without a call.
    if (mLoadedModules.count(moduleId) != 0) {
      try {
        UnloadModule(moduleId);
      } catch (...) {
        ZqPrintError("%s:%d: Terminating.", __FILE__, __LINE__);
        std::terminate();
      }
    }
    // The main module stays findable until the other modules are gone; its object is released
    // further down.
    if (moduleId != mMainModuleId) {
      mRegisteredModules.erase(moduleId);
    }
    mLoadOrder.pop_back();
  }
  mLoadedModules.clear();
  // Registered modules that never loaded, in ascending id order (the map's order).
  for (auto& [moduleId, registration] : mRegisteredModules) {
    registration.owned.reset();
  }
  mRegisteredModules.clear();
  engineInstance = nullptr;
  if (mVerbose) {
    mMainModule->LogSystemEvent("System", "SystemShutdown", SystemEventSeverity::Message,
                                StartStopText("Stopped", *mMainModule), ZqKeyValueList());
  }
  mMainModule.reset();
  if (mVerbose) {
    ZqPrintMessage("ZqEngine::~ZqEngine() finished");
  }
  if (mTerminateFunction) {
    // Moved to a local so that the member is already empty while the function runs. By now the
    // modules and the main module no longer exist.
    std::function<void()> terminate = std::move(mTerminateFunction);
    mTerminateFunction = nullptr;
    terminate();
  }
}

void ZqEngine::RegisterModule(std::unique_ptr<ZqEngineModule>&& module) {
  if (mLoadingStarted) {
    throw std::runtime_error("ZqEngine::RegisterModule: Cannot register modules when loading has started.");
  }
  const std::string moduleId = module->GetModuleId();
  Registration& registration = mRegisteredModules[moduleId];
  // The last registration wins; the module it replaces never loaded and is deleted.
  registration.module = module.get();
  // The raw pointer had to be taken before this move, which leaves the argument empty.
  registration.owned = std::move(module);
}

// An empty id loads the main module, and with it whatever it depends on.
void ZqEngine::LoadModules(std::string moduleId) {
  LoadModule(moduleId.empty() ? mMainModuleId : moduleId);
  ModulesFinishedLoaded();
}

void ZqEngine::LoadModule(std::string moduleId) {
  // Set before the first module loads and not reset on failure, so registration stays closed from
  // here on.
  mLoadingStarted = true;
  std::lock_guard<std::recursive_mutex> lock(mLock);
  LoadModuleUnlocked(moduleId);
}

// The caller holds mLock. Dependencies load first by recursion, with mLoading as the stack of
// modules in progress. If the main module needs A and A needs B, the resulting order is B, A,
// main.
void ZqEngine::LoadModuleUnlocked(const std::string& moduleId) {
  // Looks in the set directly, because IsModuleLoaded answers true for the main module even before
  // it has loaded and would keep it from loading here.
  if (mLoadedModules.count(moduleId) != 0) {
    throw std::invalid_argument("ZqEngine::LoadModule() module '" + moduleId + "' already loaded");
  }
  ZqEngineModule* module = FindRegistered(moduleId);
  if (module == nullptr) {
    throw std::invalid_argument("ZqEngine::LoadModule() unknown module id '" + moduleId + "'");
  }
  // A module already on the stack has been reached again through its own dependencies. For A
  // needing B needing A the message reads 'A' -> 'B' -> 'A'.
  if (std::find(mLoading.begin(), mLoading.end(), moduleId) != mLoading.end()) {
    std::string chain;
    for (auto it = std::find(mLoading.begin(), mLoading.end(), moduleId); it != mLoading.end(); ++it) {
      chain += "'" + *it + "' -> ";
    }
    throw std::invalid_argument("ZqEngine::LoadModule() dependency cycle: " + chain + "'" + moduleId + "'");
  }
  mLoading.push_back(moduleId);
  try {
    for (const std::string& dependency : module->GetModuleDependencies()) {
      // A dependency shared by several modules loads once. The main module counts as loaded here,
      // so naming it as a dependency makes no cycle.
      if (!IsModuleLoaded(dependency)) {
        LoadModuleUnlocked(dependency);
      }
    }
  } catch (...) {
    // The stack must be unwound on failure, or a later attempt to load this module would be
    // reported as a cycle.
    mLoading.pop_back();
    throw;
  }
  mLoading.pop_back();
  for (const std::string& role : module->GetModuleRoles()) {
    if (mRoles.count(role) != 0) {
      throw ZqException(ZqErrorKind::AlreadyExists, std::string("void ZqEngine::LoadModule(std::string)") +
                                                        " There is already registrered a module with role '" + role +
                                                        "'");
    }
    mRoles[role] = module;
  }
  // Recorded before the install hook, so that Destroy still deletes the module in its proper place
  // if the hook throws. The loaded set gets it only after the hook succeeds.
  mLoadOrder.push_back(moduleId);
  module->OnModuleInstall(*this);
  mLoadedModules.insert(moduleId);
  if (mVerbose) {
    ZqPrintMessage("ZqEngine::LoadModule: Loaded %s", moduleId.c_str());
  }
}

// Runs the hooks in load order, so a module's dependencies have had theirs before it. The lock is
// held throughout and is recursive, so a hook may query the engine on this thread.
void ZqEngine::ModulesFinishedLoaded() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  for (const std::string& moduleId : mLoadOrder) {
    if (ZqEngineModule* module = FindRegistered(moduleId)) {
      module->OnModulesLoaded();
    }
  }
  mMainModule->MainModuleBaseInit(*this);
  if (mVerbose) {
    mMainModule->LogSystemEvent("System", "SystemStarted", SystemEventSeverity::Message,
                                StartStopText("Started", *mMainModule), ZqKeyValueList());
  }
}

void ZqEngine::ModulesWillBeUnloaded() {
  std::vector<std::string> loadOrder;
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // Works on a copy so that the hooks run without the lock and other threads can still use the
    // engine.
    loadOrder = mLoadOrder;
  }
  for (const std::string& moduleId : loadOrder) {
    // Skips a module whose install hook failed, since it is in the load order but not among the
    // loaded ones.
    if (ZqEngineModule* module = GetModule(moduleId)) {
      module->OnModulesWillBeUnLoaded();
    }
  }
}

void ZqEngine::UnloadModule(std::string moduleId) {
  ZqEngineModule* module = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // Erasing is both the check and the mark: a second unload throws, and lookups stop returning
    // an ordinary module before its removal hook runs.
    if (mLoadedModules.erase(moduleId) == 0) {
      throw std::invalid_argument("ZqEngine::UnloadModule() module '" + moduleId + "' not loaded");
    }
    module = FindRegistered(moduleId);
  }
  // Outside the lock: while the module stops, its threads may still ask which modules are loaded
  // (and wait for the answer), and the module waits for them.
  module->OnModuleRemove();
}

ZqEngineModule* ZqEngine::FindRegistered(const std::string& moduleId) const {
  auto found = mRegisteredModules.find(moduleId);
  return found == mRegisteredModules.end() ? nullptr : found->second.module;
}

// Null both for an unknown id and for a module that is registered but not loaded.
ZqEngineModule* ZqEngine::GetModule(std::string moduleId) {
  ZqEngineModule* module = FindRegistered(moduleId);
  if (module == nullptr || !IsModuleLoaded(moduleId)) {
    return nullptr;
  }
  return module;
}

bool ZqEngine::IsModuleLoaded(std::string moduleId) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  // The main module counts as loaded from the moment it is adopted.
  return mLoadedModules.count(moduleId) != 0 || moduleId == mMainModuleId;
}

bool ZqEngine::IsModuleRegistered(std::string moduleId) { return FindRegistered(moduleId) != nullptr; }

ZqEngineModule* ZqEngine::GetModuleFillingRole(std::string roleId) {
  // Loading adds roles under it, while the modules loaded before may already ask for them.
  std::lock_guard<std::recursive_mutex> lock(mLock);
  auto found = mRoles.find(roleId);
  if (found == mRoles.end()) {
    return nullptr;
  }
  ZqEngineModule* module = found->second;
  // Roles are entered before the install hook runs, so a role can be known while its module is
  // still installing; that case is logged and answered with null.
  if (IsModuleLoaded(module->GetModuleId())) {
    return module;
  }
  ZqPrintError("%s Requested module role was registered but not loaded: %s",
               "ZqEngineModule *ZqEngine::GetModuleFillingRole(std::string)", roleId.c_str());
  return nullptr;
}

ZqEngine* ZqEngine::Instance() { return engineInstance; }

bool ZqEngine::HasInstance() { return Instance() != nullptr; }

StreamsLifetimeManager* ZqEngine::GetStreamsLifetimeManager() {
  ZqEngine* engine = engineInstance;
  if (engine == nullptr) {
    ZqPrintError("%s: No ZqEngine instance", "static StreamsLifetimeManager *ZqEngine::GetStreamsLifetimeManager()");
    return nullptr;
  }
  return FindRole<StreamsLifetimeManager>(*engine);
}

void ZqEngine::SetTerminateFunction(std::function<void()> function) {
  ZqEngine* engine = engineInstance;
  if (engine == nullptr) {
    throw std::runtime_error(std::string("static void ZqEngine::SetTerminateFunction(std::function<void ()>)") +
                             " no engine instance.");
  }
  // Stored before the signal is raised, because a handler runs inside raise, on this thread.
  // Destroy calls the function as its last step.
  engine->mTerminateFunction = std::move(function);
  std::raise(SIGTERM);
}

bool ZqEngineExists() { return engineInstance != nullptr; }
