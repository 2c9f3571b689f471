#pragma once

#include <memory>
#include <string>

class MultiplexedInputStreams;

// Told of every recording file opened for reading; filled by the module with the role
// "com.brellix.modules.storage.StreamsLifetimeManager".
class StreamsLifetimeManager {
 public:
  virtual ~StreamsLifetimeManager() = default;
  virtual void StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) = 0;
};
