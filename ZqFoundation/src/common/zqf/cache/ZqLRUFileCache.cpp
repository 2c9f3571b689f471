/*
 * Keeps key-value lists as JSON files in one folder, enciphered on request, and drops the least
 * recently used ones once the folder reaches its byte limit. The file name carries all the
 * bookkeeping, a time in nanoseconds, "_" and the key, so a restart rebuilds the in-memory index
 * from a folder listing. Adding writes a temporary file, moves it into place, updates the index
 * and then evicts. Reading renames the file to the current time, which is what marks it as
 * recently used. One mutex guards the index and the file operations of the public methods.
 */
#include <zqf/cache/ZqLRUFileCache.h>
#include <zqf/crypto/ZqCipher.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/crypto/ZqStreamCipherInputStream.h>
#include <zqf/crypto/ZqStreamCipherOutputStream.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <vector>

namespace {

// Room left in a file name of 255 bytes after the time (up to 20 characters) and "_".
constexpr size_t kMaxKeyLength = 234;

// Keys become file names inside the cache folder and may not lead anywhere else.
void CheckKey(const std::string& key) {
  // A '/' would split the name into folders and a zero byte would cut it short in the system call.
  // An underscore is allowed, because loading splits at the first one.
  if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos ||
      key.find('\0') != std::string::npos || key.size() > kMaxKeyLength) {
    throw std::invalid_argument("ZqLRUFileCache: key is not a valid file name: " + key);
  }
}

std::shared_ptr<ZqCryptoValue> CacheKey() { return ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()); }

long long NowNanoseconds() { return ZqTimestamp::Now().GetNanoSeconds(); }

}  // namespace

// Rebuilds the index without applying the limit; eviction waits for the next AddValue. File names
// do not tell whether the content is enciphered, so the flag has to match the one the files were
// written with.
ZqLRUFileCache::ZqLRUFileCache(const std::filesystem::path& folder, long long limitBytes, bool encrypted)
    : mFolder(folder), mLimitBytes(limitBytes), mEncrypted(encrypted) {
  if (!std::filesystem::exists(mFolder)) {
    std::filesystem::create_directories(mFolder);
  }
  for (const std::string& name : ZqFileSystemUtils::ListFolderContents(mFolder, false)) {
    const std::filesystem::path path = mFolder / name;
    if (!ZqFileSystemUtils::IsFile(path)) {
      continue;
    }
    // Splitting at the first underscore keeps those inside the key: "5_a_b" gives time 5 and key
    // "a_b". Names without one are left alone and get no entry.
    const size_t separator = name.find('_');
    if (separator == std::string::npos) {
      continue;
    }
    const std::string key = name.substr(separator + 1);
    const long long time = std::stoll(name.substr(0, separator));
    // Two files can carry the same key, for instance when a run ended between writing the new one
    // and removing the old. With "100_a" and "200_a" the newer survives in whichever order they
    // are listed.
    const auto found = mEntries.find(key);
    if (found == mEntries.end()) {
      mEntries.emplace(key, Entry{path, time});
    } else if (found->second.time < time) {
      std::filesystem::remove(found->second.path);
      found->second = Entry{path, time};
    } else {
      std::filesystem::remove(path);
    }
  }
}

std::filesystem::path ZqLRUFileCache::EntryPath(long long time, const std::string& key) const {
  return mFolder / (std::to_string(time) + "_" + key);
}

void ZqLRUFileCache::AddValue(const std::string& key, const ZqKeyValueList& value) {
  CheckKey(key);
  std::lock_guard<std::mutex> lock(mLock);
  // Read under the lock, and used for both the file name and the entry so that the two agree.
  const long long time = NowNanoseconds();
  const std::filesystem::path target = EntryPath(time, key);
  const std::filesystem::path temporary =
      ZqFileSystemUtils::UniquePath(std::filesystem::temp_directory_path() / "%%%%-%%%%-%%%%-%%%%");
  // A new private file: a name planted in the shared temporary folder fails here rather than
  // lead the entry anywhere else; nothing but the file made here is removed on failure.
  const std::shared_ptr<ZqFileIoStream> file = ZqFileIoStream::CreateNew(temporary);
  try {
    std::shared_ptr<ZqOutputStream> output = file;
    if (mEncrypted) {
      output = ZqCryptoUtils::GetOutputStreamForCipher(ZqCipher::AES128CBC_PKCS7Padding, CacheKey(), file, nullptr);
    }
    // Closes the output, and with it the file below a cipher.
    ZqJsonWriter::WriteKeyValueList(value, output, ZqJsonWriter::Compact, ZqJsonWriter::None);

    // The non-throwing form lets a failed rename lead to the copy below instead of ending the
    // call.
    std::error_code renameError;
    std::filesystem::rename(temporary, target, renameError);
    if (renameError) {
      // Another volume: copy into the cache folder first, then rename there.
      const std::filesystem::path copy = mFolder / temporary.filename();
      std::filesystem::copy_file(temporary, copy, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(temporary);
      // Renaming inside one folder puts the finished file in place in one step, so the target name
      // does not show a half-copied file.
      std::filesystem::rename(copy, target);
    }
  } catch (...) {
    // With an error code, a failed cleanup cannot replace the exception being rethrown. The index
    // has not been touched yet, so an earlier value for the key stays usable.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  const auto found = mEntries.find(key);
  if (found != mEntries.end()) {
    // The earlier file would count toward the limit without being an entry that can be evicted.
    if (found->second.path != target) {
      // Skipped when both adds got the same clock reading: the paths are then equal, and removing
      // the old one would delete the file just written.
      std::filesystem::remove(found->second.path);
    }
    found->second = Entry{target, time};
  } else {
    mEntries.emplace(key, Entry{target, time});
  }
  Evict();
}

// Runs with mLock already held by AddValue and must not take it again, as std::mutex is not
// recursive. Reaching the limit exactly already evicts.
void ZqLRUFileCache::Evict() {
  // The folder is measured in every round: other writers into it count as well.
  while (static_cast<long long>(ZqFileSystemUtils::GetFileSize(mFolder)) >= mLimitBytes) {
    const long long now = NowNanoseconds();
    auto oldest = mEntries.end();
    for (auto entry = mEntries.begin(); entry != mEntries.end(); ++entry) {
      // Entries stamped at or after the current reading are passed over. With times 100, 200 and
      // 300 and a clock at 250, the entry at 100 goes first, and 300 is not a candidate.
      if (entry->second.time < now && (oldest == mEntries.end() || entry->second.time < oldest->second.time)) {
        oldest = entry;
      }
    }
    if (oldest == mEntries.end()) {
      throw std::runtime_error("ZqLRUFileCache Cache entry not found. There is a bug somewhere");
    }
    std::filesystem::remove(oldest->second.path);
    mEntries.erase(oldest);
  }
}

// Consults the index alone, without checking the disk or refreshing the entry's time.
bool ZqLRUFileCache::HasValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mLock);
  return mEntries.count(key) > 0;
}

// Despite its name this counts as a use: success gives the entry a new time and file name. An
// unknown key throws.
ZqKeyValueList ZqLRUFileCache::PeekValue(const std::string& key) {
  std::lock_guard<std::mutex> lock(mLock);
  const auto found = mEntries.find(key);
  if (found == mEntries.end()) {
    throw std::invalid_argument(std::string("Value for given key not in cache") +
                                "ZqKeyValueList ZqLRUFileCache::PeekValue(const std::string &)");
  }
  ZqKeyValueList list;
  try {
    std::shared_ptr<ZqInputStream> input = ZqFileIoStream::Open(found->second.path, ZqStream::Read);
    if (mEncrypted) {
      const auto deciphered =
          ZqCryptoUtils::GetInputStreamForCipher(ZqCipher::AES128CBC_PKCS7Padding, CacheKey(), input);
      const auto plain = ZqBufferIoStream::Open(ZqStream::ReadWrite);
      std::vector<char> chunk;
      for (int64_t available = deciphered->Available(); available >= 1; available = deciphered->Available()) {
        chunk.resize(static_cast<size_t>(available));
        deciphered->Read(chunk.data(), available);
        plain->Write(chunk.data(), available);
      }
      input = plain;
    }
    list = ZqJsonParser::ParseAsZqValue(input, 0)->GetKeyValueList();
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(found->second.path, ignored);
    // An entry that cannot be opened, deciphered or parsed is dropped with its file, so the next
    // lookup reports the key as absent instead of failing on it again.
    mEntries.erase(found);
    throw;
  }
  const long long time = NowNanoseconds();
  const std::filesystem::path renamed = EntryPath(time, key);
  // The index is updated after the rename, so if that throws, the entry still points to the old
  // name.
  std::filesystem::rename(found->second.path, renamed);
  found->second = Entry{renamed, time};
  return list;
}
