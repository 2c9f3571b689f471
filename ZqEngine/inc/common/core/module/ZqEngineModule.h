#pragma once

#include <list>
#include <string>

class CommandHandler;
class ZqEngine;

// A module of the engine: found by its id, loaded after the modules it depends on, mapped under
// the roles it fills. The engine owns every registered module and calls its hooks on the thread
// that loads and unloads the modules. A module class holds its id as `kModuleId`, a role's
// interface its id as `kRoleId`; FindModule and FindRole (ZqEngine.h) find them by these.
class ZqEngineModule {
 public:
  virtual ~ZqEngineModule() = default;

  // Called once when the module loads; its dependencies are loaded by then.
  virtual void OnModuleInstall(ZqEngine& engine) = 0;
  // Called once when the module is unloaded.
  virtual void OnModuleRemove() = 0;
  // The unique id, a dotted name beginning "com.brellix.".
  virtual std::string GetModuleId() = 0;
  // A display name.
  virtual std::string GetModuleName() = 0;
  // Ids of the modules that must be loaded before this one.
  virtual std::list<std::string> GetModuleDependencies() { return {}; }
  // Ids of the roles this module fills.
  virtual std::list<std::string> GetModuleRoles() { return {}; }
  // Called in load order once every module has loaded.
  virtual void OnModulesLoaded() {}
  // Called in load order before the first module is unloaded.
  virtual void OnModulesWillBeUnLoaded() {}
  // The module's command handler; null when it takes no commands.
  virtual CommandHandler* GetCommandHandler() { return nullptr; }
};
