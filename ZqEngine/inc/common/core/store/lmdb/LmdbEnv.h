#pragma once

#include <core/store/lmdb/LmdbTypes.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace Lmdb {

// Owns one LMDB environment: a folder holding LMDB's data and lock files. Created by the
// factories of Env and RdOnlyEnv, moved but never copied; closing happens in the destructor.
// No locking of its own: LMDB's rules on transactions and threads hold.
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
  EnvBase(EnvBase&&) noexcept = default;
  EnvBase& operator=(EnvBase&&) noexcept = default;

  // Applies the options; only before Open.
  void Init(const Options& options);
  // Opens the environment folder; files it creates get mode 0600.
  void Open(const std::filesystem::path& path, unsigned int flags);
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

 protected:
  struct Closer {
    void operator()(MDB_env* env) const;
  };
  std::unique_ptr<MDB_env, Closer> mEnv;
};

// An environment opened for reading and writing.
class Env : public EnvBase {
 public:
  // Creates the folder with its parents when missing, the folder itself with mode 0700, and
  // narrows an existing folder and its files to 0700 and 0600. Then applies the options, opens the
  // environment and clears stale readers. Without a map size, a map below 10 MiB (LMDB starts
  // new environments at 1 MiB) is grown to 10 MiB. Failures close what was created and pass on.
  static Env Create(const std::filesystem::path& path, const Options& options);
};

// An environment opened read-only; the folder must exist.
class RdOnlyEnv : public EnvBase {
 public:
  static RdOnlyEnv Create(const std::filesystem::path& path, const Options& options);
};

}  // namespace Lmdb
