#pragma once

#include <core/store/lmdb/LmdbTypes.h>

#include <shared_mutex>

namespace Lmdb {

class EnvBase;
class Env;

// One LMDB transaction, open from construction until committed or aborted. One that is still
// open when destroyed is aborted. A thread holds at most one transaction per environment. While
// open it holds its environment's map lock shared; one that finds the environment grown by
// another process maps its new size first (EnvBase::AdoptGrownMap).
class TxnBase {
 public:
  // Throws LmdbError "Unable to start database transaction".
  TxnBase(const EnvBase& env, unsigned int flags);
  virtual ~TxnBase();
  // The source is left without a handle and closed.
  TxnBase(TxnBase&& other) noexcept;
  TxnBase& operator=(TxnBase&& other) noexcept;
  TxnBase(const TxnBase&) = delete;
  TxnBase& operator=(const TxnBase&) = delete;

  MDB_txn* Handle() const { return mTxn; }
  bool IsClosed() const { return mClosed; }

 protected:
  // Closed whatever the result. Throws LmdbError "Called commit after transaction was closed",
  // SizeError when the memory map is full, LmdbError for other failures.
  void Commit();
  // Throws LmdbError "Called abort after transaction was closed".
  void Abort();
  // Lets go of the map lock.
  void Release();

  MDB_txn* mTxn = nullptr;
  bool mClosed = false;
  std::shared_lock<std::shared_timed_mutex> mMapLock;

 private:
  // mdb_txn_begin under the map lock; the lock is kept when it succeeds.
  int Begin(const EnvBase& env, unsigned int flags);
};

// A read-write transaction; one at a time per environment (a second writer waits).
class Txn : public TxnBase {
 public:
  static Txn Create(Env& env);
  using TxnBase::Abort;
  using TxnBase::Commit;

 private:
  explicit Txn(Env& env);
};

// A read-only transaction; it belongs to the thread that began it.
class RdOnlyTxn : public TxnBase {
 public:
  static RdOnlyTxn Create(const EnvBase& env);
  // Releases the snapshot; Renew takes a new one.
  void Reset();
  // Throws LmdbError "Unable to renew database transaction".
  void Renew();

 private:
  explicit RdOnlyTxn(const EnvBase& env);
};

}  // namespace Lmdb
