/*
 * Walks an LMDB database and remembers the entry it stands on as two views into LMDB's memory.
 * SeekTo and SeekToOrPast go through Get, which refreshes both views and mValid; Key, Value and
 * DeleteCurrent throw while mValid is false. A miss is no error, it only clears mValid. The views
 * hold until the transaction ends or writes again.
 */
#include <core/store/lmdb/LmdbCursor.h>

#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <lmdb.h>

#include <utility>

namespace Lmdb {
namespace {

MDB_val CursorEntryVal(Entry entry) { return MDB_val{entry.size, const_cast<void*>(entry.data)}; }
Entry FromVal(const MDB_val& val) { return Entry{val.mv_data, val.mv_size}; }

MDB_cursor_op ToLmdb(Cursor::Op op) {
  switch (op) {
    case Cursor::Op::First:
      return MDB_FIRST;
    case Cursor::Op::Last:
      return MDB_LAST;
    case Cursor::Op::Next:
      return MDB_NEXT;
    case Cursor::Op::Prev:
      return MDB_PREV;
    case Cursor::Op::Set:
      // Like MDB_SET, but the key then points into the map rather than at the caller's bytes.
      return MDB_SET_KEY;
    case Cursor::Op::SetRange:
      return MDB_SET_RANGE;
  }
  return MDB_FIRST;
}

}  // namespace

// closeOnDestroy must be false in a write transaction: LMDB frees such a cursor when the
// transaction ends, and closing it after that would free it twice.
Cursor::Cursor(const TxnBase& txn, uint32_t dbi, bool closeOnDestroy) : mCloseOnDestroy(closeOnDestroy) {
  const int rc = mdb_cursor_open(txn.Handle(), dbi, &mCursor);
  if (rc != MDB_SUCCESS) {
    mCursor = nullptr;
    throw LmdbError("Unable to open database cursor", rc);
  }
}

Cursor::Cursor(Cursor&& other) noexcept
    : mCursor(std::exchange(other.mCursor, nullptr)),
      mKey(other.mKey),
      mValue(other.mValue),
      mValid(std::exchange(other.mValid, false)),
      mCloseOnDestroy(other.mCloseOnDestroy) {}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
  if (this != &other) {
    if (mCursor != nullptr && mCloseOnDestroy) mdb_cursor_close(mCursor);
    mCursor = std::exchange(other.mCursor, nullptr);
    mKey = other.mKey;
    mValue = other.mValue;
    mValid = std::exchange(other.mValid, false);
    mCloseOnDestroy = other.mCloseOnDestroy;
  }
  return *this;
}

Cursor::~Cursor() {
  if (mCursor != nullptr && mCloseOnDestroy) mdb_cursor_close(mCursor);
}

// Only Set and SetRange read the key passed in, so a stale mKey left by an earlier miss does not
// affect the other operations.
void Cursor::Get(Op op) {
  MDB_val key = CursorEntryVal(mKey);
  MDB_val value = CursorEntryVal(mValue);
  const int rc = mdb_cursor_get(mCursor, &key, &value, ToLmdb(op));
  if (rc == MDB_SUCCESS) {
    mKey = FromVal(key);
    mValue = FromVal(value);
    mValid = true;
    return;
  }
  mValid = false;
  if (rc != MDB_NOTFOUND) throw LmdbError("Unable to get database entry from cursor", rc);
}

void Cursor::SeekTo(Entry key) {
  mKey = key;
  Get(Op::Set);
}

void Cursor::SeekToOrPast(Entry key) {
  mKey = key;
  Get(Op::SetRange);
}

Entry Cursor::Key() const {
  if (!mValid) throw LmdbError("Cursor does not stand on an entry");
  return mKey;
}

Entry Cursor::Value() const {
  if (!mValid) throw LmdbError("Cursor does not stand on an entry");
  return mValue;
}

void Cursor::DeleteCurrent() {
  if (!mValid) throw LmdbError("Cursor does not stand on an entry");
  const int rc = mdb_cursor_del(mCursor, 0);
  // The views now describe a deleted entry. LMDB keeps the position, and the next Next yields the
  // entry that followed instead of skipping it.
  mValid = false;
  if (rc != MDB_SUCCESS) throw LmdbError("Unable to delete item using cursor", rc);
}

// MDB_APPEND requires a key that sorts after those stored, else LMDB answers MDB_KEYEXIST. The
// code is returned, not thrown, so the caller must check it.
int Cursor::Append(Entry key, Entry value) {
  MDB_val k = CursorEntryVal(key);
  MDB_val v = CursorEntryVal(value);
  return mdb_cursor_put(mCursor, &k, &v, MDB_APPEND);
}

}  // namespace Lmdb
