#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// LMDB's handle types, declared here so that no public header needs lmdb.h.
struct MDB_env;
struct MDB_txn;
struct MDB_cursor;
struct MDB_val;

namespace Lmdb {

// A borrowed byte range: the key or the value of every operation. One returned by a read points
// into LMDB's memory map and is valid only while its transaction is open (in a write
// transaction, only until the next write).
struct Entry {
  const void* data = nullptr;
  uint64_t size = 0;

  static Entry FromString(std::string_view text) { return {text.data(), text.size()}; }
  std::string_view AsStringView() const { return {static_cast<const char*>(data), static_cast<size_t>(size)}; }
};

// Flags of environments, transactions and databases, with LMDB's values.
inline constexpr unsigned int kReadOnly = 0x20000;  // MDB_RDONLY
inline constexpr unsigned int kCreate = 0x40000;    // MDB_CREATE
inline constexpr unsigned int kIntegerKey = 0x08;   // MDB_INTEGERKEY

// A key comparison: negative, 0 or positive like memcmp.
using CompareFunction = int (*)(const MDB_val* a, const MDB_val* b);
// Called by LMDB when its consistency check fails, with the environment and LMDB's message.
using AssertFunction = void (*)(MDB_env* env, const char* message);

}  // namespace Lmdb
