#pragma once

#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTypes.h>

#include <cstring>
#include <string>
#include <type_traits>

class ZqHeapDataBlock;
class ZqKeyValueList;

namespace Lmdb {

// Key-value lists stored in their binary key-value form.
struct ZqKvlConverter {
  // A block of exactly the list's binary form.
  static ZqHeapDataBlock Serialize(const ZqKeyValueList& list);
  // An entry over the block's bytes (valid while the block lives).
  static Entry Convert(const ZqHeapDataBlock& block);
  // Parses the bytes; a parse failure propagates from the parser.
  static ZqKeyValueList Convert(Entry entry);
};

// A trivially copyable value stored as its raw bytes in host byte order.
template <typename T>
struct PodConverter {
  static_assert(std::is_trivially_copyable_v<T>, "PodConverter needs a trivially copyable type");

  // An entry over the value itself (valid while the value lives).
  static Entry Convert(const T& value) { return {&value, sizeof(T)}; }
  // Throws IllegalValueError when the stored size is not sizeof(T).
  static T Convert(Entry entry) {
    if (entry.size != sizeof(T)) {
      throw IllegalValueError("Stored value has " + std::to_string(entry.size) + " bytes where " +
                              std::to_string(sizeof(T)) + " are expected");
    }
    T value;
    std::memcpy(&value, entry.data, sizeof(T));
    return value;
  }
};

// A database tagged with its key and value types and their converters. Callers convert keys and
// values with the named converters and use the contained database.
template <typename Key, typename Value, typename KeyConverter, typename ValueConverter>
struct TypedDb {
  using KeyType = Key;
  using ValueType = Value;
  using KeyConverterType = KeyConverter;
  using ValueConverterType = ValueConverter;

  Db db;
};

}  // namespace Lmdb
