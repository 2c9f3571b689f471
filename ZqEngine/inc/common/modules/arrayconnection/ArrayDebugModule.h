#pragma once

#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineModule.h>

#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

class ArrayDiscovery;
class SessionProvider;

// Diagnostic commands about the connected arrays, the stream buffers of the running sessions and
// the time synchronisation between computers. Everything is read on demand from the engine's
// array discovery (that of the source discovery module, "com.brellix.SourceDiscovery") and from
// the sessions of the module that fills the SessionProvider role; the module keeps no state
// besides its engine. The commands need the module to be installed; each runs on the caller's
// thread.
//
// Commands (names compared exactly):
//   "DebugArrayListCommands"   {"arrayIdentifier"}: one text entry per debug command of the array
//   "DebugArrayExecuteCommand" {"arrayIdentifier", "command", optional "parameters" (a list)}: the
//                              array's reply, unchanged
//   "GetBufferFillLevels"      {"sessions": one entry per session, by session key}
//   "GetTimingDebugInfo"       {"arrayTimingInfo": mode, state, detectedServer, arrays}
// Failures: ZqUnknownCommandError for any other name; the key-value list's and the values' own
// errors for a missing or mistyped parameter; std::runtime_error "Could not find array with
// identifier <id>" when no active connection has the identifier; the array's errors unchanged.
class ArrayDebugModule : public ZqEngineModule, public CommandHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.ArrayDebugModule";

  // The array discovery the commands read, or empty when there is none.
  using ArrayDiscoveryFunction = std::function<std::shared_ptr<ArrayDiscovery>(ZqEngine&)>;

  // Reads the array discovery of the engine's source discovery module.
  ArrayDebugModule();
  // Reads the array discovery that the function gives (tests).
  explicit ArrayDebugModule(ArrayDiscoveryFunction arrayDiscovery);

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleDependencies() override;
  CommandHandler* GetCommandHandler() override { return this; }

  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& parameters) override;

  // {"sessions": ...}; the parameters are not read. Without a session provider the list is
  // empty.
  ZqKeyValueList GetBufferFillLevels(ZqKeyValueList parameters);
  // {"arrayTimingInfo": ...}.
  ZqKeyValueList GetTimingDebugInfo() const;
  // The array discovery's snapshot of the time synchronisation; the empty record, mode
  // "Disabled" and state "Idle", when there is no array discovery.
  ArrayTimeSynchronizationData GetArrayTimeSynchronizationData() const;

  // The session provider while installed; null when no loaded module fills the role.
  SessionProvider* GetSessionProvider() const;

 private:
  std::shared_ptr<ArrayDiscovery> FindArrayDiscovery() const;

  const ArrayDiscoveryFunction mArrayDiscovery;
  ZqEngine* mEngine = nullptr;
};
