#include <zqf/platform/ZqNetworkScriptsConfig.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFstream.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace ZqNetworkUtils {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsKey(const std::string& key) {
  return !key.empty() &&
         std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

// The value after "=" as the shell reads one word of it: quoted, or up to the first blank.
std::string Value(const std::string& text, int line) {
  if (text.empty() || IsBlank(text[0])) return std::string();
  const char quote = text[0];
  if (quote != '"' && quote != '\'') {
    return text.substr(0, std::find_if(text.begin(), text.end(), IsBlank) - text.begin());
  }
  std::string value;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == quote) return value;
    // Inside double quotes a backslash keeps the next character.
    if (quote == '"' && text[i] == '\\' && i + 1 < text.size()) ++i;
    value += text[i];
  }
  throw std::invalid_argument("Unterminated quote in network-scripts line " + std::to_string(line));
}

BootProtocol BootProtocolOf(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::map<std::string, BootProtocol> kNames = {{"none", BootProtocol::None},
                                                             {"dhcp", BootProtocol::Dhcp},
                                                             {"static", BootProtocol::Static},
                                                             {"autoip", BootProtocol::LinkLocal}};
  const auto found = kNames.find(text);
  if (found == kNames.end()) throw std::invalid_argument("Unsupported bootproto value");
  return found->second;
}

// The prefix length of a PREFIX value: a decimal number from 0 to 32.
int PrefixLength(const std::string& text) {
  if (text.empty() || text.size() > 2 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    throw std::invalid_argument("Invalid prefix length");
  }
  return std::stoi(text);
}

}  // namespace

NetworkScriptsConfig ParseNetworkScriptsConfig(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const size_t start = std::find_if_not(line.begin(), line.end(), IsBlank) - line.begin();
    if (start == line.size() || line[start] == '#') continue;
    const size_t equals = line.find('=', start);
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(start, equals - start);
    if (!IsKey(key)) continue;
    values[key] = Value(line.substr(equals + 1), number);
  }
  const auto given = [&](const char* key) -> std::optional<std::string> {
    const auto found = values.find(key);
    if (found == values.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
  const auto address = [&](const char* key) -> std::optional<ZqIpv4Address> {
    const std::optional<std::string> value = given(key);
    if (!value) return std::nullopt;
    return ZqIpv4Address::Parse(*value);
  };
  NetworkScriptsConfig config;
  if (const std::optional<std::string> protocol = given("BOOTPROTO")) config.bootProtocol = BootProtocolOf(*protocol);
  config.ipAddress = address("IPADDR");
  config.netmask = address("NETMASK");
  if (!config.netmask) {
    if (const std::optional<std::string> prefix = given("PREFIX")) {
      config.netmask = ZqIpv4Network::MaskOfPrefixLength(PrefixLength(*prefix));
    }
  }
  config.gateway = address("GATEWAY");
  config.dnsServer = address("DNS1");
  return config;
}

NetworkScriptsConfig ReadNetworkScriptsConfig(const std::filesystem::path& path) {
  ZqIfstream file(path, std::ios::binary);
  if (!file) {
    const int error = errno;
    ZqThrowErrno(error, "Cannot read network-scripts file " + path.string());
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw ZqException(ZqErrorKind::Io, "Cannot read network-scripts file " + path.string());
  return ParseNetworkScriptsConfig(text);
}

}  // namespace ZqNetworkUtils

ZqNetworkInterface::EthernetSettings ZqNetworkInterface::SettingsFromNetworkScriptsConfig(
    const ZqNetworkUtils::NetworkScriptsConfig& config) {
  using ZqNetworkUtils::BootProtocol;
  if (!config.bootProtocol) throw std::invalid_argument("No bootproto value");
  switch (*config.bootProtocol) {
    case BootProtocol::Dhcp:
      return EthernetSettingsDhcp{};
    case BootProtocol::LinkLocal:
      return EthernetSettingsLinkLocal{};
    case BootProtocol::None:
    case BootProtocol::Static: {
      EthernetSettingsManual manual;
      manual.network.address = config.ipAddress.value_or(ZqIpv4Address{0});
      manual.network.prefixLength = config.netmask ? ZqIpv4Network::PrefixLengthOfMask(config.netmask->ToString()) : 0;
      manual.gateway = config.gateway;
      manual.dnsServer = config.dnsServer;
      return manual;
    }
  }
  throw std::invalid_argument("Unsupported bootproto value");
}
