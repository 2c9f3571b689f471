/*
 * Maps state type names to the functions that build such states from a key-value list. One
 * process-wide instance is shared, and a mutex guards the map in the methods that touch it.
 */
#include <core/scene/ZqSceneStateRegistry.h>

#include <core/scene/ZqSceneState.h>

#include <stdexcept>

ZqSceneStateRegistry& ZqSceneStateRegistry::GetInstance() {
  // A function-local instance, so that registrations from other sources' static initialisation
  // find it made.
  static ZqSceneStateRegistry instance;
  return instance;
}

// Registering a type again replaces its earlier function.
void ZqSceneStateRegistry::RegisterSceneState(const std::string& type, CreateFunction create) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCreateFunctions[type] = std::move(create);
}

bool ZqSceneStateRegistry::HasSceneState(const std::string& type) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCreateFunctions.count(type) != 0;
}

std::vector<std::string> ZqSceneStateRegistry::GetTypeNames() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> names;
  names.reserve(mCreateFunctions.size());
  for (const auto& entry : mCreateFunctions) {
    names.push_back(entry.first);
  }
  return names;
}

std::shared_ptr<ZqSceneState> ZqSceneStateRegistry::CreateSceneState(const std::string& type,
                                                                     const ZqKeyValueList& list) const {
  // The function is copied under the lock and called after its release. The mutex is not
  // recursive, so a create function that used the registry while it was held would deadlock.
  CreateFunction create;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mCreateFunctions.find(type);
    if (found == mCreateFunctions.end()) {
      throw std::runtime_error("No create function found for key: " + type);
    }
    create = found->second;
  }
  return create(list);
}
