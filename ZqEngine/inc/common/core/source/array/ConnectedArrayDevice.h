#pragma once

#include <memory>

class ZqMicrophoneArray;

// An input stream group of an array connected to this computer (not a recording or a
// simulation): the device behind it, whose identification diode a session can light.
class ConnectedArrayDevice {
 public:
  virtual ~ConnectedArrayDevice() = default;
  virtual std::shared_ptr<ZqMicrophoneArray> GetMicrophoneArray() const = 0;
};
