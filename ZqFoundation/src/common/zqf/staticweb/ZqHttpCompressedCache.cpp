/*
 * Keeps deflated copies of files in memory, dropping the least recently used ones when their
 * compressed sizes would exceed a byte limit. A list ordered by recency owns the entries and an
 * index maps each path to its list position; the two must always change together, under the mutex.
 * A lookup compares the file's current stamp with the stored one, and on a miss compresses the
 * file without the lock, then stores the result only if the file stayed the same meanwhile.
 */
#include <zqf/staticweb/ZqHttpCompressedCache.h>

#include <zqf/filesystem/ZqFstream.h>
#include <zqf/log/ZqLog.h>

#include <boost/beast/zlib/deflate_stream.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

// The instance is never deleted, so it stays usable while other static objects are being destroyed
// at exit.
ZqHttpCompressedCache* ZqHttpCompressedCache::GetInstance() {
  static ZqHttpCompressedCache* const instance = new ZqHttpCompressedCache();
  return instance;
}

ZqHttpCompressedCache::Stamp ZqHttpCompressedCache::StampOf(const std::filesystem::path& path) {
  Stamp stamp;
  stamp.size = std::filesystem::file_size(path);
  stamp.modified = std::filesystem::last_write_time(path);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw std::filesystem::filesystem_error("stat", path, std::error_code(errno, std::generic_category()));
  }
  // Device and inode reveal a file replaced by another one of the same size and modification time.
  stamp.device = static_cast<uint64_t>(status.st_dev);
  stamp.inode = static_cast<uint64_t>(status.st_ino);
  return stamp;
}

// The caller holds the mutex. The order matters: the size is read through the list entry, and the
// list position through the index entry, so the index goes last.
void ZqHttpCompressedCache::Erase(std::map<std::filesystem::path, Recency::iterator>::iterator entry) {
  mTotalBytes -= entry->second->stream->size;
  mRecency.erase(entry->second);
  mIndex.erase(entry);
}

std::shared_ptr<const DeflateStream> ZqHttpCompressedCache::GetDeflateStream(const std::filesystem::path& path) {
  Stamp before;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mIndex.find(path);
    try {
      before = StampOf(path);
    } catch (...) {
      // A file that cannot be stamped still counts as a miss, so hits plus misses equals the
      // lookups.
      ++mMisses;
      throw;
    }
    if (found != mIndex.end()) {
      if (found->second->stamp == before) {
        ++mHits;
        // Moving the node to the front leaves list iterators valid, so the index needs no update.
        mRecency.splice(mRecency.begin(), mRecency, found->second);
        return found->second->stream;
      }
      // The file has changed since: its old form must not be served under its new tag.
      Erase(found);
    }
    ++mMisses;
  }
  // Runs unlocked so that a slow compression does not hold up lookups of other files; two threads
  // may therefore compress the same file at once.
  std::shared_ptr<const DeflateStream> stream = CreateDeflateStream(path);
  // Changed while it was read: answer this once, keep nothing.
  try {
    if (!(StampOf(path) == before)) return stream;
  } catch (const std::filesystem::filesystem_error&) {
    return stream;
  }
  // Storing such a stream would empty the whole cache and still break the limit.
  if (stream->size > kMaxBytes) {
    ZqPrintWarning(
        "%s: Size of compressed file is larger than max size of cache, %s cannot be cached. Decrease the max file size "
        "for compression or increase max bytes of cache",
        "std::shared_ptr<const DeflateStream> ZqHttpCompressedCache::GetDeflateStream(const std::filesystem::path &)",
        path.c_str());
    return stream;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mIndex.find(path);
  if (found != mIndex.end()) {
    // Another miss of the same file was quicker: keep its result.
    if (found->second->stamp == before) return found->second->stream;
    Erase(found);
  }
  while (!mRecency.empty() && mTotalBytes + stream->size > kMaxBytes) Erase(mIndex.find(mRecency.back().path));
  // Enough old entries are gone by now: with a limit of 100, a total of 90 and a new stream of 30,
  // entries leave from the back until the total is at most 70.
  mRecency.push_front(Entry{path, before, stream});
  mIndex.emplace(path, mRecency.begin());
  mTotalBytes += stream->size;
  return stream;
}

std::shared_ptr<const DeflateStream> ZqHttpCompressedCache::CreateDeflateStream(const std::filesystem::path& path) {
  // Throws for a file that cannot be sized, as a folder or a missing file.
  static_cast<void>(std::filesystem::file_size(path));
  std::string input;
  {
    ZqIfstream file(path, std::ios::binary);
    input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  boost::beast::zlib::deflate_stream deflate;
  auto stream = std::make_shared<DeflateStream>();
  // Sized for the worst case, so that a single finishing write has room for the whole output.
  stream->data.assign(deflate.upper_bound(input.size()), 0);
  boost::beast::zlib::z_params parameters;
  parameters.next_in = input.data();
  parameters.avail_in = input.size();
  parameters.next_out = stream->data.data();
  parameters.avail_out = stream->data.size();
  boost::beast::error_code error;
  deflate.write(parameters, boost::beast::zlib::Flush::finish, error);
  // The buffer keeps its worst-case length, so readers must go by size and not by the length of
  // data.
  stream->size = parameters.total_out;
  return stream;
}

// With 3 hits and 1 miss this prints 3/4 (75%); before any lookup the percentage is -1, which
// avoids dividing by zero.
void ZqHttpCompressedCache::PrintRatio() const {
  const int64_t hits = mHits.load();
  const int64_t lookups = hits + mMisses.load();
  ZqPrintMessage("ZqLRUCache cache hit ratio: %d/%d (%d%%)", static_cast<int>(hits), static_cast<int>(lookups),
                 lookups == 0 ? -1 : static_cast<int>(hits * 100 / lookups));
}

uint64_t ZqHttpCompressedCache::GetTotalBytes() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTotalBytes;
}
