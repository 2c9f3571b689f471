#pragma once

// Helpers of the 5.1 recording tests: a writer set up with a fixed layout, blocks with content
// that tells where they came from, a test RSA key pair, reading every block back, and work run
// on one processor.

#include <core/recording/format/RecordingFormat_5_1.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqTestCache.h"

#include <sched.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rec51 {

constexpr int64_t kSecond = 1000000000;
// Well after 1970, so that no block has the timestamp 0.
constexpr int64_t kBase = 1700000000LL * kSecond;
constexpr const char* kPassword = "test-password-1";

// Lets the calling thread use only the first processor the process may use, so that the
// writer takes its one-processor way there. Throws std::runtime_error when the system refuses.
inline void PinToOneProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) throw std::runtime_error("sched_getaffinity failed");
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (sched_setaffinity(0, sizeof(one), &one) != 0) throw std::runtime_error("sched_setaffinity failed");
}

// Runs `work` on a thread pinned to one processor; what `work` throws is thrown here.
inline void OnOneProcessor(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread([&] {
    try {
      PinToOneProcessor();
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
}

// The layout: group 0 with a fixed-size stream (4 bytes) and a varying one, group 1 with one
// varying stream.
inline void Declare(MultiplexedOutputStreams& writer) {
  writer.SetSourceAttributes(ZqKeyValueList("Name", ZqValue("test source")));
  writer.SetStreamGroupCount(2);
  writer.SetStreamCount(0, 2);
  writer.SetStreamCount(1, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList("Group", ZqValue("array")));
  writer.SetGroupAttributes(1, ZqKeyValueList("Group", ZqValue("camera")));
  writer.SetStreamAttributes({0, 0}, ZqKeyValueList("Type", ZqValue("ArrayAudio")));
  writer.SetStreamAttributes({0, 1}, ZqKeyValueList("Type", ZqValue("Audio")));
  writer.SetStreamAttributes({1, 0}, ZqKeyValueList("Type", ZqValue("VideoStream")));
  writer.SetFixedBlockSizeForStream({0, 0}, 4);
}

struct Block {
  StreamIdentifier stream;
  int64_t timestamp;
  std::vector<uint8_t> data;
};

inline std::shared_ptr<const MultiplexedStreamBlock> MakeBlock(const Block& block) {
  auto data = std::make_shared<ZqHeapDataBlock>(block.data.size(), std::nullopt);
  if (!block.data.empty()) std::memcpy(data->Data(), block.data.data(), block.data.size());
  auto made = std::make_shared<MultiplexedStreamBlock>();
  made->blockIdentifier = BlockIdentifier{block.stream, ZqTimestamp(block.timestamp)};
  made->data = std::move(data);
  return made;
}

// Bytes that differ from block to block.
inline std::vector<uint8_t> Content(uint64_t seed, size_t size) {
  std::vector<uint8_t> bytes(size);
  uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  for (auto& byte : bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<uint8_t>(state >> 56);
  }
  return bytes;
}

// Blocks every 100 ms over `seconds`, going round the three streams.
inline std::vector<Block> SampleBlocks(int seconds) {
  std::vector<Block> blocks;
  for (int index = 0; index < seconds * 10; ++index) {
    const int64_t t = kBase + index * (kSecond / 10);
    switch (index % 3) {
      case 0:
        blocks.push_back({{0, 0}, t, Content(index, 4)});
        break;
      case 1:
        blocks.push_back({{0, 1}, t, Content(index, 10 + (index * 37) % 300)});
        break;
      default:
        blocks.push_back({{1, 0}, t, Content(index, (index * 53) % 20)});
        break;
    }
  }
  return blocks;
}

// A 4096-bit key pair under kPassword, made once per build (in the test cache; once per test
// program without one): generating it takes seconds, and the tests only use it.
inline const ZqCryptoUtils::StoredRsaKey& TestKey() {
  static const ZqCryptoUtils::StoredRsaKey key = [] {
    const std::optional<std::filesystem::path> cached =
        ZqTestCache::Entry("rec51-test-key-" + ZqTestCache::Hash(kPassword), [](const std::filesystem::path& folder) {
          ZqCryptoUtils::GenerateRsaPemKeyPair({kPassword, folder / "key"});
          return ZqCryptoUtils::GetStoredRsaKey(folder / "key").has_value();
        });
    // The PEM files themselves: the folder's "config.json" names them where they were made,
    // before the entry was renamed into place.
    if (cached) {
      ZqCryptoUtils::StoredRsaKey stored;
      stored.publicKey = ZqTestCache::FileText(*cached / "key" / "public.pem");
      stored.privateKey = ZqTestCache::FileText(*cached / "key" / "private.pem");
      if (!stored.publicKey.empty() && !stored.privateKey.empty()) return stored;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("zq-rec51-key-" + std::to_string(::getpid()));
    ZqCryptoUtils::GenerateRsaPemKeyPair({kPassword, folder});
    auto stored = ZqCryptoUtils::GetStoredRsaKey(folder);
    std::filesystem::remove_all(folder);
    return *stored;
  }();
  return key;
}

// A mono 48 kHz recording of `blocks` blocks of 10 ms (480 samples of a saw tooth) from
// startNs, in the 5.1 format, encrypted with TestKey() when asked.
inline void WriteMonoRecording(const std::string& path, int blocks, bool encrypted, int64_t startNs) {
  constexpr int kSamples = 480;
  constexpr int64_t kBlockNs = 10'000'000;
  std::vector<int16_t> samples(kSamples);
  for (int i = 0; i < kSamples; ++i) samples[i] = static_cast<int16_t>((i % 48) * 500 - 12000);
  StreamsStorageWriter_5_1 writer;
  writer.Open(path);
  if (encrypted) writer.SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, TestKey());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")},
                                                                    {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                                                    {"SampleRate", ZqValue(48000.0)},
                                                                    {"SamplesInBlock", ZqValue(480.0)},
                                                                    {"ChannelCount", ZqValue(1.0)}});
  for (int b = 0; b < blocks; ++b) {
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(startNs + b * kBlockNs)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), kSamples * sizeof(int16_t), std::nullopt)}));
  }
  writer.Close();
}

inline ZqPasswordOrDecryptionKey Password(const std::string& password) {
  return ZqPasswordCallback(
      [password](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> { return password; });
}

// Every block from the read position to the end.
inline std::vector<Block> ReadAll(MultiplexedInputStreams& reader) {
  std::vector<Block> blocks;
  while (true) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader.ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      return blocks;
    }
    const auto* bytes = static_cast<const uint8_t*>(block->data->Data());
    blocks.push_back({block->blockIdentifier.streamIdentifier, block->blockIdentifier.sampleTimestamp.GetNanoSeconds(),
                      std::vector<uint8_t>(bytes, bytes + block->data->Size())});
  }
}

inline bool operator==(const Block& a, const Block& b) {
  return a.stream == b.stream && a.timestamp == b.timestamp && a.data == b.data;
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void StoreBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The slices of a file from its trailers, first to last: position, length, start, end.
struct SliceInfo {
  int64_t position;
  uint32_t length;
  int64_t start;
  int64_t end;
};

inline std::vector<SliceInfo> Slices(const std::vector<uint8_t>& file, HashingScheme scheme) {
  const int64_t d = RecordingFormat_5_1::DigestLength(scheme);
  const int64_t t = RecordingFormat_5_1::TrailerSize(scheme);
  uint32_t headerLength = 0;
  std::memcpy(&headerLength, file.data() + 8, 4);
  std::vector<SliceInfo> slices;
  int64_t position = headerLength;
  bool found = true;
  while (found && position < static_cast<int64_t>(file.size())) {
    found = false;
    // The trailer ends at the first marker whose length field points back here.
    for (int64_t marker = position + t - 8; marker + 8 <= static_cast<int64_t>(file.size()); ++marker) {
      uint64_t value = 0;
      std::memcpy(&value, file.data() + marker, 8);
      if (value != RecordingFormat_5_1::kMagicMarker) continue;
      const uint8_t* trailer = file.data() + marker + 8 - t;
      SliceInfo slice{};
      std::memcpy(&slice.length, trailer + 2 * d + 16, 4);
      if (marker + 8 - slice.length != position) continue;
      slice.position = position;
      std::memcpy(&slice.start, trailer + d, 8);
      std::memcpy(&slice.end, trailer + d + 8, 8);
      slices.push_back(slice);
      position = marker + 8;
      found = true;
      break;
    }
  }
  return slices;
}

}  // namespace rec51
