#pragma once

#include <core/engine/ZqPolicyManager.h>
#include <core/module/ZqEngineMainModule.h>
#include <core/module/ZqEngineModule.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ProductMainModule;
class StreamsLifetimeManager;
struct SystemEvent;

// The one engine of a process: the registry of modules, which it loads by dependency, maps
// under their roles, tells when loading has finished and unloads and deletes in reverse load
// order when it is destroyed. It owns the main module and every registered module.
//
// Registration and loading happen on one thread (the main thread); other threads may look
// modules up between loading and destruction.
class ZqEngine {
 public:
  // Takes the main module (a DefaultMainModule, set up without product configuration, when
  // null) and registers it first. With `verbose` the progress lines and the "SystemStarted" and
  // "SystemShutdown" events are logged. A second engine while one exists stops the process.
  ZqEngine(std::unique_ptr<ProductMainModule> mainModule, bool verbose);
  // Tells the loaded modules that unloading begins, unloads and deletes them in reverse load
  // order, deletes the modules that never loaded, logs "SystemShutdown", deletes the main module
  // and last calls the terminate function. Any failure in here stops the process.
  virtual ~ZqEngine();

  ZqEngine(const ZqEngine&) = delete;
  ZqEngine& operator=(const ZqEngine&) = delete;

  // Adds the module under its id; a later registration of the same id replaces (and deletes)
  // the earlier module. Throws std::runtime_error once loading has started; a module passed as
  // std::unique_ptr<ZqEngineModule> then stays with the caller.
  void RegisterModule(std::unique_ptr<ZqEngineModule>&& module);
  // Loads the module (the main module for an empty id) with its dependencies, then tells every
  // loaded module that loading has finished and logs "SystemStarted".
  void LoadModules(std::string moduleId);
  // Loads one module after the modules it depends on (depth-first, in list order). Throws
  // std::invalid_argument for an id already loaded, an unknown id or a dependency cycle, and
  // std::runtime_error for a role that another module fills.
  void LoadModule(std::string moduleId);
  void ModulesFinishedLoaded();
  void ModulesWillBeUnloaded();
  // Unloads a loaded module without deleting it; std::invalid_argument when it is not loaded.
  void UnloadModule(std::string moduleId);

  // The module when registered and loaded (the main module from construction on), else null.
  ZqEngineModule* GetModule(std::string moduleId);
  bool IsModuleLoaded(std::string moduleId);
  bool IsModuleRegistered(std::string moduleId);
  // The loaded module that fills the role; null when none claimed it, and null after an error
  // line when the module that claimed it is not loaded.
  ZqEngineModule* GetModuleFillingRole(std::string roleId);

  // The main module of the process's engine; without an engine the process stops.
  static ProductMainModule& GetMainModule();
  // The same, or null (nothing logged) when the process has no engine.
  static ProductMainModule* FindMainModule();
  // Logs the event with the main module of the process's engine, when there is one at the call;
  // the sink for the system events of code that is handed one (the microphone monitors).
  static void LogToMainModule(const SystemEvent& event);
  // Whether the process has an engine now.
  static bool HasInstance();
  // The storage module's interface, null without engine or without such module.
  static StreamsLifetimeManager* GetStreamsLifetimeManager();
  // Replaces the function called at the very end of the engine's destruction, then raises
  // SIGTERM, which reaches the product's signal hook. Throws std::runtime_error without engine.
  static void SetTerminateFunction(std::function<void()> function);

  // The product policies (live audio and video of remote clients); all on until set.
  ZqPolicyManager& GetPolicyManager() { return mPolicies; }

 private:
  struct Registration {
    ZqEngineModule* module = nullptr;
    std::unique_ptr<ZqEngineModule> owned;  // empty for the main module
  };

  // The rest of the construction: checks that no other engine exists and registers the main module.
  void AdoptMainModule(std::unique_ptr<ZqEngineMainModule> mainModule);
  // The process's engine; null without one.
  static ZqEngine* Instance();
  ZqEngineModule* FindRegistered(const std::string& moduleId) const;
  void LoadModuleUnlocked(const std::string& moduleId);
  void Destroy();

  bool mLoadingStarted = false;
  mutable std::recursive_mutex mLock;
  std::map<std::string, Registration> mRegisteredModules;
  std::map<std::string, ZqEngineModule*> mRoles;
  std::set<std::string> mLoadedModules;
  std::vector<std::string> mLoadOrder;
  // Ids whose loading is in progress, outermost first: a dependency on one of them is a cycle.
  std::vector<std::string> mLoading;
  std::unique_ptr<ZqEngineMainModule> mMainModule;
  std::string mMainModuleId;
  std::function<void()> mTerminateFunction;
  bool mVerbose;
  ZqPolicyManager mPolicies;
};

// The loaded module T, found by T::kModuleId; null when none is loaded under that id or the module
// there is no T.
template <typename T>
T* FindModule(ZqEngine& engine) {
  return dynamic_cast<T*>(engine.GetModule(T::kModuleId));
}

// The loaded module that fills the role T::kRoleId, as its interface T; null as for
// GetModuleFillingRole, or when that module does not implement T.
template <typename T>
T* FindRole(ZqEngine& engine) {
  return dynamic_cast<T*>(engine.GetModuleFillingRole(T::kRoleId));
}
