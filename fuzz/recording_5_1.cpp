// Feeds arbitrary bytes to the reader of 5.1 recordings. Input: one byte, whose lowest bit gives
// the reader the fixed test content key 00 01 .. 0f (so encrypted files are read without RSA) and
// whose next bit has the bytes read from a local file (read in windows at positions) instead of
// from memory, then the file's bytes. Whatever opens is read to its end (at most 2000 blocks),
// positioned at its start, its middle and its end, and its hash chain checked; every block handed
// out must lie inside the input.
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool withKey = (data[0] & 1) != 0;
  auto bytes = std::make_shared<ZqHeapDataBlock>(size - 1, std::nullopt);
  if (size > 1) std::memcpy(bytes->Data(), data + 1, size - 1);
  auto stream = std::make_shared<ZqBufferIoStream>(std::shared_ptr<const ZqDataBlock>(bytes));

  StreamsStorageReader_5_1 reader;
  if (withKey) {
    auto key = std::make_shared<ZqCryptoValueHeapBuffer>(16);
    for (uint8_t index = 0; index < 16; ++index) key->Value()[index] = index;
    reader.SetDecryptionKeyPasswordCallback(std::shared_ptr<ZqCryptoValue>(key));
  }
  try {
    if ((data[0] & 2) != 0) {
      // One file per process, written anew for each input and removed at the end.
      static const struct LocalFile {
        std::string path = "/tmp/fuzz-recording-5-1-" + std::to_string(::getpid()) + ".vel";
        ~LocalFile() { std::remove(path.c_str()); }
      } local;
      const std::string& path = local.path;
      FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) __builtin_trap();
      if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1) __builtin_trap();
      std::fclose(file);
      reader.Open(path);
    } else {
      reader.OpenStream(stream);
    }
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
  if (start >= end) __builtin_trap();
  readAll();
  for (const int64_t t : {start, start / 2 + end / 2, end}) {
    try {
      reader.SetReadPosition(ZqTimestamp(t));
      if (reader.GetIdentifierForNextBlock().sampleTimestamp.GetNanoSeconds() < t) __builtin_trap();
    } catch (const std::exception&) {
    }
    readAll();
  }
  try {
    reader.ValidateHashChain();
  } catch (const std::exception&) {
  }
  return 0;
}
