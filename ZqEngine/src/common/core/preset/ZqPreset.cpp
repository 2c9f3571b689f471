#include <core/preset/ZqPreset.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/value/ZqValue.h>

#include <filesystem>
#include <stdexcept>

namespace {

constexpr const char* kLoadSignature = "ZqKeyValueList ZqPreset::LoadPreset(std::string)";

// The file a store writes before it renames it over the preset.
std::filesystem::path WorkingFile(const std::string& path) { return path + ".new"; }

}  // namespace

ZqPreset::ZqPreset(std::string product, std::string version)
    : mProduct(std::move(product)), mVersion(std::move(version)) {}

ZqKeyValueList ZqPreset::LoadPreset(std::string path) {
  // A store cut short (the program killed) left its working file: it is never read.
  ZqFileSystemUtils::DeleteFile(WorkingFile(path));
  std::shared_ptr<ZqValue> value = ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(path, ZqStream::Mode::Read), -1);
  const ZqKeyValueList& preset = value->GetKeyValueList();
  if (preset.Get("product").GetString() != mProduct) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kLoadSignature) + " product keys does not match");
  }
  if (preset.Get("version").GetString() != mVersion) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kLoadSignature) + " version keys does not match");
  }
  return preset.Get("data").GetKeyValueList();
}

void ZqPreset::StorePreset(ZqKeyValueList data, std::string path) {
  ZqKeyValueList preset;
  preset.Add({"product", mProduct});
  preset.Add({"version", mVersion});
  preset.Add({"data", std::move(data)});
  const std::filesystem::path working = WorkingFile(path);
  // Whatever a store cut short left there goes first: the working file is made anew.
  ZqFileSystemUtils::DeleteFile(working);
  try {
    ZqJsonWriter::WriteKeyValueList(preset, ZqFileIoStream::Open(working, ZqStream::Mode::WriteTruncate),
                                    ZqJsonWriter::Compact, ZqJsonWriter::None);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(working, ignored);
    throw;
  }
  if (!ZqFileSystemUtils::Rename(working, path, true)) {
    std::error_code ignored;
    std::filesystem::remove(working, ignored);
    throw ZqException(ZqErrorKind::Io,
                      "void ZqPreset::StorePreset(ZqKeyValueList, std::string) cannot replace " + path);
  }
}
