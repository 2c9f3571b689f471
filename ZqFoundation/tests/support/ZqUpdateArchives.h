#pragma once

// Software update archives made by the real tools (tar, sha256sum, zip) from a description of
// each case, and a platform that gives the updater a staging folder and a unit's machine kind.

#include <zqf/platform/ZqPlatform.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// One archive to make. The description is written from the checksum line that sha256sum gives
// for "./echoloom-update.tgz".
struct ZqUpdateArchiveCase {
  ZqUpdateArchiveCase(std::string name, std::function<std::string(const std::string&)> description)
      : name(std::move(name)), description(std::move(description)) {}

  std::string name;  // file name of the archive, "<name>.zqupdatez" by default
  std::function<std::string(const std::string& checksumLine)> description;
  bool withDescription = true;
  bool withChangeLog = true;
  bool withPayload = true;
  bool inFolder = true;  // entries below "update/", or at the top of the archive
  // Written beside the service script as "behaviour": "listen" answers on port 8082, "silent"
  // only writes its pid and waits for SIGTERM.
  std::string serviceBehaviour = "listen";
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

// Makes the archive in `folder` with the service script at `servicePath`; its path. The tools'
// failures fail the test through the returned empty path.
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
  if (zqtest::Run("tar czf " + Quoted((inner / "echoloom-update.tgz").string()) + " -C " +
                  Quoted((work / "payload").string()) + " echoloom-update")
          .exitCode != 0) {
    return {};
  }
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
  if (zqtest::Run("cd " + Quoted(work.string()) + " && zip -q " + Quoted(archive.string()) + entries).exitCode != 0) {
    return {};
  }
  return archive;
}
