#pragma once

// Helpers of the 4.0 recording tests: writing blocks while noting where each ends, and reading
// the table's offsets straight from the file's bytes.

#include "Recording51TestSupport.h"

#include <core/recording/format/RandomAccessTable_4_0.h>
#include <core/recording/format/StreamsStorageReader_4_0.h>
#include <core/recording/format/StreamsStorageWriter_4_0.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rec40 {

using rec51::Block;
using rec51::kBase;
using rec51::kSecond;

constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kMillisecond = kSecond / 1000;

// Appends the blocks and returns the file offset after each.
inline std::vector<int64_t> AppendAll(StreamsStorageWriter_4_0& writer, const std::vector<Block>& blocks) {
  std::vector<int64_t> ends;
  for (const Block& block : blocks) {
    writer.AppendBlock(rec51::MakeBlock(block));
    ends.push_back(writer.BytesWritten());
  }
  return ends;
}

// Writes a recording with the test layout (rec51::Declare) at the path; the offsets after each block.
inline std::vector<int64_t> WriteRecording(const std::string& path, const std::vector<Block>& blocks,
                                           bool sliced = false) {
  std::unique_ptr<StreamsStorageWriter_4_0> writer =
      sliced ? std::make_unique<StreamsStorageWriter_4_0_Sliced>() : std::make_unique<StreamsStorageWriter_4_0>(false);
  writer->Open(path);
  rec51::Declare(*writer);
  const std::vector<int64_t> ends = AppendAll(*writer, blocks);
  writer->Close();
  return ends;
}

inline std::shared_ptr<StreamsStorageReader_4_0> OpenReader(const std::string& path, bool sliced = false) {
  std::shared_ptr<StreamsStorageReader_4_0> reader =
      sliced ? std::make_shared<StreamsStorageReader_4_0_Sliced>() : std::make_shared<StreamsStorageReader_4_0>();
  reader->Open(path);
  return reader;
}

template <typename T>
T At(const std::vector<uint8_t>& file, int64_t offset) {
  T value{};
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// The length of the metadata body.
inline int64_t BodyLength(const std::vector<uint8_t>& file) { return At<int64_t>(file, 8); }

inline int64_t FirstSlice(const std::vector<uint8_t>& file) { return 45 + BodyLength(file); }

// Entry `index` of the root slice at `slice`, and of the leaf at `leaf`.
inline int64_t SliceEntry(const std::vector<uint8_t>& file, int64_t slice, int64_t index) {
  return At<int64_t>(file, slice + 9 + 8 * index);
}
inline int64_t NextSlice(const std::vector<uint8_t>& file, int64_t slice) {
  return At<int64_t>(file, slice + 9 + 8 * RandomAccessTable_4_0::kRootEntries);
}
inline int64_t LeafEntry(const std::vector<uint8_t>& file, int64_t leaf, int64_t index) {
  return At<int64_t>(file, leaf + 9 + 8 * index);
}

// How many of the blocks end at or before `length`.
inline size_t CompleteBlocks(const std::vector<int64_t>& ends, int64_t length) {
  return static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), length) - ends.begin());
}

// The first block at or after t.
inline const Block* FirstAtOrAfter(const std::vector<Block>& blocks, int64_t t) {
  for (const Block& block : blocks) {
    if (block.timestamp >= t) return &block;
  }
  return nullptr;
}

// One block of stream (0, 1) at each time, its content telling its index.
inline std::vector<Block> BlocksAt(const std::vector<int64_t>& times, size_t size = 16) {
  std::vector<Block> blocks;
  for (size_t index = 0; index < times.size(); ++index) {
    blocks.push_back({{0, 1}, times[index], rec51::Content(index + 1000, size + index % 7)});
  }
  return blocks;
}

}  // namespace rec40
