#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqKeyValueList;
class ZqSceneState;

// The process-wide map from scene state type name to the factory that reads a state of that
// type from its key-value list. State types register themselves during static initialisation;
// every operation may be called from any thread.
class ZqSceneStateRegistry {
 public:
  using Factory = std::function<std::shared_ptr<ZqSceneState>(const ZqKeyValueList&)>;

  static ZqSceneStateRegistry& GetInstance();

  // Registers factory under typeName; a later registration of the same name replaces it.
  // Throws std::invalid_argument for an empty factory.
  void RegisterSceneState(const std::string& typeName, Factory factory);

  bool HasSceneState(const std::string& typeName) const;
  // The registered type names in ascending order.
  std::vector<std::string> GetTypeNames() const;

  // Reads a state of the type from list with its factory, which throws as its reader fails.
  // Throws std::invalid_argument "std::shared_ptr<ZqSceneState> ZqSceneStateRegistry::CreateState(const
  // std::string &, const ZqKeyValueList &) const Unknown scene state type: " and the name for a
  // type that is not registered.
  std::shared_ptr<ZqSceneState> CreateState(const std::string& typeName, const ZqKeyValueList& list) const;

  ZqSceneStateRegistry(const ZqSceneStateRegistry&) = delete;
  ZqSceneStateRegistry& operator=(const ZqSceneStateRegistry&) = delete;

 private:
  ZqSceneStateRegistry() = default;

  mutable std::mutex mMutex;
  std::map<std::string, Factory> mFactories;
};
