/*
 * Wraps an LMDB transaction so that it ends with its scope, and holds the environment's map lock
 * for as long as the transaction is live. Begin takes the lock before LMDB opens the transaction;
 * Commit, Abort and Reset give it back once LMDB is done with the map. A transaction still open at
 * destruction is aborted, so work is kept only by an explicit Commit.
 */
#include <core/store/lmdb/LmdbTxn.h>

#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbError.h>

#include <lmdb.h>

#include <utility>

namespace Lmdb {

TxnBase::TxnBase(const EnvBase& env, unsigned int flags) : mMapLock(env.MapLock(), std::defer_lock) {
  int rc = Begin(env, flags);
  // Another process grew the environment past this process's map: map its size and begin again.
  if (rc == MDB_MAP_RESIZED && env.AdoptGrownMap()) rc = Begin(env, flags);
  if (rc != MDB_SUCCESS) {
    mTxn = nullptr;
    mClosed = true;
    throw LmdbError("Unable to start database transaction", rc);
  }
}

int TxnBase::Begin(const EnvBase& env, unsigned int flags) {
  mMapLock.lock();
  const int rc = mdb_txn_begin(env.Handle(), nullptr, flags, &mTxn);
  // A failed begin must not keep the lock: the constructor then calls AdoptGrownMap without it,
  // and a second Begin can lock again, where locking an owned lock would throw.
  if (rc != MDB_SUCCESS) mMapLock.unlock();
  return rc;
}

TxnBase::~TxnBase() {
  if (mTxn != nullptr && !mClosed) mdb_txn_abort(mTxn);
}

TxnBase::TxnBase(TxnBase&& other) noexcept
    : mTxn(std::exchange(other.mTxn, nullptr)),
      mClosed(std::exchange(other.mClosed, true)),
      mMapLock(std::move(other.mMapLock)) {}

TxnBase& TxnBase::operator=(TxnBase&& other) noexcept {
  if (this != &other) {
    if (mTxn != nullptr && !mClosed) mdb_txn_abort(mTxn);
    mTxn = std::exchange(other.mTxn, nullptr);
    mClosed = std::exchange(other.mClosed, true);
    mMapLock = std::move(other.mMapLock);
  }
  return *this;
}

void TxnBase::Commit() {
  if (mClosed) throw LmdbError("Called commit after transaction was closed");
  const int rc = mdb_txn_commit(mTxn);
  // LMDB frees the handle whether or not the commit succeeds, so the transaction is closed before
  // a failure is thrown; otherwise the destructor would abort freed memory.
  mClosed = true;
  Release();
  if (rc == MDB_MAP_FULL) throw SizeError("Unable to commit database transaction. Memory map is full", rc);
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to commit database transaction", rc);
}

void TxnBase::Abort() {
  if (mClosed) throw LmdbError("Called abort after transaction was closed");
  mdb_txn_abort(mTxn);
  mClosed = true;
  Release();
}

void TxnBase::Release() {
  if (mMapLock.owns_lock()) mMapLock.unlock();
}

Txn::Txn(Env& env) : TxnBase(env, 0) {}

Txn Txn::Create(Env& env) { return Txn(env); }

RdOnlyTxn::RdOnlyTxn(const EnvBase& env) : TxnBase(env, MDB_RDONLY) {}

RdOnlyTxn RdOnlyTxn::Create(const EnvBase& env) { return RdOnlyTxn(env); }

// Gives up the snapshot but keeps the handle for Renew, which must run before the next read.
void RdOnlyTxn::Reset() {
  mdb_txn_reset(mTxn);
  Release();
}

void RdOnlyTxn::Renew() {
  if (!mMapLock.owns_lock()) mMapLock.lock();
  const int rc = mdb_txn_renew(mTxn);
  if (rc != MDB_SUCCESS) {
    Release();
    throw LmdbError("Unable to renew database transaction", rc);
  }
}

}  // namespace Lmdb
