// Feeds arbitrary bytes to the reader of 4.0 recordings. Whatever opens is read to its end (at
// most 2000 blocks), positioned at its start, its middle and its end and read on from there;
// every block handed out must lie inside the input, and after positioning the next block must
// not be earlier than the position asked for.
#include <core/recording/format/StreamsStorageReader_4_0.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<ZqHeapDataBlock>(size, std::nullopt);
  if (size > 0) std::memcpy(bytes->Data(), data, size);
  auto stream = std::make_shared<ZqBufferIoStream>(std::shared_ptr<const ZqDataBlock>(bytes));

  StreamsStorageReader_4_0 reader;
  try {
    reader.OpenStream(stream);
  } catch (const std::exception&) {
    return 0;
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
  return 0;
}
