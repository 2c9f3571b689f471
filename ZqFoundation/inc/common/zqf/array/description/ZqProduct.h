#pragma once

#include <memory>

class ZqArrayAssemblyInfo;
class ZqDataBlock;
class ZqHeapDataBlock;

// The binary form of an array's assembly information: the binary key-value form (ZqBinaryWriter)
// of one list {"parts": [{"identifier", "type", "article", "serial", "revision"}, ...]}, the five
// texts of every part in this order, the parts in their order. An empty assembly info is the 23
// bytes 0F 00 00 00 00 00 00 00, 85, "parts", 08 and eight zero bytes.
class ZqProduct {
 public:
  // A new block, exactly as long as the encoding. Throws ZqVariLengthUint's error for a text too
  // long for the form (above 2^56 - 256 bytes).
  static std::unique_ptr<ZqHeapDataBlock> SerializeArrayAssemblyInfo(const ZqArrayAssemblyInfo& info);

  // Reads the block's bytes; bytes after the top-level list are ignored. A list without "parts"
  // throws std::runtime_error "Missing expected key 'parts'"; bytes that are not a binary
  // key-value list, a "parts" that is not a value list, an item that is not a key-value list and
  // a missing or non-text field throw the parser's, the list's or the value's own errors. Nothing
  // is returned in part.
  static ZqArrayAssemblyInfo DeserializeArrayAssemblyInfo(const ZqDataBlock& block);
};
