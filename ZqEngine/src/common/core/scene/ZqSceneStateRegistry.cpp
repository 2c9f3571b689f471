#include <core/scene/ZqSceneStateRegistry.h>

#include <core/scene/ZqSceneState.h>

#include <stdexcept>

ZqSceneStateRegistry& ZqSceneStateRegistry::GetInstance() {
  // A function-local instance, so that registrations from other translation units' static
  // initialisation find it constructed.
  static ZqSceneStateRegistry instance;
  return instance;
}

void ZqSceneStateRegistry::RegisterSceneState(const std::string& typeName, Factory factory) {
  if (!factory) {
    throw std::invalid_argument(
        "void ZqSceneStateRegistry::RegisterSceneState(const std::string &, Factory) Empty factory for " + typeName);
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mFactories[typeName] = std::move(factory);
}

bool ZqSceneStateRegistry::HasSceneState(const std::string& typeName) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFactories.count(typeName) != 0;
}

std::vector<std::string> ZqSceneStateRegistry::GetTypeNames() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> names;
  names.reserve(mFactories.size());
  for (const auto& [name, factory] : mFactories) {
    names.push_back(name);
  }
  return names;
}

std::shared_ptr<ZqSceneState> ZqSceneStateRegistry::CreateState(const std::string& typeName,
                                                                const ZqKeyValueList& list) const {
  Factory factory;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mFactories.find(typeName);
    if (found == mFactories.end()) {
      throw std::invalid_argument(
          "std::shared_ptr<ZqSceneState> ZqSceneStateRegistry::CreateState(const std::string &, const ZqKeyValueList "
          "&) const Unknown scene state type: " +
          typeName);
    }
    factory = found->second;
  }
  // Outside the lock: a factory may consult the registry for nested states.
  return factory(list);
}
