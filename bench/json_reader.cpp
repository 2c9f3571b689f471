// Reading JSON documents of 1 to 32 MB whose bytes are mostly one long token, as a client may
// send one: a string (the token message of a hostile client), a string full of escapes, and a
// document of strings of 40 KB, each longer than the reader's pieces. Throughput is in bytes of
// JSON per second; the reader is linear when the figures of one kind stay within 1.5x from 1 MB
// to 29 MB. Beside each, yajl alone given the whole document in one call, with callbacks that
// do nothing: the floor the reader's pieces and values add to.
// Blocks of 128 KiB and more are mapped afresh, as in zq-api-host, which sets the allocator so:
// by default the allocator would reuse its heap for the strings of some sizes and map fresh
// pages for others (above its sliding threshold, 32 MB at most), and the figures of one kind
// would differ by the kernel's cost of fresh pages rather than by the reader's work. The block of a
// list of 2 MiB and more is the exception, as in the host: the reader's next large list takes it
// (ZqValueListBlocks). Each case first runs for a while unmeasured, as a host does that has read
// documents before: the first parse's fresh pages (the list block, the heap's growth) are not
// counted, and the largest documents are read several times.
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include <yajl/yajl_parse.h>

#include <malloc.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

const bool kFreshPages = mallopt(M_MMAP_THRESHOLD, 128 << 10) == 1;

enum Kind { kString = 0, kEscapedString = 1, kManyStrings = 2, kSmallObjects = 3, kNestedArrays = 4, kNumbers = 5 };

// A list of `item` repeated to about `bytes` bytes.
std::string ListOf(const std::string& item, size_t bytes) {
  std::string text = "[" + item;
  text.reserve(bytes + item.size() + 2);
  while (text.size() < bytes) {
    text += ',';
    text += item;
  }
  return text + "]";
}

// A document of about `bytes` bytes of the kind.
std::string Document(int kind, size_t bytes) {
  switch (kind) {
    case kString:
      return "{\"accessToken\": \"" + std::string(bytes, 'a') + "\"}";
    case kEscapedString: {
      std::string text = "{\"accessToken\": \"";
      while (text.size() < bytes) text += "line\\n\\\"quoted\\\" \\u00e9 ";
      return text + "\"}";
    }
    case kManyStrings:
      return ListOf("\"" + std::string(40000, 'b') + "\"", bytes);
    case kSmallObjects:
      return ListOf("{\"a\":1}", bytes);
    case kNestedArrays:
      return ListOf("[[1,2],[3,[4]]]", bytes);
    default: {
      // Integers of one to four digits.
      std::string text = "[0";
      text.reserve(bytes + 8);
      for (int i = 1; text.size() < bytes; ++i) {
        text += ',';
        text += std::to_string(i % 5000);
      }
      return text + "]";
    }
  }
}

const char* Name(int kind) {
  static const char* const kNames[] = {"one string",    "escaped string", "strings of 40 KB",
                                       "small objects", "nested arrays",  "numbers"};
  return kNames[kind];
}

void BM_ZqJsonReader(benchmark::State& state) {
  if (!kFreshPages) {
    state.SkipWithError("the allocator's threshold cannot be set");
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const std::shared_ptr<const ZqDataBlock> block =
      ZqHeapDataBlock::CreateFromString(Document(kind, static_cast<size_t>(state.range(1)) << 20));
  for (auto _ : state) {
    auto value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(block), -1);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block->Size()));
  state.SetLabel(Name(kind));
}

int Accept(void*) { return 1; }
int AcceptBoolean(void*, int) { return 1; }
int AcceptInteger(void*, long long) { return 1; }
int AcceptDouble(void*, double) { return 1; }
int AcceptText(void*, const unsigned char*, size_t) { return 1; }

const yajl_callbacks kNothing = {Accept, AcceptBoolean, AcceptInteger, AcceptDouble, nullptr, AcceptText,
                                 Accept, AcceptText,    Accept,        Accept,       Accept};

void BM_YajlWhole(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string text = Document(kind, static_cast<size_t>(state.range(1)) << 20);
  for (auto _ : state) {
    yajl_handle handle = yajl_alloc(&kNothing, nullptr, nullptr);
    yajl_config(handle, yajl_allow_comments, 1);
    const bool ok =
        yajl_parse(handle, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == yajl_status_ok &&
        yajl_complete_parse(handle) == yajl_status_ok;
    yajl_free(handle);
    if (!ok) throw std::runtime_error("yajl refused the document");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(Name(kind));
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (int kind : {kString, kEscapedString, kManyStrings, kSmallObjects, kNestedArrays, kNumbers}) {
    for (int megabytes : {1, 2, 4, 8, 16, 29}) benchmark->Args({kind, megabytes});
  }
  benchmark->ArgNames({"kind", "MB"})->Unit(benchmark::kMillisecond)->MinWarmUpTime(1)->MinTime(2);
}

}  // namespace

BENCHMARK(BM_ZqJsonReader)->Apply(Sizes);
BENCHMARK(BM_YajlWhole)->Apply(Sizes);
