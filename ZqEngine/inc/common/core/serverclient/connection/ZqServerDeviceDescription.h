#pragma once

#include <string>

class ZqKeyValueList;

// What a recording server says of itself: its device name, its version and its hardware, as
// texts.
struct ZqServerDeviceDescription {
  std::string deviceName;
  std::string serverVersion;
  std::string serverHardware;

  // From a device description list ("Devicename", "ServerVersion", "ServerHardware"); a missing
  // key fails with the list's invalid-key error, a value that is no text with its type error.
  static ZqServerDeviceDescription FromList(const ZqKeyValueList& list);
  // This machine: the running product's name and full version text (empty without an engine)
  // and the platform's hardware name.
  static ZqServerDeviceDescription OfThisMachine();

  bool operator==(const ZqServerDeviceDescription&) const = default;
};
