#pragma once

#include <core/store/lmdb/LmdbTypes.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>

namespace Lmdb {

// Owns one LMDB environment: a folder holding LMDB's data and lock files. Created by the
// factories of Env and RdOnlyEnv, moved but never copied; closing happens in the destructor.
// LMDB's rules on transactions and threads hold. Other processes may have the same environment
// open (LMDB keeps them apart through its lock file); one process opens it once at a time.
class EnvBase {
 public:
  struct Options {
    enum class AssertHandler : int32_t {
      None = 0,
      MoveAside = 1,  // the damaged environment's folder is renamed aside
      Delete = 2,     // the damaged environment's folder is deleted
    };
    uint64_t maxDbCount = 0;  // named databases; 0 keeps LMDB's default (none)
    uint64_t maxSize = 0;     // memory-map bytes; 0: the map it has, at least 10 MiB
    AssertHandler assertHandler = AssertHandler::None;
  };

  // Throws LmdbError "Unable to create database environment".
  EnvBase();
  virtual ~EnvBase();
  EnvBase(EnvBase&& other) noexcept;
  EnvBase& operator=(EnvBase&& other) noexcept;

  // Applies the options but the map size (Create sets that once the environment is open); only
  // before Open.
  void Init(const Options& options);
  // Opens the environment folder; files it creates get mode 0600.
  void Open(const std::filesystem::path& path, unsigned int flags);
  // Whether another process has this environment open now. True where that cannot be told.
  bool OpenElsewhere() const;
  // After another process grew the map past what this one maps (LMDB's MDB_MAP_RESIZED), maps
  // the size the environment now has; waits for this process's transactions of the environment
  // to end, and gives up (false) when they do not end within a few seconds.
  bool AdoptGrownMap() const;
  // Clears reader slots of dead processes; returns how many.
  int ReaderCheck();
  void SetMaxDbCount(uint64_t count);
  // Rounded up to a whole number of pages.
  void SetMaxSize(uint64_t bytes);
  // A null function installs nothing; a refusal is only logged.
  void SetAssertFunc(AssertFunction function);
  // Null for None; throws LmdbError "Unknown assert handler" for values outside the enumeration.
  static AssertFunction GetAssertFunc(Options::AssertHandler handler);

  // The current memory-map size in bytes.
  uint64_t GetInfo() const;
  uint64_t GetMaxKeySize() const;
  // A map size for `payloadBytes`: 20 times the payload rounded up to whole pages, or 0 (LMDB's
  // default) when that is 10 MiB or less.
  static uint64_t EstimateMapSize(uint64_t payloadBytes);

  MDB_env* Handle() const { return mEnv.get(); }
  // Held shared by every transaction of the environment, and alone while its map is remapped.
  std::shared_timed_mutex& MapLock() const { return *mMapLock; }

 protected:
  struct Closer {
    void operator()(MDB_env* env) const;
  };
  void Close() noexcept;
  // Grows the map of the open environment to `bytes` when it is smaller; 0 changes nothing.
  void GrowMapTo(uint64_t bytes);

  std::unique_ptr<MDB_env, Closer> mEnv;
  // A descriptor of the lock file, open as long as the environment is: it tells whether other
  // processes hold the file. It closes after the environment, since closing any descriptor of
  // the file drops the locks LMDB holds on it for this process.
  int mLockFile = -1;
  std::unique_ptr<std::shared_timed_mutex> mMapLock = std::make_unique<std::shared_timed_mutex>();
};

// Whether another process has the environment in `folder` open. Only for an environment this
// process has not opened (looking closes a descriptor of its lock file).
bool OpenInAnotherProcess(const std::filesystem::path& folder);

// Removes the environment folder unless a process has it open, and keeps any from opening it
// meanwhile. False (nothing removed) when one has it open.
bool RemoveUnlessOpen(const std::filesystem::path& folder);

// An environment opened for reading and writing.
class Env : public EnvBase {
 public:
  // Creates the folder with its parents when missing, the folder itself with mode 0700, and
  // narrows an existing folder and its files to 0700 and 0600. Then applies the options, opens the
  // environment and clears stale readers. The map is the larger of the one the environment has
  // (another process may have grown it) and the size asked for; without a size, at least 10 MiB
  // (LMDB starts new environments at 1 MiB). Failures close what was created and pass on.
  static Env Create(const std::filesystem::path& path, const Options& options);
};

// An environment opened read-only; the folder must exist.
class RdOnlyEnv : public EnvBase {
 public:
  static RdOnlyEnv Create(const std::filesystem::path& path, const Options& options);
};

}  // namespace Lmdb
