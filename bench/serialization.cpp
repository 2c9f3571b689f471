// Binary and JSON writing and reading of 10 MB key-value trees (many small entries, or few
// large data blocks), and AES-128-CBC stream deciphering. Throughput is in bytes of the
// serial form (of ciphertext for the cipher) per second.
// Compare the cipher with: openssl speed -evp aes-128-cbc -decrypt
#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqAES128CBCOutputStream.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Decimal megabytes: the small entries are added until their estimated size reaches this, and the
// large blocks are ten equal shares of 1,000,000 bytes.
constexpr size_t kTreeBytes = 10 * 1000 * 1000;

// About 10 MB of small entries: records of numbers, flags, a name, a timestamp and a short list.
ZqKeyValueList SmallEntriesTree() {
  ZqKeyValueList tree;
  // A fixed seed gives the same tree in each run, so that results can be compared between runs.
  std::mt19937 random(1);
  size_t bytes = 0;
  // The size reached ends the loop, not the number of records; i only makes the records differ.
  for (int i = 0; bytes < kTreeBytes; ++i) {
    ZqKeyValueList record;
    record.Add(ZqKeyValuePair("index", ZqValue(i)));
    record.Add(ZqKeyValuePair("levelDb", ZqValue(std::uniform_real_distribution<double>(20, 120)(random))));
    record.Add(ZqKeyValuePair("active", ZqValue(i % 3 == 0)));
    record.Add(ZqKeyValuePair("name", ZqValue("microphone-" + std::to_string(i))));
    record.Add(ZqKeyValuePair("time", ZqValue(ZqTimestamp(1700000000000000000LL + i * 1000003LL))));
    record.Add(ZqKeyValuePair("position", ZqValue(ZqValueList{ZqValue(0.25 * i), ZqValue(-1.5), ZqValue(3)})));
    // The record is written out once just to learn its serial size, with a flat 14 bytes added, so
    // the total is an estimate. This has to come before the record is moved into the tree below.
    bytes += ZqBinaryWriter::WriteKeyValueList(record).Size() + 14;
    tree.Add(ZqKeyValuePair("record" + std::to_string(i), ZqValue(std::move(record))));
  }
  return tree;
}

// Ten blocks of 1 MB.
ZqKeyValueList LargeBlocksTree() {
  ZqKeyValueList tree;
  std::mt19937 random(2);
  for (int i = 0; i < 10; ++i) {
    auto block = ZqHeapDataBlock::Create(kTreeBytes / 10);
    // Each byte is the low 8 bits of one random number, so the blocks hold no repeating pattern.
    for (size_t k = 0; k < block->Size(); ++k) static_cast<uint8_t*>(block->Data())[k] = static_cast<uint8_t>(random());
    tree.Add(ZqKeyValuePair("channel" + std::to_string(i), ZqValue(block)));
  }
  return tree;
}

// Kind 0 is the tree of small entries, any other the one of large blocks. The first call builds
// both, whichever is asked for, and they live until the process ends, so the reference stays
// valid. The benchmarks call this before their timed loops, which keeps the building out of the
// measurement.
const ZqKeyValueList& Tree(int kind) {
  static const ZqKeyValueList small = SmallEntriesTree();
  static const ZqKeyValueList large = LargeBlocksTree();
  return kind == 0 ? small : large;
}

// Reads the benchmark's first argument, so it suits only benchmarks registered with Arg.
void Label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "small entries" : "large blocks"); }

void BM_BinaryWrite(benchmark::State& state) {
  const ZqKeyValueList& tree = Tree(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    // The block is made and freed within the iteration, so its memory management is part of the
    // time.
    const ZqHeapDataBlock block = ZqBinaryWriter::WriteKeyValueList(tree);
    bytes = block.Size();
    benchmark::DoNotOptimize(block.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  Label(state);
}

// From a shared block: data objects become windows onto it.
void BM_BinaryRead(benchmark::State& state) {
  std::shared_ptr<const ZqDataBlock> block =
      std::make_shared<ZqHeapDataBlock>(ZqBinaryWriter::WriteKeyValueList(Tree(int(state.range(0)))));
  for (auto _ : state) {
    // The parsed tree is also destroyed inside the loop, so the time covers parsing and tearing
    // down.
    ZqValue value = ZqBinaryParser::ParseAsZqValue(block);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * block->Size()));
  Label(state);
}

// From the caller's bytes: data objects are copied.
void BM_BinaryReadCopying(benchmark::State& state) {
  const ZqHeapDataBlock block = ZqBinaryWriter::WriteKeyValueList(Tree(int(state.range(0))));
  for (auto _ : state) {
    ZqValue value = ZqBinaryParser::ParseAsZqValue(block.Data(), block.Size());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * block.Size()));
  Label(state);
}

void BM_JsonWrite(benchmark::State& state) {
  const ZqValue tree(Tree(int(state.range(0))));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = tree.ToJson(false);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  Label(state);
}

void BM_JsonRead(benchmark::State& state) {
  // The text is written once, ahead of the loop; only the parsing is timed, and throughput counts
  // the bytes of this text.
  const std::string text = ZqValue(Tree(int(state.range(0)))).ToJson(false);
  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateFromString(text);
  for (auto _ : state) {
    // Parsing uses up the stream, so each iteration opens a new one over the same block.
    auto value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(block), -1);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  Label(state);
}

// Enciphers plainSize equal bytes in memory and returns the result. The key must match the one in
// BM_Aes128CbcDecipher, which reads this back.
std::shared_ptr<const ZqDataBlock> CipherText(size_t plainSize) {
  auto key = ZqCryptoValueHeapBuffer::FromHex("000102030405060708090a0b0c0d0e0f");
  auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqAES128CBCOutputStream stream(target, key, nullptr, ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
  std::vector<uint8_t> plain(plainSize, 0x5A);
  stream.Write(plain.data(), int64_t(plain.size()));
  // Close has to come before GetContents: PKCS7 padding can be added only once the end of the data
  // is known. A plain text of 16 MiB, already a multiple of 16 bytes, still gains a whole block of
  // 16.
  stream.Close();
  return target->GetContents();
}

// Reading 64 KiB at a time, as a recording reader does.
void BM_Aes128CbcDecipher(benchmark::State& state) {
  const auto cipher = CipherText(16 << 20);
  auto key = ZqCryptoValueHeapBuffer::FromHex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> buffer(64 << 10);
  for (auto _ : state) {
    // CBC chains each block to the one before, so every iteration starts again with a new stream
    // at the beginning; setting up the key is therefore timed too.
    ZqAES128CBCInputStream stream(ZqBufferIoStream::Open(cipher), key,
                                  ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
    while (stream.Available() > 0) {
      // Asks for at most one buffer, and for no more than the stream reports as available, so the
      // last read may be shorter.
      const int64_t count = std::min<int64_t>(int64_t(buffer.size()), stream.Available() + 0);
      stream.Read(buffer.data(), count);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * cipher->Size()));
}

// Each iteration enciphers 256 pieces of 64 KiB, 16 MiB in all, into a new memory stream, so the
// growth of that stream is part of the time.
void BM_Aes128CbcEncipher(benchmark::State& state) {
  auto key = ZqCryptoValueHeapBuffer::FromHex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> plain(64 << 10, 0x5A);
  for (auto _ : state) {
    {
      auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
      ZqAES128CBCOutputStream stream(target, key, nullptr, ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
      for (int i = 0; i < 256; ++i) stream.Write(plain.data(), int64_t(plain.size()));
      // Closing inside the timed loop makes the final padded block count as well.
      stream.Close();
    }
  }
  // Counts the plain bytes, 256 * 65,536 = 16,777,216 per iteration, without the padding.
  state.SetBytesProcessed(int64_t(state.iterations() * 256 * plain.size()));
}

}  // namespace

// Arg(0) runs the small entries and Arg(1) the large blocks, here and in the four lines below. At
// least two seconds each gives these long iterations enough repeats for a steady mean.
BENCHMARK(BM_BinaryWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BinaryRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BinaryReadCopying)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JsonWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JsonRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The cipher benchmarks take no argument, as they use neither Tree nor Label.
BENCHMARK(BM_Aes128CbcDecipher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aes128CbcEncipher)->Unit(benchmark::kMillisecond);
