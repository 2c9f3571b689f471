// Building, copying, looking up and merging key-value lists of 10, 1,000 and 100,000 entries.
#include <zqf/value/ZqKeyValueList.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The number makes keys distinct within one prefix; lists that must not share keys need different
// prefixes.
std::vector<std::string> MakeKeys(std::size_t count, const std::string& prefix) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back(prefix + std::to_string(i));
  }
  return keys;
}

// Entries are added in the order of the keys, each with its index as the value.
ZqKeyValueList MakeList(const std::vector<std::string>& keys) {
  ZqKeyValueList list;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    list.Add({keys[i], static_cast<int>(i)});
  }
  return list;
}

void BM_Build(benchmark::State& state) {
  const auto keys = MakeKeys(static_cast<std::size_t>(state.range(0)), "configuration.key.");
  for (auto _ : state) {
    // The list is also destroyed inside the loop, so the figure covers building and releasing it.
    // The key strings are made beforehand.
    ZqKeyValueList list = MakeList(keys);
    benchmark::DoNotOptimize(list);
  }
  // Counts entries rather than lists, so items per second stays level across sizes if the cost per
  // entry does.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Copy(benchmark::State& state) {
  const ZqKeyValueList list = MakeList(MakeKeys(static_cast<std::size_t>(state.range(0)), "configuration.key."));
  for (auto _ : state) {
    ZqKeyValueList copy = list;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One lookup per iteration, keys visited in a shuffled order so that the cost per lookup shows
// whether it grows with the list.
void BM_Lookup(benchmark::State& state) {
  auto keys = MakeKeys(static_cast<std::size_t>(state.range(0)), "configuration.key.");
  const ZqKeyValueList list = MakeList(keys);
  // Shuffled only after the list is built, so the list keeps its original order and just the
  // visits are scattered. The constant seed repeats the same order on each run with the same
  // standard library.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  std::size_t next = 0;
  for (auto _ : state) {
    const ZqValue& value = list.Get(std::string_view(keys[next]));
    benchmark::DoNotOptimize(&value);
    // Wraps with a comparison, which keeps a division out of the very short time of one lookup.
    if (++next == keys.size()) {
      next = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Extension of the same size: half of its keys are present in the base (replaced), half are new.
void BM_Extend(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const ZqKeyValueList base = MakeList(MakeKeys(count, "configuration.key."));
  auto extensionKeys = MakeKeys(count / 2, "configuration.key.");
  // Subtracting, rather than halving again, keeps the extension at count keys for odd counts too.
  // With count = 10, five keys repeat base keys 0 to 4 and five are new, so the two lists hold 15
  // distinct keys together.
  const auto fresh = MakeKeys(count - count / 2, "extension.key.");
  extensionKeys.insert(extensionKeys.end(), fresh.begin(), fresh.end());
  const ZqKeyValueList extension = MakeList(extensionKeys);
  for (auto _ : state) {
    ZqKeyValueList merged = ZqKeyValueList::Extend(base, extension, true, true);
    benchmark::DoNotOptimize(merged);
  }
  // Counts the entries of one input list, not those of the merged result.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

}  // namespace

BENCHMARK(BM_Build)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// Left in the default nanoseconds, since an iteration is a single lookup and not work on a whole
// list.
BENCHMARK(BM_Lookup)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Extend)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
