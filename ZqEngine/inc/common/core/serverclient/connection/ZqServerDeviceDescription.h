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

  bool operator==(const ZqServerDeviceDescription&) const = default;
};
