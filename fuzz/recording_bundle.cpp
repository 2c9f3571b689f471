// Feeds arbitrary bytes to the reader of 4.1/4.2 bundles and to their recovery. The input is
// cut into a description file, one slice's lookup table and its data: two 16-bit lengths, then
// the description, the table and the data. They become a bundle on disk with the slice closed;
// whatever opens is read to its end (at most 2000 blocks) and positioned at its start, middle
// and end. Then the same data is the open slice of a crashed writer's bundle, which is
// recovered and read again. Every block handed out must lie inside the input, and after
// positioning the next block must not be earlier than the position asked for.
#include <core/recording/format/StreamsStorageReader_4_1.h>
#include <zqf/memory/ZqDataBlock.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void Store(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void ReadEverything(const fs::path& bundle, size_t size) {
  StreamsStorageReader_4_1 reader;
  try {
    reader.Open(bundle.string());
  } catch (const std::exception&) {
    return;
  }
  const auto readAll = [&reader, size] {
    try {
      for (int count = 0; count < 2000; ++count) {
        const auto block = reader.ReadNextBlock();
        if (!block || !block->data || block->data->Size() > size) __builtin_trap();
      }
    } catch (const std::exception&) {
    }
  };
  const int64_t start = reader.GetStartTimestamp().GetNanoSeconds();
  const int64_t end = reader.GetEndTimestamp().GetNanoSeconds();
  if (start > end) __builtin_trap();
  readAll();
  for (const int64_t t : {start, start / 2 + end / 2, end}) {
    try {
      reader.SetReadPosition(ZqTimestamp(t));
      if (reader.GetIdentifierForNextBlock().sampleTimestamp.GetNanoSeconds() < t) __builtin_trap();
    } catch (const std::exception&) {
    }
    readAll();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t descriptionSize = data[0] | (data[1] << 8);
  const size_t tableSize = data[2] | (data[3] << 8);
  if (4 + descriptionSize + tableSize > size) return 0;
  const uint8_t* description = data + 4;
  const uint8_t* table = description + descriptionSize;
  const uint8_t* slice = table + tableSize;
  const size_t sliceSize = size - 4 - descriptionSize - tableSize;

  static const fs::path root = fs::temp_directory_path() / ("zq-fuzz-bundle-" + std::to_string(::getpid()));
  const fs::path bundle = root / "fuzzed.zqld";
  std::error_code error;
  fs::remove_all(root, error);
  // One closed slice from 1 s to 1 h.
  const std::string name = "000000003b9aca00-0000034630b8a000";
  fs::create_directories(bundle / "data-000000003b9aca00");
  Store(bundle / "meta.zqdesc", description, descriptionSize);
  Store(bundle / "data-000000003b9aca00" / (name + ".zqsdp"), slice, sliceSize);
  Store(bundle / "data-000000003b9aca00" / (name + ".zqltp"), table, tableSize);
  ReadEverything(bundle, size);

  // The same data as the open slice of a crashed writer.
  fs::remove_all(bundle / "data-000000003b9aca00", error);
  fs::create_directories(bundle / "temp");
  Store(bundle / "temp" / "1.zqsdp", slice, sliceSize);
  try {
    StreamsStorageReader_4_1::RecoverBundle(bundle.string());
  } catch (const std::exception&) {
  }
  ReadEverything(bundle, size);
  fs::remove_all(root, error);
  return 0;
}
