#pragma once

#include <core/stream/block/InputStreamGroup.h>

#include <memory>

class ArrayConfiguration;

// The streams of one microphone array: array connections, file stream connections, relayed
// groups and compound wrappers.
class ArrayInputStreamGroup : public InputStreamGroup {
 public:
  // The array's configuration; may be empty while the array is not set up.
  virtual std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const = 0;
};
