#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <memory>
#include <string>

class ZqNetworkController;
class ZqNetworkInterface;

// The commands of a unit's network interfaces in the external API's form: interface names,
// settings as key-value lists in both directions, and the published schemas. The interfaces are
// "Main ethernet port" (settings "configuration" "dhcp", "linkLocal" or "manual" with
// "ipAddress", "networkMask" and optional "gateway" and "dnsServer"), "Main wifi interface" and
// "Main wifi 5GHz interface" (access points: "enabled", "ssid", "hiddenSsid", "password" and, for
// 5 GHz, "frequency" "2.4 GHz" or "5 GHz"). An access point's password is taken from requests
// only: no reply carries it. Failures are std::runtime_error with the texts given, or the
// key-value list's own errors for a missing or mistyped key. Const operations; any thread.
class NetworkSettingsCommandConfig {
 public:
  // The controller may be empty: nothing is configurable then.
  explicit NetworkSettingsCommandConfig(std::shared_ptr<ZqNetworkController> controller);

  // {"interfaces": [names]} in the order ethernet, Wi-Fi, Wi-Fi 5 GHz, those the controller has.
  ZqKeyValueList GetInterfaces() const;
  // The current settings of the request's "interface". Throws "No configurable interfaces"
  // without a controller, "Unknown network interface: <name>" for another name and "Not a
  // valid interface." when the controller lacks it.
  ZqKeyValueList Get(const ZqKeyValueList& request) const;
  // Checks and converts the request at once (the failures of Get, "Unknown network interface"
  // when the controller lacks it, "Manual network configuration requires IP address and network
  // mask", "Unknown ethernet configuration: <value>", "non-contiguous netmask", an invalid
  // address, a missing Wi-Fi key), then applies it on a thread of the internal pool and reads it
  // back: exactly one of `reply` (the read-back settings, as Get gives them) and `error` (the
  // failure's text) is called, from that thread, after Set has returned.
  void Set(const ZqKeyValueList& request, std::function<void(ZqKeyValueList)> reply,
           std::function<void(const std::string&)> error) const;
  // The ethernet port's static settings of the factory in the manual form. Throws "No available
  // ethernet interfaces" without a controller or port, and std::bad_optional_access when the
  // port has none.
  ZqKeyValueList GetDefaultStaticNetworkConfig() const;

  // Request: {"interface": string}. Interfaces: {"interfaces": [string]}. Response (also the
  // request of a change): "oneOf" the three interfaces' objects. Each begins with "$schema".
  static ZqKeyValueList GetRequestSchema();
  static ZqKeyValueList GetInterfacesResponseSchema();
  static ZqKeyValueList GetResponseSchema();

 private:
  std::shared_ptr<ZqNetworkInterface> GetNetworkInterface(const ZqKeyValueList& request) const;

  std::shared_ptr<ZqNetworkController> controller_;
};
