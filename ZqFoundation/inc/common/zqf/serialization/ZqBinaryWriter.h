#pragma once

#include <memory>

class ZqHeapDataBlock;
class ZqKeyValueList;
class ZqOutputStream;
class ZqValue;

// Writes key-value lists in the binary key-value form: a little-endian 64-bit body length, then
// the pairs (key length, key, type tag, payload). The output stream must allow moving the
// write position back inside what was written (the body length is filled in afterwards).
// Stream errors pass through; a failed write leaves a body whose length is still all 0xFF.
class ZqBinaryWriter {
 public:
  // `value` must hold a key-value list: std::runtime_error otherwise.
  static void WriteValue(const ZqValue& value, std::shared_ptr<ZqOutputStream> stream);
  static void WriteKeyValueList(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream);
  static void WriteKeyValueList(const ZqKeyValueList& list, ZqOutputStream* stream);
  // A block of exactly the list's body (measured first, then written).
  static ZqHeapDataBlock WriteKeyValueList(const ZqKeyValueList& list);
};
