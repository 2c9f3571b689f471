#pragma once

#include <memory>
#include <string>

class MultiplexedInputStreams;

// Told of every recording file opened for reading; a role, filled by the storage module.
class StreamsLifetimeManager {
 public:
  static constexpr const char* kRoleId = "com.brellix.modules.storage.StreamsLifetimeManager";

  virtual ~StreamsLifetimeManager() = default;
  virtual void StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) = 0;

  // The module filling the role in the process's engine (ZqEngine::GetStreamsLifetimeManager),
  // for code below the engine that opens recordings. Without an engine, logs "No ZqEngine
  // instance" and gives null. Any thread.
  static StreamsLifetimeManager* Current();
  // The engine installs its lookup when it is made.
  using Lookup = StreamsLifetimeManager* (*)();
  static void SetLookup(Lookup lookup);
};
