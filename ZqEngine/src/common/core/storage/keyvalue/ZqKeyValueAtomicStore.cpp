/*
 * Keeps each key-value list as a JSON file named after its key in one settings folder. Store
 * writes to a temporary file, reads it back and then renames it over the old one, so readers meet
 * either the previous list or the new one. Load and LoadWithDefault both start with HasKey but
 * differ in how they treat a file that cannot be parsed.
 */
#include <core/storage/keyvalue/ZqKeyValueAtomicStore.h>

#include <core/storage/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr const char* kLoadSignature = "virtual ZqKeyValueList ZqKeyValueAtomicStore::Load(const std::string &) const";

// Differs between calls in progress at the same time, in this and in other processes.
std::string TemporarySuffix() {
  static std::atomic<uint32_t> counter{0};
  const uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) | counter.fetch_add(1);
  // Room for 16 hexadecimal digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return std::string(".temp-") + text;
}

ZqKeyValueList ParseFile(const std::string& path) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None).Load(ZqFileIoStream::Open(path, ZqStream::Read));
}

}  // namespace

ZqKeyValueAtomicStore::ZqKeyValueAtomicStore() {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "ZqKeyValueAtomicStore/";
  mFolder = folder.string();
  ZqFileSystemUtils::CreateFolder(folder, false);
}

bool ZqKeyValueAtomicStore::HasKey(const std::string& name) const {
  std::error_code error;
  const std::filesystem::path path = mFolder + name;
  // An empty file counts as a missing key. The error is tested last because file_size returns the
  // largest possible value on failure, which would pass the comparison with 0.
  return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 0 && !error;
}

ZqKeyValueList ZqKeyValueAtomicStore::Load(const std::string& name) const {
  if (!HasKey(name)) {
    throw ZqKeyNotFoundException(std::string(kLoadSignature) + " key does not exists '" + name + "'");
  }
  try {
    return ParseFile(mFolder + name);
  } catch (const std::exception&) {
    // An unreadable list is reported with the same exception type as a missing key, so callers
    // handle both in one place.
    throw ZqKeyNotFoundException(std::string(kLoadSignature) + " key file exists, but it cannot be parsed. Key: '" +
                                 name + "'");
  }
}

// The default stands in for a missing or empty file alone; errors from parsing an existing one
// pass out to the caller.
ZqKeyValueList ZqKeyValueAtomicStore::LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const {
  if (!HasKey(name)) return defaultList;
  return ParseFile(mFolder + name);
}

void ZqKeyValueAtomicStore::Store(const std::string& name, ZqKeyValueList list) {
  const std::string path = mFolder + name;
  // The temporary file lies in the same folder as its target, so the rename does not cross file
  // systems.
  const std::string temporary = path + TemporarySuffix();
  {
    const std::shared_ptr<ZqIoStream> file = ZqFileIoStream::Open(temporary, ZqStream::ReadWriteTruncate);
    ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None).Store(list, file);
    // Closed before the check below, so that the check reads what was really written.
    file->Close();
  }
  // A list that does not read back must not replace the stored one.
  ParseFile(temporary);
  if (!ZqFileSystemUtils::Rename(temporary, path, false)) {
    // The previous list stays; the caller must not take the new one as stored.
    ZqFileSystemUtils::DeleteFile(temporary);
    throw ZqException(ZqErrorKind::Io, "ZqKeyValueAtomicStore::Store() could not replace the list of '" + name + "'");
  }
}

void ZqKeyValueAtomicStore::Erase(const std::string& name) {
  ZqFileSystemUtils::DeleteFile(mFolder + name);
}
