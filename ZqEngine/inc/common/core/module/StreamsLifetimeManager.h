#pragma once

#include <memory>
#include <string>

class MultiplexedInputStreams;

// Told of every recording file opened for reading while the engine exists (the engine observes
// ZqlFileUtils's opened recordings); a role, filled by the storage module.
class StreamsLifetimeManager {
 public:
  static constexpr const char* kRoleId = "com.brellix.modules.storage.StreamsLifetimeManager";

  virtual ~StreamsLifetimeManager() = default;
  virtual void StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) = 0;
};
