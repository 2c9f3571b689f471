#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqKeyValueList;
class ZqSceneState;

// The process-wide map from a scene state kind's type name to the function that makes a state of
// that kind from its key-value list. The kinds register themselves while the engine library
// loads; every operation may be called from any thread. Create functions run outside the lock,
// so they may make nested states through the registry.
class ZqSceneStateRegistry {
 public:
  using CreateFunction = std::function<std::shared_ptr<ZqSceneState>(const ZqKeyValueList&)>;

  // Made at the first call, safely against concurrent first calls; lives until the process ends.
  static ZqSceneStateRegistry& GetInstance();

  // Registers the function under the name, replacing one registered before.
  void RegisterSceneState(const std::string& type, CreateFunction create);

  bool HasSceneState(const std::string& type) const;
  // The registered type names in byte order.
  std::vector<std::string> GetTypeNames() const;

  // A new state of the kind from the list. Throws std::runtime_error "No create function found
  // for key: <type>" for a name that is not registered, std::bad_function_call for an empty
  // function, and the create function's own errors.
  std::shared_ptr<ZqSceneState> CreateSceneState(const std::string& type, const ZqKeyValueList& list) const;

  ZqSceneStateRegistry(const ZqSceneStateRegistry&) = delete;
  ZqSceneStateRegistry& operator=(const ZqSceneStateRegistry&) = delete;

 private:
  ZqSceneStateRegistry() = default;

  mutable std::mutex mMutex;
  std::map<std::string, CreateFunction> mCreateFunctions;
};
