#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Package = ZqMorvaneFirmwarePackage;
using Kind = ZqMorvaneFirmwarePackage::EntryKind;
using FpgaKind = ZqMorvaneFirmwarePackage::FpgaFileKind;

std::string JoinPackagePath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

[[noreturn]] void RefuseForeignEntry(const std::string& name) {
  throw ZqException("\"" + name + "\" does not belong in a firmware package.");
}

void AddPackageEntry(ZqIoUtils::ArchiveWriter& zip, const std::string& name, const ZqDataBlock& block,
                     const char* format) {
  if (!zip.AddData(name, block)) throw ZqException("Failed to add \"" + name + "\" to the firmware package.");
  ZqPrintMessage(format, name.c_str(), static_cast<unsigned>(block.Size()));
}

std::shared_ptr<ZqDataBlock> ReadWholeFile(const std::string& path) {
  return ZqIoUtils::GetStreamContentAsDatablock(ZqFileIoStream::Open(path, ZqStream::Mode::Read), 0, -1);
}

// The top-level kind of a file, by the tests of the package layout; Foreign for anything else.
Kind TopLevelKind(const std::string& name) {
  const Kind kind = Package::GetEntryKind(name);
  switch (kind) {
    case Kind::ControllerImage:
    case Kind::TaskConfig:
    case Kind::Changelog:
    case Kind::ControllerChangelog:
    case Kind::ConfigChangelog:
      return kind;
    default:
      return Kind::Foreign;
  }
}

std::shared_ptr<ZqDataBlock> JsonOf(const ZqKeyValueList& list) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWriteTruncate);
  ZqJsonWriter::WriteKeyValueList(list, stream, ZqJsonWriter::Pretty, ZqJsonWriter::None);
  return stream->GetContents();
}

}  // namespace

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GenerateFirmwareZipPackage(std::string folderPath,
                                                                                   ZqVersion version) {
  constexpr const char* kAdded = "    %s (%u bytes) added to firmware package.";
  const auto zip = ZqIoUtils::CreateZipArchive();
  ZqKeyValueList hashes;
  std::set<Kind> seen;
  ZqPrintMessage("Using folder \"%s\" as source for firmware package.", folderPath.c_str());

  for (const std::string& name : ZqFileSystemUtils::ListFolderContents(folderPath, false)) {
    const std::string path = JoinPackagePath(folderPath, name);
    const bool isFolder = ZqFileSystemUtils::IsFolder(path);
    if (isFolder && Package::NameEquals(name, Package::kReferenceFolder)) {
      for (const std::string& reference : ZqFileSystemUtils::ListFolderContents(path, false)) {
        const auto block = ZqIoUtils::GetFileContentAsDatablock(JoinPackagePath(path, reference));
        AddPackageEntry(*zip, std::string(Package::kReferenceFolder) + "/" + reference, *block,
                        "    %s (%u bytes) added to firmware package reference folder.");
      }
      continue;
    }
    // Tests in the order 1, 2, 3, 5, 6, 4: an FPGA folder is a folder with one of their names.
    Kind kind = TopLevelKind(name);
    if (kind != Kind::ControllerImage && isFolder && Package::IsFpgaFolderName(name)) kind = Kind::FpgaFolder;
    if (kind == Kind::Foreign) RefuseForeignEntry(name);
    if (kind == Kind::FpgaFolder) {
      ZqKeyValueList folderHashes;
      std::set<FpgaKind> folderKinds;
      for (const std::string& file : ZqFileSystemUtils::ListFolderContents(path, false)) {
        const FpgaKind fileKind = Package::GetFpgaFolderFileKind(file);
        if (fileKind == FpgaKind::Foreign) RefuseForeignEntry(file);
        const std::string entry = name + "/" + file;
        const auto block = ReadWholeFile(JoinPackagePath(path, file));
        AddPackageEntry(*zip, entry, *block, kAdded);
        folderHashes.Add({entry, Package::Digest(*block)});
        folderKinds.insert(fileKind);
      }
      const std::pair<FpgaKind, const char*> required[] = {
          {FpgaKind::FpgaImage, " seems to be missing a .bit-file."},
          {FpgaKind::RegisterMap, " seems to be missing a register map."},
          {FpgaKind::FpgaChangelog, " seems to be missing a changelog."}};
      for (const auto& [fileKind, missing] : required) {
        if (!folderKinds.count(fileKind)) throw ZqException("FPGA firmware: " + path + missing);
      }
      for (const auto& pair : folderHashes) hashes.Add(pair);
      seen.insert(Kind::FpgaFolder);
      continue;
    }
    seen.insert(kind);
    const auto block = ZqIoUtils::GetFileContentAsDatablock(path);
    AddPackageEntry(*zip, name, *block, kAdded);
    hashes.Add({name, Package::Digest(*ReadWholeFile(path))});
  }

  const std::shared_ptr<ZqDataBlock> header = Package::MakeHeader();
  AddPackageEntry(*zip, Package::kHeaderEntry, *header, kAdded);
  const std::string headerDigest = Package::Digest(*header);
  hashes.Add({Package::kHeaderEntry, headerDigest});

  const std::string versionText = version.ToString(ZqVersion::Full);
  const auto description =
      JsonOf(ZqKeyValueList{{"version", versionText}, {"timestamp", ZqTimestamp::Now()}, {"hash", headerDigest}});
  AddPackageEntry(*zip, Package::kDescriptionEntry, *description, kAdded);
  hashes.Add({Package::kDescriptionEntry, Package::Digest(*description)});
  ZqPrintMessage("Version = %s", versionText.c_str());
  ZqPrintMessage("Hash = %s", headerDigest.c_str());

  AddPackageEntry(*zip, Package::kHashListEntry, *JsonOf(hashes), kAdded);

  if (!seen.count(Kind::ControllerImage))
    throw ZqException("Firmware package seems to be missing a USB controller image.");
  if (!seen.count(Kind::FpgaFolder)) throw ZqException("Firmware package seems to be missing an FPGA folder.");
  if (!seen.count(Kind::TaskConfig)) throw ZqException("Firmware package seems to be missing a task config.");
  if (!seen.count(Kind::ControllerChangelog))
    throw ZqException("Firmware package seems to be missing a USB controller changelog.");
  if (!seen.count(Kind::ConfigChangelog))
    throw std::runtime_error("Firmware package seems to be missing a config changelog.");
  if (!seen.count(Kind::Changelog)) throw ZqException("Firmware package seems to be missing a change log.");

  std::shared_ptr<ZqDataBlock> package = zip->Finalize();
  ZqPrintMessage("Firmware zip package data block of %d bytes created.", static_cast<int>(package->Size()));
  return package;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GenerateDeviceConfigZipForHost(ZqKeyValueList nodeMap,
                                                                                       ZqKeyValueList arrayGeometry,
                                                                                       std::string gfxFolder) {
  ZqKeyValueList configuration{{"node_map", std::move(nodeMap)}};
  ZqPrintMessage("Creating host specific device config zip package.");
  ZqKeyValueList groups;
  for (const std::string& group : ZqFileSystemUtils::ListFolderContents(gfxFolder, false)) {
    const std::string groupPath = gfxFolder + "/" + group;
    if (!ZqFileSystemUtils::IsFolder(groupPath)) continue;
    ZqValueList pictures;
    for (const std::string& name : ZqFileSystemUtils::ListFolderContents(groupPath, false)) {
      const std::string path = groupPath + "/" + name;
      const auto endsWith = [&name](const std::string& ending) {
        return name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
      };
      if (endsWith(".png")) {
        const std::shared_ptr<ZqDataBlock> block = ZqIoUtils::GetFileContentAsDatablock(path);
        ZqPrintMessage("    %s (%u bytes PNG file) added to device config package.", path.c_str(),
                       static_cast<unsigned>(block->Size()));
        pictures.push_back(ZqKeyValueList{{"type", "png"}, {"data", block}});
      } else if (endsWith(".svg")) {
        std::string text = ZqIoUtils::GetFileContentAsString(path);
        ZqPrintMessage("    %s (%u characters SVG file) added to device config package.", path.c_str(),
                       static_cast<unsigned>(text.size()));
        pictures.push_back(ZqKeyValueList{{"type", "svg"}, {"data", std::move(text)}});
      } else {
        pictures.push_back(ZqKeyValueList());
      }
    }
    groups.Add({group, std::move(pictures)});
  }
  configuration.Add({"gfx", std::move(groups)});
  configuration.Add({"arrayGeometry", std::move(arrayGeometry)});

  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWriteTruncate);
  ZqBinaryWriter::WriteKeyValueList(configuration, stream);
  const auto zip = ZqIoUtils::CreateZipArchive();
  if (!zip->AddData("data", *stream->GetContents())) throw ZqException("Failed to add \"data\" to the package.");
  return zip->Finalize();
}
