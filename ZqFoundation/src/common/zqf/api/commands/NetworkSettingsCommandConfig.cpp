#include <zqf/api/commands/NetworkSettingsCommandConfig.h>

#include <zqf/platform/ZqNetworkController.h>
#include <zqf/regex/ZqRegex.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

constexpr const char* kEthernet = "Main ethernet port";
constexpr const char* kWifi = "Main wifi interface";
constexpr const char* kWifi5GHz = "Main wifi 5GHz interface";
constexpr const char* kMetaSchema = "http://json-schema.org/schema#";

using Settings = ZqNetworkInterface::Settings;
using Frequency = ZqNetworkInterface::Frequency;

const char* FrequencyText(Frequency frequency) {
  switch (frequency) {
    case Frequency::Band2_4GHz:
      return "2.4 GHz";
    case Frequency::Band5GHz:
      return "5 GHz";
  }
  throw std::runtime_error("ZqValue::FromEnumValue() could not resolve enum value.");
}

Frequency FrequencyOfText(const std::string& text) {
  if (text == "2.4 GHz") return Frequency::Band2_4GHz;
  if (text == "5 GHz") return Frequency::Band5GHz;
  throw std::runtime_error("ZqKeyValueList::GetEnumValue() could not resolve string value '" + text +
                           "' to any enum value.");
}

ZqKeyValueList EthernetToApi(const ZqNetworkInterface::EthernetSettings& settings) {
  ZqKeyValueList list;
  if (const auto* manual = std::get_if<ZqNetworkInterface::EthernetSettingsManual>(&settings)) {
    list.Add({"configuration", "manual"});
    list.Add({"ipAddress", manual->network.address.ToString()});
    list.Add({"networkMask", ZqIpv4Network::MaskOfPrefixLength(manual->network.prefixLength).ToString()});
    if (manual->gateway) list.Add({"gateway", manual->gateway->ToString()});
    if (manual->dnsServer) list.Add({"dnsServer", manual->dnsServer->ToString()});
  } else if (std::holds_alternative<ZqNetworkInterface::EthernetSettingsDhcp>(settings)) {
    list.Add({"configuration", "dhcp"});
  } else {
    list.Add({"configuration", "linkLocal"});
  }
  list.Add({"interface", kEthernet});
  return list;
}

// The password stays out: it is a secret, and the settings are read at the lowest level.
template <typename Wifi>
ZqKeyValueList WifiToApi(const char* name, const Wifi& settings) {
  ZqKeyValueList list{{"interface", name},
                      {"configuration", "accessPoint"},
                      {"enabled", settings.enabled},
                      {"ssid", settings.ssid},
                      {"hiddenSsid", settings.hiddenSsid}};
  if constexpr (std::is_same_v<Wifi, ZqNetworkInterface::Wifi5GHzSettings>) {
    list.Add({"frequency", FrequencyText(settings.frequency)});
  }
  return list;
}

ZqKeyValueList InternalToApiInterfaceSettings(const Settings& settings) {
  if (const auto* ethernet = std::get_if<ZqNetworkInterface::EthernetSettings>(&settings)) {
    return EthernetToApi(*ethernet);
  }
  if (const auto* wifi = std::get_if<ZqNetworkInterface::WifiSettings>(&settings)) return WifiToApi(kWifi, *wifi);
  return WifiToApi(kWifi5GHz, std::get<ZqNetworkInterface::Wifi5GHzSettings>(settings));
}

ZqNetworkInterface::EthernetSettings ApiToInternalEthernetSettings(const ZqKeyValueList& request) {
  const std::string& configuration = request.Get("configuration").GetString();
  if (configuration == "dhcp") return ZqNetworkInterface::EthernetSettingsDhcp{};
  if (configuration == "linkLocal") return ZqNetworkInterface::EthernetSettingsLinkLocal{};
  if (configuration != "manual") throw std::runtime_error("Unknown ethernet configuration: " + configuration);
  if (!request.HasKey("ipAddress") || !request.HasKey("networkMask")) {
    throw std::runtime_error("Manual network configuration requires IP address and network mask");
  }
  ZqNetworkInterface::EthernetSettingsManual manual;
  manual.network.address = ZqIpv4Address::Parse(request.Get("ipAddress").GetString());
  manual.network.prefixLength = ZqIpv4Network::PrefixLengthOfMask(request.Get("networkMask").GetString());
  if (request.HasKey("gateway")) manual.gateway = ZqIpv4Address::Parse(request.Get("gateway").GetString());
  if (request.HasKey("dnsServer")) manual.dnsServer = ZqIpv4Address::Parse(request.Get("dnsServer").GetString());
  return manual;
}

template <typename Wifi>
Wifi ApiToInternalWifiSettings(const ZqKeyValueList& request) {
  Wifi settings;
  settings.enabled = request.Get("enabled").GetBoolean();
  settings.ssid = request.Get("ssid").GetString();
  settings.hiddenSsid = request.Get("hiddenSsid").GetBoolean();
  settings.password = request.Get("password").GetString();
  if constexpr (std::is_same_v<Wifi, ZqNetworkInterface::Wifi5GHzSettings>) {
    settings.frequency = FrequencyOfText(request.Get("frequency").GetString());
  }
  return settings;
}

Settings ApiToInternalInterfaceSettings(const ZqKeyValueList& request) {
  const std::string& name = request.Get("interface").GetString();
  if (name == kEthernet) return ApiToInternalEthernetSettings(request);
  if (name == kWifi) return ApiToInternalWifiSettings<ZqNetworkInterface::WifiSettings>(request);
  if (name == kWifi5GHz) return ApiToInternalWifiSettings<ZqNetworkInterface::Wifi5GHzSettings>(request);
  throw std::runtime_error("Unknown network interface: " + name);
}

// An object schema: properties in name order, "required" in the same order, then "type".
ZqKeyValueList ObjectSchema(const std::map<std::string, ZqKeyValueList>& properties,
                            const std::vector<std::string>& required) {
  ZqKeyValueList listed;
  ZqValueList names;
  for (const auto& [name, schema] : properties) {
    listed.Add({name, schema});
    for (const std::string& wanted : required) {
      if (wanted == name) names.Add(name);
    }
  }
  return ZqKeyValueList{{"properties", listed}, {"required", names}, {"type", "object"}};
}

ZqKeyValueList StringSchema(const char* key = nullptr, ZqValue value = ZqValue()) {
  ZqKeyValueList schema;
  if (key != nullptr) schema.Add({key, std::move(value)});
  schema.Add({"type", "string"});
  return schema;
}

ZqKeyValueList WithMetaSchema(const ZqKeyValueList& content) {
  ZqKeyValueList schema("$schema", kMetaSchema);
  for (const auto& pair : content) schema.Add(pair);
  return schema;
}

ZqKeyValueList WifiSchema(const char* name, bool withFrequency) {
  std::map<std::string, ZqKeyValueList> properties{
      {"interface", StringSchema("const", name)},
      {"configuration", StringSchema("enum", ZqValueList{"accessPoint"})},
      {"enabled", ZqKeyValueList("type", "boolean")},
      {"ssid", StringSchema("pattern", ZqRegex::Pattern::Ssid().Text())},
      {"hiddenSsid", ZqKeyValueList("type", "boolean")},
      {"password", StringSchema("pattern", ZqRegex::Pattern::Password().Text())}};
  if (withFrequency) properties.emplace("frequency", StringSchema("enum", ZqValueList{"2.4 GHz", "5 GHz"}));
  return ObjectSchema(properties, {"interface", "configuration", "enabled"});
}

}  // namespace

NetworkSettingsCommandConfig::NetworkSettingsCommandConfig(std::shared_ptr<ZqNetworkController> controller)
    : controller_(std::move(controller)) {}

ZqKeyValueList NetworkSettingsCommandConfig::GetInterfaces() const {
  ZqValueList names;
  if (controller_) {
    if (controller_->GetEthernetInterface()) names.Add(kEthernet);
    if (controller_->GetWifiInterface()) names.Add(kWifi);
    if (controller_->GetWifi5GHzInterface()) names.Add(kWifi5GHz);
  }
  return ZqKeyValueList("interfaces", names);
}

std::shared_ptr<ZqNetworkInterface> NetworkSettingsCommandConfig::GetNetworkInterface(
    const ZqKeyValueList& request) const {
  if (!controller_) throw std::runtime_error("No configurable interfaces");
  const std::string& name = request.Get("interface").GetString();
  if (name == kEthernet) return controller_->GetEthernetInterface();
  if (name == kWifi) return controller_->GetWifiInterface();
  if (name == kWifi5GHz) return controller_->GetWifi5GHzInterface();
  throw std::runtime_error("Unknown network interface: " + name);
}

ZqKeyValueList NetworkSettingsCommandConfig::Get(const ZqKeyValueList& request) const {
  const std::shared_ptr<ZqNetworkInterface> networkInterface = GetNetworkInterface(request);
  if (!networkInterface) throw std::runtime_error("Not a valid interface.");
  return InternalToApiInterfaceSettings(networkInterface->GetSettings());
}

void NetworkSettingsCommandConfig::Set(const ZqKeyValueList& request, std::function<void(ZqKeyValueList)> reply,
                                       std::function<void(const std::string&)> error) const {
  std::shared_ptr<ZqNetworkInterface> networkInterface = GetNetworkInterface(request);
  if (!networkInterface) throw std::runtime_error("Unknown network interface");
  Settings settings = ApiToInternalInterfaceSettings(request);
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [networkInterface = std::move(networkInterface), settings = std::move(settings), reply = std::move(reply),
           error = std::move(error)] {
            ZqKeyValueList applied;
            try {
              networkInterface->ApplySettings(settings);
              applied = InternalToApiInterfaceSettings(networkInterface->GetSettings());
            } catch (const std::exception& failure) {
              error(failure.what());
              return;
            }
            reply(std::move(applied));
          },
          "SetNetworkSettings");
}

ZqKeyValueList NetworkSettingsCommandConfig::GetDefaultStaticNetworkConfig() const {
  const std::shared_ptr<ZqNetworkInterface> ethernet = controller_ ? controller_->GetEthernetInterface() : nullptr;
  if (!ethernet) throw std::runtime_error("No available ethernet interfaces");
  return EthernetToApi(ethernet->GetDefaultStaticSettings().value());
}

ZqKeyValueList NetworkSettingsCommandConfig::GetRequestSchema() {
  return WithMetaSchema(ObjectSchema({{"interface", StringSchema()}}, {"interface"}));
}

ZqKeyValueList NetworkSettingsCommandConfig::GetInterfacesResponseSchema() {
  return WithMetaSchema(
      ObjectSchema({{"interfaces", ZqKeyValueList{{"items", StringSchema()}, {"type", "array"}}}}, {"interfaces"}));
}

ZqKeyValueList NetworkSettingsCommandConfig::GetResponseSchema() {
  const ZqKeyValueList ethernet =
      ObjectSchema({{"interface", StringSchema("const", kEthernet)},
                    {"configuration", StringSchema("enum", ZqValueList{"dhcp", "linkLocal", "manual"})},
                    {"ipAddress", StringSchema("format", "ipv4")},
                    {"networkMask", StringSchema("pattern", ZqRegex::Pattern::SubnetMask().Text())},
                    {"gateway", StringSchema("format", "ipv4")},
                    {"dnsServer", StringSchema("format", "ipv4")}},
                   {"interface", "configuration"});
  return ZqKeyValueList{{"$schema", kMetaSchema},
                        {"oneOf", ZqValueList{ethernet, WifiSchema(kWifi, false), WifiSchema(kWifi5GHz, true)}}};
}
