/*
 * Keeps the settings of one simulated 5 GHz access point in memory, with a copy in the settings
 * store. They are loaded once, at construction; later reads come from memory, and an apply updates
 * both copies under one mutex. Record and Load are the two directions of the same set of keys, so
 * a key added to one belongs in the other.
 */
#include "SimulatedUnitNetwork.h"

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <variant>

namespace {

using Wifi5GHzSettings = ZqNetworkInterface::Wifi5GHzSettings;
using Frequency = ZqNetworkInterface::Frequency;

// These texts are the stored format as well as the log's: after a change to one, Load throws for
// settings stored with the old text.
constexpr const char* kFrequency2_4GHz = "2.4 GHz";
constexpr const char* kFrequency5GHz = "5 GHz";

ZqKeyValueList Record(const Wifi5GHzSettings& settings) {
  return ZqKeyValueList{{"enabled", settings.enabled},
                        {"ssid", settings.ssid},
                        {"hiddenSsid", settings.hiddenSsid},
                        {"password", settings.password},
                        {"frequency", settings.frequency == Frequency::Band5GHz ? kFrequency5GHz : kFrequency2_4GHz}};
}

// The stored settings, a key missing taking its default. Throws for a value of the wrong kind or
// an unknown frequency, as the store does for a file it cannot read.
Wifi5GHzSettings Load() {
  const ZqKeyValueList stored = ZqKeyValueAtomicStore().LoadWithDefault(SimulatedUnitNetwork::kStoreName, {});
  Wifi5GHzSettings settings;
  if (stored.HasKey("enabled")) settings.enabled = stored.Get("enabled").GetBoolean();
  if (stored.HasKey("ssid")) settings.ssid = stored.Get("ssid").GetString();
  if (stored.HasKey("hiddenSsid")) settings.hiddenSsid = stored.Get("hiddenSsid").GetBoolean();
  if (stored.HasKey("password")) settings.password = stored.Get("password").GetString();
  if (stored.HasKey("frequency")) {
    const std::string& frequency = stored.Get("frequency").GetString();
    // "2.4 GHz" needs no assignment, being the default that the settings start with.
    if (frequency == kFrequency5GHz) {
      settings.frequency = Frequency::Band5GHz;
    } else if (frequency != kFrequency2_4GHz) {
      throw std::runtime_error("unknown frequency \"" + frequency + "\"");
    }
  }
  return settings;
}

class SimulatedWifi5GHz final : public ZqNetworkInterface {
 public:
  SimulatedWifi5GHz() {
    try {
      // Load fills a local value, so a throw halfway, say at the frequency after the SSID was
      // read, leaves settings_ wholly at its defaults.
      settings_ = Load();
    } catch (const std::exception& e) {
      ZqPrintError(
          "Simulated unit: the stored 5 GHz Wi-Fi settings \"%s\" cannot be read (%s); the Wi-Fi starts off "
          "and unconfigured",
          SimulatedUnitNetwork::kStoreName, e.what());
    }
    Log("starts");
  }

  std::string GetInterfaceName() const override { return SimulatedUnitNetwork::kInterfaceName; }
  Settings GetSettings() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  std::optional<EthernetSettingsManual> GetDefaultStaticSettings() const override { return std::nullopt; }

 protected:
  void ApplyInterfaceSettings(const Settings& settings) override {
    const auto* wifi = std::get_if<Wifi5GHzSettings>(&settings);
    // Settings of another interface kind are refused before the store is touched.
    if (wifi == nullptr) throw std::invalid_argument("The 5 GHz Wi-Fi takes only 5 GHz Wi-Fi settings");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Storing and assigning share one lock, so that two applies at once cannot leave one's
      // settings in the store and the other's in memory.
      ZqKeyValueAtomicStore().Store(SimulatedUnitNetwork::kStoreName, Record(*wifi));
      settings_ = *wifi;
    }
    // Outside the locked block, because Log takes the same non-recursive mutex through
    // GetSettings.
    Log("now");
  }

 private:
  // Never the password.
  void Log(const char* when) const {
    const Wifi5GHzSettings settings = std::get<Wifi5GHzSettings>(GetSettings());
    ZqPrintMessage("Simulated unit: 5 GHz Wi-Fi %s %s, SSID \"%s\"%s, %s", when, settings.enabled ? "on" : "off",
                   settings.ssid.c_str(), settings.hiddenSsid ? " (hidden)" : "",
                   settings.frequency == Frequency::Band5GHz ? kFrequency5GHz : kFrequency2_4GHz);
  }

  mutable std::mutex mutex_;
  Wifi5GHzSettings settings_;
};

}  // namespace

SimulatedUnitNetwork::SimulatedUnitNetwork() : wifi_(std::make_shared<SimulatedWifi5GHz>()) {}

void SimulatedUnitNetwork::SetVpnServerPing(bool, const std::string&) {
  throw std::runtime_error("The simulated unit has no VPN server ping");
}
