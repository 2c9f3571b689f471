#pragma once

#include <zqf/platform/ZqMachineProduct.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/version/ZqVersion.h>

#include <string>
#include <utility>
#include <vector>

class ZqKeyValueList;

// The description "update.json" of a software update archive, and the rules that decide whether
// the update may be installed. No state; any thread.
namespace zqf::SoftwareUpdate {

struct Metadata {
  ZqVersion version;
  std::vector<std::string> products;
  std::string sha256;
  std::vector<ZqLinuxUtils::MachineProduct> platforms;
};

// What the running system says about itself.
struct SystemInformation {
  ZqLinuxUtils::MachineProduct machineProduct = ZqLinuxUtils::MachineProduct::Other;
  std::string productName;
  ZqVersion version;
  // The update was uploaded with Extended access.
  bool extended = false;
  // The payload's SHA-256 as 64 lower-case hex digits, then " ./echoloom-update.tgz".
  std::string checksumLine;
};

// The machine of a name in update descriptions ("centos-7" ... "graylith-jetson-orin"); throws
// std::runtime_error "Unknown OS: <name>" for any other text (case-sensitive).
ZqLinuxUtils::MachineProduct ParseMachineProduct(const std::string& name);

// Reads "version" (required), "upgrades" or "product", "sha256", and "upgradesFromPlatforms",
// "os" or the older "platform". Throws the key-value list's missing-key error without
// "version", the value's type error for a key of the wrong type, and std::runtime_error
// "Unknown OS: <name>" for a machine name that is not in the table (case-sensitive).
Metadata ParseMetadata(const ZqKeyValueList& description);

// The lowest version an Extended caller may install: 6.0.599 on the named machines, the
// running version on any other.
ZqVersion GetMinimumVersion(const ZqVersion& current, ZqLinuxUtils::MachineProduct machine);

// Whether the update moves a CentOS machine to the Graylith system.
bool IsCentosToGraylithUpdate(const Metadata& metadata,
                              const std::pair<ZqPlatform::OperatingSystem, ZqVersion>& hostOperatingSystem);

// Empty when the update may be installed, else the reason. Checks, in order: the product, the
// version (newer than the running one, or with Extended access not below the minimum), then
// the machine with the checksum (a mismatch is logged as a warning).
std::string Validate(const Metadata& metadata, const SystemInformation& system);

}  // namespace zqf::SoftwareUpdate
