#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One iSCSI target: the portal's host name or address, its port (typically 3260) and the
// target's iSCSI Qualified Name.
struct ZqScsiTarget {
  std::string host;
  uint16_t port = 3260;
  std::string iqn;
};

// The storage manager's iSCSI initiator, where a unit has one (ZqStorageManager::
// GetScsiController); this system brings none. Calls may come from several threads at once.
class ZqScsiController {
 public:
  virtual ~ZqScsiController() = default;
  // The targets the portal at `host` offers.
  virtual std::vector<ZqScsiTarget> DiscoverTargets(const std::string& host) = 0;
  // True when the login succeeded.
  virtual bool Login(const ZqScsiTarget& target) = 0;
  // True when the logout of that target succeeded.
  virtual bool Logout(const std::string& iqn) = 0;
  // True when every target was logged out and disconnected.
  virtual bool LogoutAll() = 0;
};
