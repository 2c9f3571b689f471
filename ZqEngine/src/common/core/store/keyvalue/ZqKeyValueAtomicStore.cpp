#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimestamp.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kLoadSignature = "virtual ZqKeyValueList ZqKeyValueAtomicStore::Load(const std::string &) const";

// The hold of the living ScopedStoreHold, if any.
std::atomic<const std::function<void(const std::string&)>*> gStoreHold{nullptr};

constexpr const char* kTemporaryMark = ".temp-";
constexpr size_t kTemporaryDigits = 16;

// Differs between calls in progress at the same time, in this and in other processes: the
// writer's process id in the upper 32 bits, which tells whether a temporary file's writer lives.
std::string TemporarySuffix() {
  static std::atomic<uint32_t> counter{0};
  const uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) | counter.fetch_add(1);
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return std::string(kTemporaryMark) + text;
}

// The process that writes a temporary file of that name; nothing for other names.
std::optional<pid_t> TemporaryFileWriter(const std::string& fileName) {
  const size_t mark = fileName.rfind(kTemporaryMark);
  if (mark == std::string::npos || mark == 0) return std::nullopt;
  const size_t digits = mark + std::strlen(kTemporaryMark);
  if (fileName.size() != digits + kTemporaryDigits) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = digits; i < fileName.size(); ++i) {
    const char c = fileName[i];
    if (c >= '0' && c <= '9') {
      value = value << 4 | static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value << 4 | static_cast<uint64_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return static_cast<pid_t>(value >> 32);
}

// A store cut short by a kill leaves its temporary file; once its writer is gone nobody renames
// it, so it is removed. Files of a live process (this one included: another instance may be
// storing right now) stay.
void RemoveAbandonedTemporaryFiles(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::optional<pid_t> writer = TemporaryFileWriter(name);
    if (!writer || *writer == ::getpid()) continue;
    if (*writer > 0 && (::kill(*writer, 0) == 0 || errno != ESRCH)) continue;
    std::error_code removeError;
    if (std::filesystem::remove(it->path(), removeError)) {
      ZqPrintMessage("ZqKeyValueAtomicStore: removed %s, left by a store that was cut short", name.c_str());
    }
  }
}

ZqKeyValueList ParseFile(const std::string& path) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None).Load(ZqFileIoStream::Open(path, ZqStream::Read));
}

// A name is one file in the folder, never a path out of it.
void RefuseName(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "ZqKeyValueAtomicStore: the name '" + name + "' must not hold \"/\" or \"..\"");
  }
}

// An unreadable file lost the user's list (a write cut short by a power cut, a damaged
// disk): it is moved next to its name, where the next load finds nothing, and kept for a person
// to look at.
void KeepAside(const std::string& path, const std::string& name, const std::string& reason) {
  const std::string stem = path + ".damaged-" + ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
  std::string aside = stem;
  for (int n = 2; ZqFileSystemUtils::FileExists(aside); ++n) aside = stem + "-" + std::to_string(n);
  ZqPrintError("ZqKeyValueAtomicStore: the file of '%s' cannot be read (%s); it is kept as %s", name.c_str(),
               reason.c_str(), aside.c_str());
  ZqFileSystemUtils::Rename(path, aside, true);
}

// The list in the file; a file that cannot be read is kept aside before the error passes on.
ZqKeyValueList ParseOrKeepAside(const std::string& path, const std::string& name) {
  try {
    return ParseFile(path);
  } catch (const std::exception& error) {
    KeepAside(path, name, error.what());
    throw;
  }
}

}  // namespace

ZqKeyValueAtomicStore::ScopedStoreHold::ScopedStoreHold(std::function<void(const std::string&)> hold)
    : mHold(std::move(hold)) {
  const std::function<void(const std::string&)>* none = nullptr;
  if (!gStoreHold.compare_exchange_strong(none, &mHold)) {
    throw std::logic_error("ZqKeyValueAtomicStore::ScopedStoreHold: one is in place already");
  }
}

ZqKeyValueAtomicStore::ScopedStoreHold::~ScopedStoreHold() { gStoreHold.store(nullptr); }

ZqKeyValueAtomicStore::ZqKeyValueAtomicStore() {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "ZqKeyValueAtomicStore/";
  mFolder = folder.string();
  ZqFileSystemUtils::CreatePrivateFolder(folder);
  RemoveAbandonedTemporaryFiles(folder);
}

bool ZqKeyValueAtomicStore::HasKey(const std::string& name) const {
  RefuseName(name);
  // An empty file holds no list: nothing is stored under the name (a list is never written in
  // place, so no store of ours leaves one).
  std::error_code error;
  const std::filesystem::path file = mFolder + name;
  return std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) > 0 && !error;
}

ZqKeyValueList ZqKeyValueAtomicStore::Load(const std::string& name) const {
  if (!HasKey(name)) {
    throw ZqKeyNotFoundException(std::string(kLoadSignature) + " key does not exists '" + name + "'");
  }
  try {
    return ParseOrKeepAside(mFolder + name, name);
  } catch (const std::exception&) {
    throw ZqKeyNotFoundException(std::string(kLoadSignature) + " key file exists, but it cannot be parsed. Key: '" +
                                 name + "'");
  }
}

ZqKeyValueList ZqKeyValueAtomicStore::LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const {
  if (!HasKey(name)) return defaultList;
  return ParseOrKeepAside(mFolder + name, name);
}

void ZqKeyValueAtomicStore::Store(const std::string& name, ZqKeyValueList list) {
  RefuseName(name);
  const std::string path = mFolder + name;
  const std::string temporary = path + TemporarySuffix();
  try {
    ZqFileSystemUtils::CreatePrivateFile(temporary);
    {
      const std::shared_ptr<ZqIoStream> file = ZqFileIoStream::Open(temporary, ZqStream::ReadWriteTruncate);
      ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None).Store(list, file);
      file->Close();
    }
    // A list that does not read back must not replace the stored one.
    ParseFile(temporary);
  } catch (...) {
    ZqFileSystemUtils::DeleteFile(temporary);
    throw;
  }
  if (const auto* hold = gStoreHold.load(std::memory_order_acquire)) (*hold)(temporary);
  // The temporary file reaches the disk before it takes the name, the folder after: a power cut
  // leaves the old list or the new one.
  if (!ZqFileSystemUtils::Rename(temporary, path, true)) {
    // The previous list stays; the caller must not take the new one as stored.
    ZqFileSystemUtils::DeleteFile(temporary);
    throw ZqException(ZqErrorKind::Io, "ZqKeyValueAtomicStore::Store() could not replace the list of '" + name + "'");
  }
}

void ZqKeyValueAtomicStore::Erase(const std::string& name) {
  RefuseName(name);
  ZqFileSystemUtils::DeleteFile(mFolder + name);
}
