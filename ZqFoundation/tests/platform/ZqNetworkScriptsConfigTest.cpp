/*
 * Checks how the text of a network-scripts interface file becomes DHCP, link-local or manual
 * ethernet settings, and which error comes out when it can't. Text goes through the reader in
 * ZqNetworkUtils to a config, then through ZqNetworkInterface to a variant of settings, which
 * Describe flattens into one comparable string. Prefix lengths have a second source: the same
 * masks are handed to python3 in one run, and its answers are matched to them by position. One
 * test skips the reader and fills the config by hand, so the conversion is checked by itself.
 */
#include <zqf/platform/ZqNetworkScriptsConfig.h>

#include <zqf/error/ZqException.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqTestTools.h"

// Network-scripts interface files read into ethernet settings; the prefix lengths of their masks
// checked against python3's ipaddress.
namespace zq_network_scripts_config_test {

using Manual = ZqNetworkInterface::EthernetSettingsManual;
using Settings = ZqNetworkInterface::EthernetSettings;

const std::string kFolder = std::string(ZQ_TEST_DATA_DIR) + "/platform/network-scripts/";

ZqIpv4Address Ip(const std::string& text) { return ZqIpv4Address::Parse(text); }

// Either step may throw, the reader or the conversion, and nothing is caught here; a caller that
// expects an error wraps the call.
Settings FromFile(const std::string& name) {
  return ZqNetworkInterface::SettingsFromNetworkScriptsConfig(ZqNetworkUtils::ReadNetworkScriptsConfig(kFolder + name));
}

// The two plain kinds are ruled out first, so std::get can take the manual one; with another kind
// in the variant it would throw std::bad_variant_access. An address that isn't set is written as
// "-", which keeps "no gateway" apart from a gateway of 0.0.0.0.
std::string Describe(const Settings& settings) {
  if (std::holds_alternative<ZqNetworkInterface::EthernetSettingsDhcp>(settings)) return "dhcp";
  if (std::holds_alternative<ZqNetworkInterface::EthernetSettingsLinkLocal>(settings)) return "link-local";
  const Manual& manual = std::get<Manual>(settings);
  std::string text = "manual " + manual.network.address.ToString() + "/" + std::to_string(manual.network.prefixLength);
  text += " gateway " + (manual.gateway ? manual.gateway->ToString() : std::string("-"));
  text += " dns " + (manual.dnsServer ? manual.dnsServer->ToString() : std::string("-"));
  return text;
}

// The prefix length python3's ipaddress gives each mask, or "invalid" where it refuses one.
std::vector<std::string> PythonPrefixes(const std::vector<std::string>& masks) {
  std::string command =
      "/usr/bin/python3 -c 'import ipaddress, sys\n"
      "for mask in sys.argv[1:]:\n"
      "    try:\n"
      "        print(ipaddress.IPv4Network(\"0.0.0.0/\" + mask).prefixlen)\n"
      "    except ValueError:\n"
      "        print(\"invalid\")' ";
  // The masks go to the shell unquoted, so they must be plain dotted numbers.
  for (const std::string& mask : masks) command += " " + mask;
  const zqtest::CommandResult result = zqtest::RunForOutput(command);
  // An ASSERT can't be used in a function that returns a value, so the callers compare the number
  // of lines with the number of masks before they index.
  EXPECT_EQ(result.exitCode, 0) << "python3 is needed";
  std::vector<std::string> prefixes;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) prefixes.push_back(line);
  return prefixes;
}

TEST(ZqNetworkScriptsConfig, InterfaceFilesBecomeEthernetSettings) {
  // A row fills either `settings` or `error`; the empty defaults let it leave out the rest.
  struct Case {
    const char* file;
    std::string settings{};  // Describe() of the settings, or empty where `error` is expected
    std::string error{};
    std::string mask{};  // the file's netmask, for python3 to check the prefix length against
  };
  const std::vector<Case> cases = {
      {.file = "ifcfg-no-bootproto", .error = "No bootproto value"},
      {.file = "ifcfg-bootp", .error = "Unsupported bootproto value"},
      {.file = "ifcfg-none",
       .settings = "manual 192.168.10.20/24 gateway 192.168.10.1 dns 192.168.10.2",
       .mask = "255.255.255.0"},
      {.file = "ifcfg-dhcp", .settings = "dhcp"},
      {.file = "ifcfg-static", .settings = "manual 172.16.5.4/20 gateway - dns -", .mask = "255.255.240.0"},
      {.file = "ifcfg-autoip", .settings = "link-local"},
      {.file = "ifcfg-no-netmask", .settings = "manual 10.20.30.40/0 gateway 10.20.30.1 dns -"},
      {.file = "ifcfg-non-contiguous", .error = "non-contiguous netmask", .mask = "255.0.255.0"},
      {.file = "ifcfg-prefix", .settings = "manual 192.168.200.7/25 gateway - dns 192.168.200.1"},
      {.file = "ifcfg-single-host", .settings = "manual 192.0.2.99/32 gateway - dns -", .mask = "255.255.255.255"},
      {.file = "ifcfg-no-address", .settings = "manual 0.0.0.0/30 gateway - dns -", .mask = "255.255.255.252"},
      {.file = "ifcfg-bad-address", .error = "Invalid IPv4 address: 192.168.1.300"},
  };
  std::vector<std::string> masks;
  for (const Case& c : cases) {
    if (!c.mask.empty()) masks.push_back(c.mask);
  }
  const std::vector<std::string> python = PythonPrefixes(masks);
  ASSERT_EQ(python.size(), masks.size());
  // Counts the rows that have a mask, not all rows. It must advance under the same condition that
  // filled `masks`, or later rows would be held against another row's prefix.
  size_t checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Stays empty if the call throws, as the assignment is then never reached; that matches the
    // empty `settings` of the error rows.
    std::string settings;
    const std::string error = ZqErrorText([&] { settings = Describe(FromFile(c.file)); });
    EXPECT_EQ(error, c.error.empty() ? kZqNoException : c.error);
    EXPECT_EQ(settings, c.settings);
    if (c.mask.empty()) continue;
    const std::string& prefix = python[checked++];
    if (c.error.empty()) {
      // The slash and the blank make the whole number match: with "/2" alone, a wrong answer of 2
      // would be found in "/24".
      EXPECT_NE(settings.find("/" + prefix + " "), std::string::npos) << "python3 gives /" << prefix;
    } else {
      EXPECT_EQ(prefix, "invalid") << "python3 refuses the mask too";
    }
  }
}

// Every mask of one-bits from the top, and a few others, through the reader: python3 gives the
// same prefix lengths and refuses the same masks. (python3 also reads a host mask, such as
// 0.255.255.255, as the network's; a netmask file holds none, and the reader refuses them.)
TEST(ZqNetworkScriptsConfig, PrefixLengthsAgreeWithPython) {
  std::vector<std::string> masks;
  for (int prefix = 0; prefix <= 32; ++prefix) masks.push_back(ZqIpv4Network::MaskOfPrefixLength(prefix).ToString());
  for (const char* other : {"255.255.0.255", "255.255.255.253", "128.0.0.1", "254.255.255.0", "255.0.255.0"}) {
    masks.push_back(other);
  }
  const std::vector<std::string> python = PythonPrefixes(masks);
  ASSERT_EQ(python.size(), masks.size());
  for (size_t i = 0; i < masks.size(); ++i) {
    SCOPED_TRACE(masks[i]);
    std::string ours;
    // Reading and converting both happen inside the lambda, so a refusal by either leaves `ours`
    // empty.
    const std::string error = ZqErrorText([&] {
      const auto config =
          ZqNetworkUtils::ParseNetworkScriptsConfig("BOOTPROTO=static\nIPADDR=10.1.1.1\nNETMASK=" + masks[i] + "\n");
      ours = std::to_string(
          std::get<Manual>(ZqNetworkInterface::SettingsFromNetworkScriptsConfig(config)).network.prefixLength);
    });
    // An empty result is turned into the word the python script prints, so a mask refused by both
    // sides compares equal.
    EXPECT_EQ(ours.empty() ? "invalid" : ours, python[i]) << error;
    if (ours.empty()) {
      // Makes sure the mask was the reason, not some other part of the text.
      EXPECT_EQ(error, "non-contiguous netmask");
    }
  }
}

TEST(ZqNetworkScriptsConfig, TheFunctionTakesTheFourBootProtocolsOnly) {
  using ZqNetworkUtils::BootProtocol;
  ZqNetworkUtils::NetworkScriptsConfig config;
  EXPECT_EQ(ZqThrownText([&] { ZqNetworkInterface::SettingsFromNetworkScriptsConfig(config); }),
            "invalid_argument: No bootproto value");
  // A value outside the four protocols. The addresses are still unset here, so the error comes
  // from the protocol alone.
  config.bootProtocol = static_cast<BootProtocol>(4);
  EXPECT_EQ(ZqThrownText([&] { ZqNetworkInterface::SettingsFromNetworkScriptsConfig(config); }),
            "invalid_argument: Unsupported bootproto value");
  // These stay set for all four protocols; DHCP and link-local are expected to leave them out of
  // the result.
  config.ipAddress = Ip("10.9.8.7");
  config.netmask = Ip("255.255.255.0");
  config.gateway = Ip("10.9.8.1");
  config.dnsServer = Ip("10.9.8.2");
  for (const auto& [protocol, expected] : std::vector<std::pair<BootProtocol, std::string>>{
           {BootProtocol::None, "manual 10.9.8.7/24 gateway 10.9.8.1 dns 10.9.8.2"},
           {BootProtocol::Dhcp, "dhcp"},
           {BootProtocol::Static, "manual 10.9.8.7/24 gateway 10.9.8.1 dns 10.9.8.2"},
           {BootProtocol::LinkLocal, "link-local"}}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    config.bootProtocol = protocol;
    EXPECT_EQ(Describe(ZqNetworkInterface::SettingsFromNetworkScriptsConfig(config)), expected);
  }
}

TEST(ZqNetworkScriptsConfig, TheReaderRefusesWhatItCannotRead) {
  const std::string missing = kFolder + "ifcfg-missing";
  // Caught by hand because the error's kind is checked as well as its text.
  try {
    ZqNetworkUtils::ReadNetworkScriptsConfig(missing);
    ADD_FAILURE() << "read a missing file";
  } catch (const ZqException& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot read network-scripts file " + missing);
    EXPECT_EQ(error.GetKind(), ZqErrorKind::NotFound);
  }
  // Lines are counted from one: the open quote is in the second.
  EXPECT_EQ(ZqErrorText([] { ZqNetworkUtils::ParseNetworkScriptsConfig("BOOTPROTO=static\nIPADDR=\"10.1.1.1\n"); }),
            "Unterminated quote in network-scripts line 2");
  // One above 32, the longest IPv4 prefix.
  EXPECT_EQ(ZqErrorText([] { ZqNetworkUtils::ParseNetworkScriptsConfig("BOOTPROTO=none\nPREFIX=33\n"); }),
            "Invalid prefix length");
  // Comments, blanks, keys it does not know and the last of a repeated key.
  const auto config = ZqNetworkUtils::ParseNetworkScriptsConfig(
      "  # comment\n\nBOOTPROTO=dhcp\nnot a setting\nBOOTPROTO=none\nIPADDR=10.0.0.1 # "
      "here\nNETMASK=\"255.255.0.0\"\n");
  // The later BOOTPROTO wins over the earlier dhcp, and the line without "=" is passed over.
  EXPECT_EQ(config.bootProtocol, ZqNetworkUtils::BootProtocol::None);
  EXPECT_EQ(config.ipAddress, Ip("10.0.0.1"));
  EXPECT_EQ(config.netmask, Ip("255.255.0.0"));
  EXPECT_FALSE(config.gateway);
  EXPECT_FALSE(config.dnsServer);
}

}  // namespace zq_network_scripts_config_test
