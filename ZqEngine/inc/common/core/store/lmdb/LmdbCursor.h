#pragma once

#include <core/store/lmdb/LmdbTypes.h>

#include <cstdint>

namespace Lmdb {

class TxnBase;

// A position in one database. Not valid until positioned; a positioning that finds nothing
// leaves it not valid without an exception. Cursors of write transactions are closed by LMDB
// when the transaction ends; those of read-only transactions close when destroyed.
class Cursor {
 public:
  enum class Op { First, Last, Next, Prev, Set, SetRange };

  // Throws LmdbError "Unable to open database cursor".
  Cursor(const TxnBase& txn, uint32_t dbi, bool closeOnDestroy);
  Cursor(Cursor&& other) noexcept;
  Cursor& operator=(Cursor&& other) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  // Throws LmdbError "Unable to get database entry from cursor" for failures other than
  // "not found".
  void Get(Op op);
  void SeekTo(Entry key);        // exactly this key
  void SeekToOrPast(Entry key);  // the first key not below it
  void SeekToFirst() { Get(Op::First); }
  void SeekToLast() { Get(Op::Last); }
  void Next() { Get(Op::Next); }
  void Prev() { Get(Op::Prev); }

  bool Valid() const { return mValid; }
  // Throw LmdbError when the cursor is not valid.
  Entry Key() const;
  Entry Value() const;
  // Deletes the current entry; the next Next yields the entry that followed it. Throws LmdbError
  // "Unable to delete item using cursor".
  void DeleteCurrent();
  // Puts key and value at the end of the database (MDB_APPEND); LMDB's return code, no
  // exception (a key not above the last key gives a nonzero code).
  int Append(Entry key, Entry value);

 private:
  MDB_cursor* mCursor = nullptr;
  Entry mKey;
  Entry mValue;
  bool mValid = false;
  bool mCloseOnDestroy = false;
};

}  // namespace Lmdb
