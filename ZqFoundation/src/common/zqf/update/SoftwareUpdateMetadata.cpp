/*
 * Reads an update's description into Metadata and decides whether that update fits the running
 * system. Parsing accepts current and older key names and reduces platform names to MachineProduct
 * values. Validate then compares product, version, platform and checksum in that order and returns
 * the first refusal as text, or an empty string when all of them fit.
 */
#include <zqf/update/SoftwareUpdateMetadata.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace zqf::SoftwareUpdate {

namespace {

using ZqLinuxUtils::MachineProduct;

// MachineProduct::Other has no name here, so a description cannot ask for it.
constexpr std::array<std::pair<const char*, MachineProduct>, 6> kMachineNames = {{
    {"centos-7", MachineProduct::Centos7},
    {"centos-8", MachineProduct::Centos8},
    {"graylith-ipc2", MachineProduct::GraylithIpc2},
    {"graylith-imx6", MachineProduct::GraylithImx6},
    {"graylith-imx8", MachineProduct::GraylithImx8},
    {"graylith-jetson-orin", MachineProduct::GraylithJetsonOrin},
}};

// Older names can stand for several machines: "graylith" covers both imx6 and imx8. An unknown
// name gives an empty list, whereas ParseMachineProduct throws.
std::vector<MachineProduct> OlderPlatform(const std::string& name) {
  if (name == "graylith") return {MachineProduct::GraylithImx6, MachineProduct::GraylithImx8};
  if (name == "redhat-8-x86_64") return {MachineProduct::Centos8};
  if (name == "redhat-7-x86_64") return {MachineProduct::Centos7};
  return {};
}

std::vector<MachineProduct> ParsePlatforms(const ZqKeyValueList& description) {
  std::vector<MachineProduct> platforms;
  // The first key present wins, even if its list is empty. With none of the three keys the
  // platforms stay empty, and Validate refuses the update for every machine.
  if (description.HasKey("upgradesFromPlatforms")) {
    for (const ZqValue& name : description.Get("upgradesFromPlatforms").GetValueList()) {
      platforms.push_back(ParseMachineProduct(name.GetString()));
    }
  } else if (description.HasKey("os")) {
    platforms.push_back(ParseMachineProduct(description.Get("os").GetString()));
  } else if (description.HasKey("platform")) {
    platforms = OlderPlatform(description.Get("platform").GetString());
  }
  return platforms;
}

std::string WithoutWhiteSpace(const std::string& text) {
  std::string stripped;
  for (const char c : text) {
    // The cast matters because isspace is undefined for negative char values.
    if (std::isspace(static_cast<unsigned char>(c)) == 0) stripped.push_back(c);
  }
  return stripped;
}

bool Contains(const std::vector<MachineProduct>& platforms, MachineProduct machine) {
  return std::find(platforms.begin(), platforms.end(), machine) != platforms.end();
}

}  // namespace

ZqLinuxUtils::MachineProduct ParseMachineProduct(const std::string& name) {
  for (const auto& [text, machine] : kMachineNames) {
    if (name == text) return machine;
  }
  throw std::runtime_error("Unknown OS: " + name);
}

Metadata ParseMetadata(const ZqKeyValueList& description) {
  Metadata metadata;
  metadata.version = ZqVersion(description.Get("version").GetString());
  // "upgrades" takes precedence over "product". With neither, no product is listed and Validate
  // refuses the update.
  if (description.HasKey("upgrades")) {
    for (const ZqValue& product : description.Get("upgrades").GetValueList()) {
      metadata.products.push_back(product.GetString());
    }
  } else if (description.HasKey("product")) {
    metadata.products.push_back(description.Get("product").GetString());
  }
  if (description.HasKey("sha256")) metadata.sha256 = description.Get("sha256").GetString();
  metadata.platforms = ParsePlatforms(description);
  return metadata;
}

// The lowest version that extended access may install. Known machines may go back as far as
// 6.0.599; for Other the current version is the floor.
ZqVersion GetMinimumVersion(const ZqVersion& current, ZqLinuxUtils::MachineProduct machine) {
  if (machine == MachineProduct::Other) return current;
  return ZqVersion(6, 0, 599, "");
}

bool IsCentosToGraylithUpdate(const Metadata& metadata,
                              const std::pair<ZqPlatform::OperatingSystem, ZqVersion>& hostOperatingSystem) {
  // The update must list the IPC2 target as well as the CentOS release the host runs now. A CentOS
  // 7 host thus needs both GraylithIpc2 and Centos7 in the list.
  if (!Contains(metadata.platforms, MachineProduct::GraylithIpc2) ||
      hostOperatingSystem.first != ZqPlatform::OperatingSystem::CentOs) {
    return false;
  }
  switch (hostOperatingSystem.second.GetMajor()) {
    case 7:
      return Contains(metadata.platforms, MachineProduct::Centos7);
    case 8:
      return Contains(metadata.platforms, MachineProduct::Centos8);
    default:
      return false;
  }
}

std::string Validate(const Metadata& metadata, const SystemInformation& system) {
  if (std::find(metadata.products.begin(), metadata.products.end(), system.productName) == metadata.products.end()) {
    return "This update is not for this product.";
  }
  // Extended access permits the minimum version itself and allows downgrades above it. Otherwise
  // the update must be strictly newer, so reinstalling the same version is refused.
  if (system.extended) {
    const ZqVersion minimum = GetMinimumVersion(system.version, system.machineProduct);
    if (metadata.version < minimum) {
      return "Invalid software version. Only version " + minimum.ToString(ZqVersion::Full) + " or later is supported.";
    }
  } else if (metadata.version <= system.version) {
    return "Invalid software version. Only Upgrade of current software version is supported";
  }
  if (!Contains(metadata.platforms, system.machineProduct)) return "Update is not made for the current system.";
  // Both texts hold a digest and a file name, and the spacing between them may differ: "ab  ./x"
  // and "ab ./x" both become "ab./x". Letter case still counts.
  const std::string expected = WithoutWhiteSpace(metadata.sha256);
  const std::string received = WithoutWhiteSpace(system.checksumLine);
  if (expected == received) return "";
  ZqPrintWarning("Upgrade SHA verification failed. Expected '%s', got: '%s'", expected.c_str(), received.c_str());
  return "Sha verification failed.";
}

}  // namespace zqf::SoftwareUpdate
