#include <core/store/lmdb/LmdbEnv.h>

#include <core/store/lmdb/LmdbError.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

static_assert(Lmdb::kReadOnly == MDB_RDONLY);
static_assert(Lmdb::kCreate == MDB_CREATE);
static_assert(Lmdb::kIntegerKey == MDB_INTEGERKEY);

namespace Lmdb {
namespace {

// The stores hold the user's data: nobody else may read them.
constexpr mode_t kFileMode = 0600;

// LMDB gives new files the mode it is told; files of an environment made before keep theirs
// until they are narrowed here.
void NarrowFileModes(const std::filesystem::path& folder) {
  for (const char* name : {"data.mdb", "lock.mdb"}) {
    const std::filesystem::path file = folder / name;
    if (::chmod(file.c_str(), kFileMode) != 0 && errno != ENOENT) {
      const int error = errno;
      ZqPrintWarning("Unable to make %s private: %s", file.c_str(), std::strerror(error));
    }
  }
}

// LMDB makes a new environment's lock file through a memory map: on a disk without room the
// kernel ends the process (SIGBUS) where a write would have failed. A new environment needs this
// much free first; one whose lock file exists has its pages already.
constexpr std::uintmax_t kRoomForNewEnvironment = 1024 * 1024;

void RequireRoomForNewEnvironment(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder / "lock.mdb", error)) return;
  // Asked before the folder is made: nothing is left behind on a full disk.
  std::filesystem::path existing = folder;
  while (!existing.empty() && !std::filesystem::exists(existing, error) && existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  const std::filesystem::space_info space = std::filesystem::space(existing.empty() ? "." : existing, error);
  if (!error && space.available < kRoomForNewEnvironment) {
    throw LmdbError("No room on the disk for the database environment " + folder.string() + ": " +
                    std::to_string(space.available) + " bytes free");
  }
}

// The map size the stores take as LMDB's default. LMDB itself starts new environments at 1 MiB.
constexpr uint64_t kLmdbDefaultMapSize = 10485760;

uint64_t PageSize() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

uint64_t RoundUpToPage(uint64_t bytes) {
  const uint64_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

// The handlers run inside LMDB's failure path, which aborts the process afterwards: nothing may
// escape from them.
const char* EnvPath(MDB_env* env) {
  const char* path = nullptr;
  if (mdb_env_get_path(env, &path) != MDB_SUCCESS || path == nullptr) {
    ZqPrintError("Unable to get env path on LMDB assert error");
    return nullptr;
  }
  return path;
}

void RemoveFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) {
    ZqPrintError("Unable to remove assumed corrupt database in %s: %s", path.c_str(), error.message().c_str());
  }
}

void DeleteOnAssert(MDB_env* env, const char* message) {
  try {
    ZqPrintError("Got assertion error in LMDB: %s", message);
    const char* path = EnvPath(env);
    if (path == nullptr) return;
    ZqPrintWarning("Deleting assumed corrupt database in %s", path);
    RemoveFolder(path);
  } catch (...) {
  }
}

void MoveAsideOnAssert(MDB_env* env, const char* message) {
  try {
    ZqPrintError("Got assertion error in LMDB: %s", message);
    const char* path = EnvPath(env);
    if (path == nullptr) return;
    const std::string original = path;
    try {
      const std::string backup = original + ".backup" + ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
      ZqPrintWarning("Moving assumed corrupt database in %s to %s", original.c_str(), backup.c_str());
      std::filesystem::rename(original, backup);
    } catch (const std::exception&) {
      ZqPrintError("Rename failed. Deleting assumed corrupt database in %s", original.c_str());
      RemoveFolder(original);
    }
  } catch (...) {
  }
}

// Every process that has an environment open holds a shared lock on the first byte of its lock
// file; the first to open it holds it alone while it sets the file up.
flock FirstByte(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

// Whether a process other than this one holds a lock that keeps `fd`'s file from being locked
// alone; true where that cannot be asked.
bool HeldByAnotherProcess(int fd) {
  if (fd < 0) return true;
  flock probe = FirstByte(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

// How long a remap waits for the transactions of this process to end.
constexpr std::chrono::seconds kRemapWait{5};

}  // namespace

void EnvBase::Closer::operator()(MDB_env* env) const { mdb_env_close(env); }

EnvBase::EnvBase() {
  MDB_env* env = nullptr;
  const int rc = mdb_env_create(&env);
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to create database environment", rc);
  mEnv.reset(env);
}

EnvBase::~EnvBase() { Close(); }

EnvBase::EnvBase(EnvBase&& other) noexcept
    : mEnv(std::move(other.mEnv)), mLockFile(std::exchange(other.mLockFile, -1)), mMapLock(std::move(other.mMapLock)) {}

EnvBase& EnvBase::operator=(EnvBase&& other) noexcept {
  if (this != &other) {
    Close();
    mEnv = std::move(other.mEnv);
    mLockFile = std::exchange(other.mLockFile, -1);
    mMapLock = std::move(other.mMapLock);
  }
  return *this;
}

void EnvBase::Close() noexcept {
  mEnv.reset();
  if (mLockFile >= 0) ::close(mLockFile);
  mLockFile = -1;
}

void EnvBase::Init(const Options& options) {
  if (options.maxDbCount != 0) SetMaxDbCount(options.maxDbCount);
  SetAssertFunc(GetAssertFunc(options.assertHandler));
}

void EnvBase::Open(const std::filesystem::path& path, unsigned int flags) {
  const int rc = mdb_env_open(mEnv.get(), path.c_str(), flags, kFileMode);
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to open database environment", rc);
  // LMDB opens its data file without O_CLOEXEC (its lock file and synchronous descriptor with
  // it): a program started meanwhile would hold the data file open.
  mdb_filehandle_t data = -1;
  if (mdb_env_get_fd(mEnv.get(), &data) == MDB_SUCCESS && data >= 0) {
    const int descriptorFlags = ::fcntl(data, F_GETFD);
    if (descriptorFlags >= 0) ::fcntl(data, F_SETFD, descriptorFlags | FD_CLOEXEC);
  }
  mLockFile = ::open((path / "lock.mdb").c_str(), O_RDONLY | O_CLOEXEC);
}

bool EnvBase::OpenElsewhere() const { return HeldByAnotherProcess(mLockFile); }

bool EnvBase::AdoptGrownMap() const {
  std::unique_lock<std::shared_timed_mutex> alone(*mMapLock, std::defer_lock);
  if (!alone.try_lock_for(kRemapWait)) return false;
  // Size 0: the size the environment's newest state records.
  return mdb_env_set_mapsize(mEnv.get(), 0) == MDB_SUCCESS;
}

void EnvBase::GrowMapTo(uint64_t bytes) {
  if (bytes != 0 && GetInfo() < RoundUpToPage(bytes)) SetMaxSize(bytes);
}

int EnvBase::ReaderCheck() {
  int dead = 0;
  const int rc = mdb_reader_check(mEnv.get(), &dead);
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to perform reader check", rc);
  if (dead > 0) ZqPrintMessage("Cleared %d stale readers in database lock file", dead);
  return dead;
}

void EnvBase::SetMaxDbCount(uint64_t count) {
  const int rc = mdb_env_set_maxdbs(mEnv.get(), static_cast<MDB_dbi>(count));
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to configure database environment database count limit", rc);
}

void EnvBase::SetMaxSize(uint64_t bytes) {
  const int rc = mdb_env_set_mapsize(mEnv.get(), RoundUpToPage(bytes));
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to configure database environment memory map size", rc);
}

void EnvBase::SetAssertFunc(AssertFunction function) {
  if (function == nullptr) return;
  const int rc = mdb_env_set_assert(mEnv.get(), function);
  if (rc != MDB_SUCCESS)
    ZqPrintWarning("Unable to set assert handler in LMDB environment. Reason: %s", mdb_strerror(rc));
}

AssertFunction EnvBase::GetAssertFunc(Options::AssertHandler handler) {
  switch (handler) {
    case Options::AssertHandler::None:
      return nullptr;
    case Options::AssertHandler::MoveAside:
      return &MoveAsideOnAssert;
    case Options::AssertHandler::Delete:
      return &DeleteOnAssert;
  }
  throw LmdbError("Unknown assert handler");
}

uint64_t EnvBase::GetInfo() const {
  MDB_envinfo info{};
  const int rc = mdb_env_info(mEnv.get(), &info);
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to get info on database environment", rc);
  return info.me_mapsize;
}

uint64_t EnvBase::GetMaxKeySize() const {
  const int size = mdb_env_get_maxkeysize(mEnv.get());
  if (size < 0) throw std::runtime_error("Invalid key size from mdb_env_get_maxkeysize");
  return static_cast<uint64_t>(size);
}

uint64_t EnvBase::EstimateMapSize(uint64_t payloadBytes) {
  const uint64_t size = RoundUpToPage(20 * payloadBytes);
  return size <= kLmdbDefaultMapSize ? 0 : size;
}

Env Env::Create(const std::filesystem::path& path, const Options& options) {
  RequireRoomForNewEnvironment(path);
  ZqFileSystemUtils::CreatePrivateFolder(path);
  NarrowFileModes(path);
  Env env;
  env.Init(options);
  // A new environment records its size when it is made. One that exists is opened at the size
  // it holds, which another process may have grown, and grown to the size asked for; without a
  // size of its own, an environment gets at least the 10 MiB its users count on. No transaction
  // has begun yet, so the map may change after the opening.
  const uint64_t wanted = options.maxSize != 0 ? options.maxSize : kLmdbDefaultMapSize;
  std::error_code error;
  if (!std::filesystem::exists(path / "data.mdb", error)) env.SetMaxSize(wanted);
  env.Open(path, 0);
  env.GrowMapTo(wanted);
  env.ReaderCheck();
  return env;
}

RdOnlyEnv RdOnlyEnv::Create(const std::filesystem::path& path, const Options& options) {
  RdOnlyEnv env;
  env.Init(options);
  env.Open(path, MDB_RDONLY);
  env.GrowMapTo(options.maxSize);
  env.ReaderCheck();
  return env;
}

bool OpenInAnotherProcess(const std::filesystem::path& folder) {
  const int fd = ::open((folder / "lock.mdb").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  const bool held = HeldByAnotherProcess(fd);
  ::close(fd);
  return held;
}

bool RemoveUnlessOpen(const std::filesystem::path& folder) {
  const int fd = ::open((folder / "lock.mdb").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return false;
  // Held alone, the lock keeps a process that opens the environment waiting until it is gone.
  flock alone = FirstByte(F_WRLCK);
  if (fd >= 0 && ::fcntl(fd, F_SETLK, &alone) != 0) {
    ::close(fd);
    return false;
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (fd >= 0) ::close(fd);
  if (error) throw std::filesystem::filesystem_error("Unable to remove database environment", folder, error);
  return true;
}

}  // namespace Lmdb
