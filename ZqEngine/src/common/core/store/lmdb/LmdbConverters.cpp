/*
 * Turns key-value lists into binary blocks for LMDB and parses stored entries back into lists. An
 * Entry made from a block only points at the block's bytes, so the block must outlive it.
 */
#include <core/store/lmdb/LmdbConverters.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

namespace Lmdb {

ZqHeapDataBlock ZqKvlConverter::Serialize(const ZqKeyValueList& list) {
  return ZqBinaryWriter::WriteKeyValueList(list);
}

Entry ZqKvlConverter::Convert(const ZqHeapDataBlock& block) { return Entry{block.Data(), block.Size()}; }

ZqKeyValueList ZqKvlConverter::Convert(Entry entry) {
  return ZqBinaryParser::ParseAsZqValue(entry.data, entry.size).GetKeyValueList();
}

}  // namespace Lmdb
