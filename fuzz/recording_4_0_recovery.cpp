// Feeds arbitrary bytes, stored as a file, to the recovery of damaged 4.0 recordings, with a 4.0
// writer in memory as its output. Whatever is recovered must read back from the output in order,
// each block no larger than the input, and no more blocks than the input could hold.
#include <core/recording/format/StreamsStorageReader_4_0.h>
#include <core/recording/format/StreamsStorageWriter_4_0.h>
#include <zqf/io/ZqBufferIoStream.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz-recovery-4-0-" + std::to_string(::getpid()) + ".vel")).string();
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  auto memory = std::make_shared<ZqBufferIoStream>(ZqStream::Mode::ReadWriteTruncate);
  auto output = std::make_shared<StreamsStorageWriter_4_0>(false);
  output->OpenStream(memory);
  try {
    StreamsStorageReader_4_0().RecoverData(
        path, output,
        [](double fraction, const std::string&) {
          if (!(fraction >= 0.0 && fraction <= 1.0)) __builtin_trap();
        },
        nullptr);
  } catch (const std::exception&) {
    return 0;
  }
  StreamsStorageReader_4_0 reader;
  try {
    reader.OpenStream(memory);
  } catch (const std::exception&) {
    __builtin_trap();  // the output of a recovery is a recording
  }
  int64_t last = INT64_MIN;
  // A block record takes at least 10 bytes of the input.
  for (size_t count = 0;; ++count) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader.ReadNextBlock();
    } catch (const std::exception&) {
      break;
    }
    if (count >= size / 10 || block->data->Size() > size) __builtin_trap();
    const int64_t t = block->blockIdentifier.sampleTimestamp.GetNanoSeconds();
    if (t < last) __builtin_trap();
    last = t;
  }
  return 0;
}
