#pragma once

// Software update archives made by the real tools (tar, sha256sum, zip) from a description of
// each case and signed with our own test keys (scripts/update-signing.py, with openssl), and a
// platform that gives the updater a staging folder and a unit's machine kind.

#include <zqf/platform/ZqPlatform.h>

#include "support/ZqTestCache.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The platform of a unit: its folders of the given kinds in a test's folder (the staging folder
// for the updater), the Linux operating system (so the update service runs under
// /usr/bin/python3), and a named machine kind.
class ZqStagingPlatform final : public ZqPlatform {
 public:
  ZqStagingPlatform(ZqPlatform& base, std::filesystem::path staging,
                    ZqLinuxUtils::MachineProduct machine = ZqLinuxUtils::MachineProduct::GraylithImx8)
      : ZqStagingPlatform(base, {{SystemDirectory::Staging, std::move(staging)}}, machine) {}
  ZqStagingPlatform(ZqPlatform& base, std::map<SystemDirectory, std::filesystem::path> folders,
                    ZqLinuxUtils::MachineProduct machine = ZqLinuxUtils::MachineProduct::GraylithImx8)
      : mBase(base), mFolders(std::move(folders)), mMachine(machine) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    const auto folder = mFolders.find(kind);
    return folder != mFolders.end() ? folder->second : mBase.GetDirectory(kind);
  }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mBase.GetProductExecutablePath(std::move(name));
  }
  std::pair<OperatingSystem, ZqVersion> GetHostOperatingSystem() const override {
    return {OperatingSystem::Linux, ZqVersion(12, 0, 0, "")};
  }
  ZqLinuxUtils::MachineProduct GetMachineProduct() const override { return mMachine; }
  std::shared_ptr<ZqStorageManager> GetStorageManager() const override { return mBase.GetStorageManager(); }

 private:
  ZqPlatform& mBase;
  const std::map<SystemDirectory, std::filesystem::path> mFolders;
  const ZqLinuxUtils::MachineProduct mMachine;
};

// Our update signing keys for tests, made at test time by scripts/update-signing.py (once in a
// build, kept by ZqTestCache; without a cache in `scratch`): "trusted.key" (Ed25519) and
// "trusted-p256.key" (ECDSA P-256), whose public keys make up "trusted-keys.pem", the trusted
// keys' file of the tests, and "stranger.key", a key that no test trusts. Empty when openssl or
// the script fail.
inline std::filesystem::path ZqUpdateSigningKeys(const std::filesystem::path& scratch) {
  const std::filesystem::path script = std::filesystem::path(ZQ_SOURCE_DIR) / "scripts" / "update-signing.py";
  const auto make = [&script](const std::filesystem::path& into) {
    const auto makeKey = [&](const std::string& options) {
      return zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(script.string()) + " make-key " +
                         zqtest::Quoted(into.string()) + " " + options + " >/dev/null")
                 .exitCode == 0;
    };
    if (!makeKey("--name trusted") || !makeKey("--name trusted-p256 --kind p256") || !makeKey("--name stranger")) {
      return false;
    }
    ZqTestTempFolder::WriteFile(into / "trusted-keys.pem", ZqTestTempFolder::ReadFile(into / "trusted.pem") +
                                                               ZqTestTempFolder::ReadFile(into / "trusted-p256.pem"));
    return true;
  };
  if (const std::optional<std::filesystem::path> cached =
          ZqTestCache::Entry("update-signing-keys-" + ZqTestCache::Hash(ZqTestCache::FileText(script)), make)) {
    return *cached;
  }
  const std::filesystem::path folder = scratch / "update-signing-keys";
  if (!std::filesystem::exists(folder / "trusted-keys.pem")) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (!make(folder)) return {};
  }
  return folder;
}

// One archive to make. The description is written from the checksum line that sha256sum gives
// for "./echoloom-update.tgz".
struct ZqUpdateArchiveCase {
  ZqUpdateArchiveCase(std::string name, std::function<std::string(const std::string&)> description)
      : name(std::move(name)), description(std::move(description)) {}

  // Who signs the archive: a trusted key (Ed25519 or P-256), a key that no test trusts, nobody.
  enum class Signer { Trusted, TrustedP256, Stranger, Nobody };

  std::string name;  // file name of the archive, "<name>.zqupdatez" by default
  std::function<std::string(const std::string& checksumLine)> description;
  bool withDescription = true;
  bool withChangeLog = true;
  bool withPayload = true;
  bool inFolder = true;  // entries below "update/", or at the top of the archive
  // Written beside the service script as "behaviour": "listen" answers on port 8082, "silent"
  // only writes its pid and waits for SIGTERM.
  std::string serviceBehaviour = "listen";
  // A payload of tests/data/update/make-payload.py ("symlink", "bomb", ...) in place of the one
  // tar makes; its checksum is in the description and it is signed all the same.
  std::string payloadKind;
  Signer signer = Signer::Trusted;
  // Changes the archive's files (in the folder given) after signing; the changed files are
  // zipped again over their entries.
  std::function<void(const std::filesystem::path& entries)> afterSigning;
  // Raw bytes in place of a zip archive.
  std::string rawBytes;
};

// The description of a valid update of version 99.0.0 for the product on the test's machine.
inline std::function<std::string(const std::string&)> ZqUpdateDescription(
    const std::string& product, const std::string& version = "99.0.0", const std::string& machine = "graylith-imx8") {
  return [=](const std::string& checksumLine) {
    return "{\"version\": \"" + version + "\", \"upgrades\": [\"" + product + "\"], \"sha256\": \"" + checksumLine +
           "\", \"upgradesFromPlatforms\": [\"" + machine + "\"]}";
  };
}

// Makes the archive in `folder` with the service script at `servicePath`, signed as the case
// says with the keys of ZqUpdateSigningKeys(folder); its path. The tools' failures fail the test
// through the returned empty path.
inline std::filesystem::path ZqMakeUpdateArchive(const ZqUpdateArchiveCase& archiveCase,
                                                 const std::filesystem::path& folder,
                                                 const std::filesystem::path& servicePath) {
  using zqtest::Quoted;
  const std::filesystem::path work = folder / ("make-" + archiveCase.name);
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "payload" / "echoloom-update");
  std::filesystem::create_directories(work / "update");
  const std::filesystem::path archive = folder / (archiveCase.name + ".zqupdatez");
  std::filesystem::remove(archive);
  if (!archiveCase.rawBytes.empty()) {
    ZqTestTempFolder::WriteFile(archive, archiveCase.rawBytes);
    return archive;
  }
  std::filesystem::copy_file(servicePath, work / "payload" / "echoloom-update" / "software-update.py");
  ZqTestTempFolder::WriteFile(work / "payload" / "echoloom-update" / "behaviour", archiveCase.serviceBehaviour + "\n");
  const std::filesystem::path inner = archiveCase.inFolder ? work / "update" : work;
  const std::string payloadCommand =
      archiveCase.payloadKind.empty()
          ? "tar czf " + Quoted((inner / "echoloom-update.tgz").string()) + " -C " +
                Quoted((work / "payload").string()) + " echoloom-update"
          : "/usr/bin/python3 " +
                Quoted(std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/data/update/make-payload.py") + " " +
                Quoted(archiveCase.payloadKind) + " " + Quoted(servicePath.string()) + " " +
                Quoted((inner / "echoloom-update.tgz").string());
  if (zqtest::Run(payloadCommand).exitCode != 0) return {};
  const zqtest::CommandResult sum = zqtest::Run("cd " + Quoted(inner.string()) + " && sha256sum ./echoloom-update.tgz");
  if (sum.exitCode != 0) return {};
  const std::string checksumLine = sum.output.substr(0, sum.output.find('\n'));
  if (archiveCase.withDescription)
    ZqTestTempFolder::WriteFile(inner / "update.json", archiveCase.description(checksumLine));
  if (archiveCase.withChangeLog) ZqTestTempFolder::WriteFile(inner / "ChangeLog.txt", "Changes of the test update\n");
  if (!archiveCase.withPayload) std::filesystem::remove(inner / "echoloom-update.tgz");
  std::string entries;
  for (const char* name : {"update.json", "ChangeLog.txt", "echoloom-update.tgz"}) {
    if (std::filesystem::exists(inner / name))
      entries += " " + std::string(archiveCase.inFolder ? "update/" : "") + name;
  }
  const std::string zip = "cd " + Quoted(work.string()) + " && zip -q " + Quoted(archive.string()) + entries;
  if (zqtest::Run(zip).exitCode != 0) return {};
  using Signer = ZqUpdateArchiveCase::Signer;
  // The signing script, like the updater, takes only entries below a folder.
  if (archiveCase.signer != Signer::Nobody && archiveCase.withDescription && archiveCase.withPayload &&
      archiveCase.inFolder) {
    const std::filesystem::path keys = ZqUpdateSigningKeys(folder);
    if (keys.empty()) return {};
    const char* key = archiveCase.signer == Signer::Trusted       ? "trusted.key"
                      : archiveCase.signer == Signer::TrustedP256 ? "trusted-p256.key"
                                                                  : "stranger.key";
    if (zqtest::Run("/usr/bin/python3 " + Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/update-signing.py") +
                    " sign --key " + Quoted((keys / key).string()) + " " + Quoted(archive.string()))
            .exitCode != 0) {
      return {};
    }
  }
  if (archiveCase.afterSigning) {
    archiveCase.afterSigning(inner);
    const std::string signature = std::string(archiveCase.inFolder ? "update/" : "") + "update.sig";
    if (zqtest::Run(zip + (std::filesystem::exists(inner / "update.sig") ? " " + signature : "")).exitCode != 0) {
      return {};
    }
  }
  return archive;
}

// The trusted keys' file of the tests (ZqUpdateSigningKeys); empty when the keys cannot be made.
inline std::filesystem::path ZqUpdateTrustedKeysFile(const std::filesystem::path& scratch) {
  const std::filesystem::path keys = ZqUpdateSigningKeys(scratch);
  return keys.empty() ? keys : keys / "trusted-keys.pem";
}
