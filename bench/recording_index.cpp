// A rebuild of the recording index: 10,000 recordings written into a fresh index, each with its
// descriptor, attributes and a 20 KB thumbnail. Side by side: the index's own write (the records
// of one recording in one synced batch) and four synced puts per recording (start time,
// descriptor, attributes, thumbnail) into a LevelDB database under the same comparator. The
// counter "recordings_per_s" is the rate; the index folder lies in the system's temporary folder.
#include <core/recording/index/RecordingCache.h>
#include <core/recording/index/RecordingIndexComparator.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include <leveldb/comparator.h>
#include <leveldb/db.h>
#include <leveldb/options.h>

#include <memory>
#include <string>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

namespace {

// Both benchmarks loop over this count and scale their rate counter by it, so changing it keeps
// the two figures comparable.
constexpr int kRecordings = 10'000;
// Being long long keeps the products in Recording in 64 bits: 1,700,000,000 s becomes 1.7e18 ns,
// below the limit of about 9.2e18.
constexpr long long kSecondNs = 1'000'000'000LL;

// Gives a plain LevelDB database the key order of RecordingIndexComparator by forwarding to it, so
// the two benchmarks differ in how they write and not in how keys sort.
class BenchComparator : public leveldb::Comparator {
 public:
  int Compare(const leveldb::Slice& a, const leveldb::Slice& b) const override {
    return RecordingIndexComparator::Compare({a.data(), a.size()}, {b.data(), b.size()});
  }
  // LevelDB stores this name in the database and refuses to open it later under a comparator with
  // a different name.
  const char* Name() const override { return RecordingIndexComparator::kName; }
  // LevelDB allows both shortening hooks to leave the key unchanged; the cost is longer keys in
  // its index blocks, never a wrong order.
  void FindShortestSeparator(std::string*, const leveldb::Slice&) const override {}
  void FindShortSuccessor(std::string*) const override {}
};

// Recordings last 60 s and follow one another without a gap: number 0 ends at 1,700,000,060 s,
// where number 1 starts. The identifier is the same for all of them, so start and file name tell
// them apart. No file is created at the path.
ZqSourceFile Recording(const std::filesystem::path& folder, int i) {
  ZqSourceFile file;
  file.type = ZqSourceType::ZqlArrayRecording;
  file.filePath = (folder / ("recording-" + std::to_string(i) + ".vel")).string();
  file.uniqueIdentifier = "ab12cd34";
  file.start = ZqTimestamp((1'700'000'000LL + 60LL * i) * kSecondNs);
  file.end = ZqTimestamp((1'700'000'060LL + 60LL * i) * kSecondNs);
  return file;
}

ZqSourceAttributes Attributes() {
  return ZqSourceAttributes(ZqKeyValueList{{"Type", "File"}},
                            {ZqKeyValueList{{"Type", "MicrophoneArray"}, {"ArraySerial", "SIM-0001"}}},
                            {{ZqKeyValueList{{"Type", "ArrayAudio"}}, ZqKeyValueList{{"Type", "VideoStream"}}}});
}

// The bytes are 20,000 times the letter j, which no JPEG decoder would accept; the block counts
// for its size alone.
std::shared_ptr<JpegImage> Thumbnail() {
  auto image = std::make_shared<JpegImage>();
  image->data = ZqHeapDataBlock::CreateFromString(std::string(20'000, 'j'));
  return image;
}

// Copies by explicit length, so zero bytes inside the serialized list survive, and the result
// outlives the local block.
std::string Bytes(const ZqKeyValueList& list) {
  const ZqHeapDataBlock block = ZqBinaryWriter::WriteKeyValueList(list);
  return std::string(static_cast<const char*>(block.Data()), block.Size());
}

void BM_IndexRebuild_OneSyncedBatchPerRecording(benchmark::State& state) {
  ZqScopedXdgFolders xdg;
  // One line per written entry would measure the console.
  const ZqPrintLevel level = ZqPrintGetConsoleLevel();
  ZqPrintSetConsoleLevel(1);
  const auto attributes = Attributes();
  const auto thumbnail = Thumbnail();
  for (auto _ : state) {
    state.PauseTiming();
    {
      // Declared before the cache, so the cache is destroyed first and its folder still exists
      // while it shuts down.
      ZqTestTempFolder folder;
      RecordingCache cache(folder.Path(), {});
      state.ResumeTiming();
      for (int i = 0; i < kRecordings; ++i) cache.AddOrUpdateEntry(Recording(folder.Path(), i), attributes, thumbnail);
      // Pausing before the scope ends keeps the destruction of the cache and the folder out of the
      // figure.
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  ZqPrintSetConsoleLevel(level);
  state.counters["recordings_per_s"] =
      benchmark::Counter(static_cast<double>(kRecordings) * state.iterations(), benchmark::Counter::kIsRate);
}
// Real time matters here: waiting for a disk sync uses hardly any CPU time, so a CPU-based rate
// would hide that cost.
BENCHMARK(BM_IndexRebuild_OneSyncedBatchPerRecording)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_IndexRebuild_FourSyncedPutsPerRecording(benchmark::State& state) {
  using Table = RecordingIndexComparator::Table;
  // Serialized once ahead of the loop, whereas the descriptor differs per recording and is
  // serialized inside the timed part.
  const std::string attributes = Bytes(ZqKeyValueList{{"sourceAttributes", ZqKeyValueList{{"Type", "File"}}}});
  const std::string thumbnail(20'000, 'j');
  BenchComparator comparator;
  for (auto _ : state) {
    state.PauseTiming();
    {
      ZqTestTempFolder folder;
      leveldb::Options options;
      options.create_if_missing = true;
      // LevelDB keeps this raw pointer for as long as the database is open, so the comparator is
      // declared outside the loop and outlives it.
      options.comparator = &comparator;
      leveldb::DB* opened = nullptr;
      if (!leveldb::DB::Open(options, (folder.Path() / RecordingCache::kDatabaseFolderName).string(), &opened).ok()) {
        state.SkipWithError("cannot open the database");
        return;
      }
      // Open hands ownership to the caller. The pointer is declared after the folder, so the
      // database closes before its folder goes.
      std::unique_ptr<leveldb::DB> db(opened);
      leveldb::WriteOptions synced;
      // With sync set, a Put returns after the log has been flushed to disk; four per recording
      // make 40,000 flushes in a run.
      synced.sync = true;
      state.ResumeTiming();
      for (int i = 0; i < kRecordings; ++i) {
        ZqSourceFile file = Recording(folder.Path(), i);
        const std::string name = std::filesystem::path(file.filePath).filename().string();
        // The folder is stripped before AsList runs, so the stored descriptor holds
        // "recording-7.vel" and not the full path.
        file.filePath = name;
        // The start time key leads to the name, and the name is in turn the key of the three
        // records below.
        db->Put(synced, RecordingIndexComparator::StartTimeKey(file.start, file.uniqueIdentifier, name), name);
        db->Put(synced, RecordingIndexComparator::NameKey(Table::SourceFile, name), Bytes(file.AsList()));
        db->Put(synced, RecordingIndexComparator::NameKey(Table::SourceAttributes, name), attributes);
        db->Put(synced, RecordingIndexComparator::NameKey(Table::Thumbnail, name), thumbnail);
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["recordings_per_s"] =
      benchmark::Counter(static_cast<double>(kRecordings) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IndexRebuild_FourSyncedPutsPerRecording)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
