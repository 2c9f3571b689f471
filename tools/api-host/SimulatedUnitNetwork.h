#pragma once

#include <zqf/platform/ZqNetworkController.h>

#include <memory>
#include <string>
#include <utility>

// The simulated handheld unit's network: one 5 GHz Wi-Fi access point and no ethernet port, 2.4 GHz
// access point or VPN server ping. The access point touches no network of this machine: its
// settings live in the settings store kStoreName (ZqKeyValueAtomicStore, the settings folder) as
// {"enabled": bool, "ssid": text, "hiddenSsid": bool, "password": text, "frequency": "2.4 GHz" or
// "5 GHz"}. A key missing from the store takes its default (off, empty SSID and password, 2.4
// GHz: the unit needs configuration); a store that cannot be read is logged and put aside by the
// store, and the access point starts with the defaults. Applied settings are stored before they
// count; a store that fails leaves them as they were and passes its error on. Any thread.
class SimulatedUnitNetwork final : public ZqNetworkController {
 public:
  static constexpr const char* kStoreName = "SimulatedUnitWifi5GHz";
  // The operating system lists no interface of this name.
  static constexpr const char* kInterfaceName = "unit-wlan0";

  // Reads the stored settings.
  SimulatedUnitNetwork();

  std::shared_ptr<ZqNetworkInterface> GetEthernetInterface() const override { return nullptr; }
  std::shared_ptr<ZqNetworkInterface> GetWifiInterface() const override { return nullptr; }
  std::shared_ptr<ZqNetworkInterface> GetWifi5GHzInterface() const override { return wifi_; }
  bool SupportsVpnServerPing() const override { return false; }
  std::pair<bool, std::string> GetVpnServerPing() const override { return {false, std::string()}; }
  // The unit has no VPN server ping: throws std::runtime_error.
  void SetVpnServerPing(bool enabled, const std::string& address) override;

 private:
  std::shared_ptr<ZqNetworkInterface> wifi_;
};
