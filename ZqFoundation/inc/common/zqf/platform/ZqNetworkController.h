#pragma once

#include <zqf/signal/ZqConnection.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// An IPv4 address in host byte order.
struct ZqIpv4Address {
  uint32_t value = 0;

  // Only the canonical dotted-decimal form: four numbers from 0 to 255 without leading zeros,
  // blanks or other characters. Throws std::invalid_argument "Invalid IPv4 address: <text>".
  static ZqIpv4Address Parse(const std::string& text);
  // Dotted decimal.
  std::string ToString() const;
  bool operator==(const ZqIpv4Address&) const = default;
};

// An address with the length of its network prefix (0 to 32).
struct ZqIpv4Network {
  ZqIpv4Address address;
  int prefixLength = 0;

  // The prefix length of a dotted-decimal mask: a run of one-bits from the top
  // (255.255.255.0 gives 24, 0.0.0.0 gives 0). Throws std::invalid_argument "non-contiguous
  // netmask" for any other mask, and what ZqIpv4Address::Parse throws.
  static int PrefixLengthOfMask(const std::string& mask);
  // The mask of a prefix length: that many one-bits from the top. Throws std::invalid_argument
  // "Invalid prefix length" outside 0 to 32.
  static ZqIpv4Address MaskOfPrefixLength(int prefixLength);
  bool operator==(const ZqIpv4Network&) const = default;
};

namespace ZqNetworkUtils {
struct NetworkScriptsConfig;
}

// One configurable network interface of a unit: the main ethernet port or a Wi-Fi access point.
// Implemented by the unit platforms; shared between its users, which may call it from any
// thread (the implementation guards its own state).
class ZqNetworkInterface {
 public:
  using SettingsChangedSlot = std::function<void()>;

  struct EthernetSettingsManual {
    ZqIpv4Network network;
    std::optional<ZqIpv4Address> gateway;
    std::optional<ZqIpv4Address> dnsServer;
    bool operator==(const EthernetSettingsManual&) const = default;
  };
  struct EthernetSettingsDhcp {
    bool operator==(const EthernetSettingsDhcp&) const = default;
  };
  struct EthernetSettingsLinkLocal {
    bool operator==(const EthernetSettingsLinkLocal&) const = default;
  };
  using EthernetSettings = std::variant<EthernetSettingsManual, EthernetSettingsDhcp, EthernetSettingsLinkLocal>;

  // An access point. The password is its pass phrase: a secret, never logged or shown.
  struct WifiSettings {
    bool enabled = false;
    std::string ssid;
    bool hiddenSsid = false;
    std::string password;
    bool operator==(const WifiSettings&) const = default;
  };
  // The numbers are stable.
  enum class Frequency : int { Band2_4GHz = 0, Band5GHz = 1 };
  struct Wifi5GHzSettings {
    bool enabled = false;
    std::string ssid;
    bool hiddenSsid = false;
    std::string password;
    Frequency frequency = Frequency::Band2_4GHz;
    bool operator==(const Wifi5GHzSettings&) const = default;
  };
  using Settings = std::variant<EthernetSettings, WifiSettings, Wifi5GHzSettings>;

  // The ethernet settings of a network-scripts interface file (ZqNetworkScriptsConfig.h): DHCP for
  // boot protocol 1, link-local for 3, and for 0 and 2 manual settings of its address (0.0.0.0
  // when absent) with the prefix length of its netmask (0 when absent), and its gateway and DNS
  // server where it has them. Throws std::invalid_argument "No bootproto value" without a boot
  // protocol, "Unsupported bootproto value" for a value above 3 and "non-contiguous netmask" for a
  // mask whose one-bits do not run from the top.
  static EthernetSettings SettingsFromNetworkScriptsConfig(const ZqNetworkUtils::NetworkScriptsConfig& config);

  ZqNetworkInterface();
  virtual ~ZqNetworkInterface();
  ZqNetworkInterface(const ZqNetworkInterface&) = delete;
  ZqNetworkInterface& operator=(const ZqNetworkInterface&) = delete;

  // The operating system's name of the interface, under which getifaddrs lists its addresses.
  virtual std::string GetInterfaceName() const = 0;
  virtual Settings GetSettings() const = 0;
  // Whether the interface can take settings now; one that cannot (a radio still starting, an
  // access point not set up) needs configuration first. True unless the platform says otherwise.
  virtual bool IsReady() const;
  // Applies the settings (ApplyInterfaceSettings), then runs the settings-changed slots on this
  // thread. May take its time and may throw; the interface is then as the implementation leaves
  // it, and no slot runs. A slot's error passes to the caller.
  void ApplySettings(const Settings& settings);
  // The ethernet port's static settings of the factory; empty when it has none.
  virtual std::optional<EthernetSettingsManual> GetDefaultStaticSettings() const = 0;
  // The slot runs after every ApplySettings that succeeded, on the thread that applied them.
  ZqConnection ConnectToSettingsChanged(SettingsChangedSlot slot);

 protected:
  virtual void ApplyInterfaceSettings(const Settings& settings) = 0;

 private:
  struct Signals;
  std::unique_ptr<Signals> signals_;
};

// The unit's network interfaces and its VPN server ping. Implemented by the unit platforms
// (ZqPlatform::GetNetworkController; the desktop has none). Shared; any thread.
class ZqNetworkController {
 public:
  virtual ~ZqNetworkController() = default;
  // Each empty when the unit lacks the interface.
  virtual std::shared_ptr<ZqNetworkInterface> GetEthernetInterface() const = 0;
  virtual std::shared_ptr<ZqNetworkInterface> GetWifiInterface() const = 0;
  virtual std::shared_ptr<ZqNetworkInterface> GetWifi5GHzInterface() const = 0;
  virtual bool SupportsVpnServerPing() const = 0;
  // Whether the ping is enabled, and the IPv4 address it pings.
  virtual std::pair<bool, std::string> GetVpnServerPing() const = 0;
  // An implementation keeps the address to a dotted IPv4 address and never hands it to a shell.
  virtual void SetVpnServerPing(bool enabled, const std::string& address) = 0;
};
