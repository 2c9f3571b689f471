/*
 * Checks the numbering, size limit, removal and resumable visits of an LMDB time series against
 * real environments in temporary folders. The fixture keeps the environment and the open series,
 * and its helpers append, count or visit in transactions of their own. LMDB allows one write
 * transaction at a time, so a test must finish its own before it calls an appending helper or
 * reopens. Reopening keeps the stored data, which lets a test tell what is read back from disk
 * from what the open series remembers. The last test builds its own environment to check a series
 * of typed records.
 */
#include "support/ZqStorageTestSupport.h"

#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lmdb_timeseries_database_test {

namespace fs = std::filesystem;
using namespace Lmdb;

namespace {

// Copies the bytes out because LMDB promises no alignment for stored data. It reads eight bytes
// whatever the entry's size, so a shorter entry must not come here.
uint64_t Number(Entry value) {
  uint64_t number = 0;
  std::memcpy(&number, value.data, sizeof number);
  return number;
}

// A series "values" whose values are the appended numbers (8 bytes each).
class SeriesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(100); }

  // Closes the series before its environment, and the environment before opening the folder again,
  // because a process must not have one LMDB environment open twice. The commit makes the opened
  // handle last beyond this transaction and keeps what opening trimmed.
  void Reopen(uint64_t maxCount) {
    series_.reset();
    env_.reset();
    env_.emplace(Env::Create(folder_ / "env", {1, 0, EnvBase::Options::AssertHandler::None}));
    Txn txn = Txn::Create(*env_);
    series_.emplace(TimeseriesDatabase::Open(txn, "values", {maxCount}));
    txn.Commit();
  }
  // An exception from the series skips the commit, so a call that runs into the limit commits none
  // of its values.
  void Append(std::initializer_list<uint64_t> values) {
    Txn txn = Txn::Create(*env_);
    for (const uint64_t& value : values) series_->Append(txn, Entry{&value, sizeof value});
    txn.Commit();
  }
  void AppendRange(uint64_t from, uint64_t to) {
    Txn txn = Txn::Create(*env_);
    for (uint64_t value = from; value < to; ++value) series_->Append(txn, Entry{&value, sizeof value});
    txn.Commit();
  }
  uint64_t Count() {
    RdOnlyTxn txn = RdOnlyTxn::Create(*env_);
    return series_->GetCount(txn);
  }
  // Visits with a callback that stops at `stopAt` (a value); the visited values and the result.
  std::pair<std::vector<uint64_t>, std::optional<uint64_t>> Visit(bool forward, std::optional<uint64_t> start,
                                                                  std::optional<uint64_t> stopAt = std::nullopt) {
    std::vector<uint64_t> visited;
    auto callback = [&](Entry value) {
      // The stop value is tested before it is recorded, so the entry that ends a visit is missing
      // from `visited`.
      if (stopAt && Number(value) == *stopAt) return false;
      visited.push_back(Number(value));
      return true;
    };
    RdOnlyTxn txn = RdOnlyTxn::Create(*env_);
    const std::optional<uint64_t> next =
        forward ? series_->ForwardLoad(txn, callback, start) : series_->BackwardLoad(txn, callback, start);
    return {visited, next};
  }

  // Members are destroyed in reverse order: the series, then its environment, then the folder that
  // holds the files.
  ZqTestTempFolder folder_;
  std::optional<Env> env_;
  std::optional<TimeseriesDatabase> series_;
};

TEST_F(SeriesTest, NumbersEntriesFromTheLastStoredKey) {
  EXPECT_EQ(series_->PeekNextKey(), 0u);
  Append({7, 8, 9});
  Reopen(100);
  // The entries 7, 8 and 9 took keys 0 to 2, so the reopened series goes on at 3.
  EXPECT_EQ(series_->PeekNextKey(), 3u);
  ZQ_REQUIRE_TOOL("mdb_dump");
  Append({10});
  const std::vector<storagetest::DumpedEntry> dumped = storagetest::Dump((folder_ / "env").string(), "values");
  ASSERT_EQ(dumped.size(), 4u);
  for (uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dumped[i].key, storagetest::HexOf(i));
    EXPECT_EQ(dumped[i].value, storagetest::HexOf(uint64_t{7 + i}));
  }
}

// Another process that has the environment open appends between the appends of this one (both
// kinds): every entry keeps a key of its own, in the order of the appends.
TEST_F(SeriesTest, AppendsOfAnotherProcessKeepTheirKeys) {
  Append({1});
  const auto appendElsewhere = [this](std::initializer_list<uint64_t> values) {
    // An LMDB environment must not be carried across a fork, so the child opens one of its own.
    storagetest::RunInChild("the other process", [&] {
      Env env = Env::Create(folder_ / "env", {1, 0, EnvBase::Options::AssertHandler::None});
      Txn txn = Txn::Create(env);
      TimeseriesDatabase series = TimeseriesDatabase::Open(txn, "values", {100});
      for (const uint64_t& value : values) series.Append(txn, Entry{&value, sizeof value});
      txn.Commit();
    });
  };
  appendElsewhere({10, 11});
  // This process last gave out key 0, but 10 and 11 have since taken keys 1 and 2. The append must
  // therefore find the stored end and use key 3.
  Append({2});
  appendElsewhere({12});
  {
    Txn txn = Txn::Create(*env_);
    Cursor cursor = series_->GetCursor(txn);
    const uint64_t value = 3;
    // The cursor form returns LMDB's code, 0 for success.
    EXPECT_EQ(series_->Append(cursor, Entry{&value, sizeof value}), 0);
    txn.Commit();
  }
  EXPECT_EQ(Visit(true, std::nullopt).first, (std::vector<uint64_t>{1, 10, 11, 2, 12, 3}));
  EXPECT_EQ(series_->PeekNextKey(), 6u);
}

// Five entries fill keys 0 to 4. The refused sixth leaves the next key at 5, so a refusal makes no
// gap in the numbering.
TEST_F(SeriesTest, CheckedAppendStopsAtTheMaximumWithoutTakingAKey) {
  Reopen(5);
  AppendRange(0, 5);
  try {
    Append({5});
    FAIL() << "sixth append accepted";
  } catch (const DatabaseFullError& error) {
    EXPECT_STREQ(error.what(), "Cannot append to time series database. Max entry count limit reached.");
  }
  EXPECT_EQ(series_->PeekNextKey(), 5u);
  EXPECT_EQ(Count(), 5u);
}

// Eight entries opened with a maximum of 5 lose the oldest three, which leaves the values 3 to 7
// and no room for another append.
TEST_F(SeriesTest, OpeningTrimsToTheMaximum) {
  AppendRange(0, 8);
  Reopen(5);
  EXPECT_EQ(Count(), 5u);
  EXPECT_EQ(Visit(true, std::nullopt).first, (std::vector<uint64_t>{3, 4, 5, 6, 7}));
  EXPECT_THROW(Append({8}), DatabaseFullError);
  // A maximum of zero means no entries at all, not an unlimited series.
  Reopen(0);
  EXPECT_EQ(Count(), 0u);
  EXPECT_THROW(Append({9}), DatabaseFullError);
}

TEST_F(SeriesTest, ClearKeepsTheNumberingUntilReopened) {
  AppendRange(0, 3);
  {
    Txn txn = Txn::Create(*env_);
    series_->Clear(txn);
    txn.Commit();
  }
  // Clearing removed keys 0 to 2 but the open series still counts on, so 100 gets key 3 and a full
  // forward visit ends at 4.
  Append({100});
  EXPECT_EQ(Visit(true, std::nullopt).second, 4u);
  {
    Txn txn = Txn::Create(*env_);
    series_->Clear(txn);
    txn.Commit();
  }
  // With nothing stored there is no last key to go on from, so numbering starts at 0 again.
  Reopen(100);
  EXPECT_EQ(series_->PeekNextKey(), 0u);
}

// One transaction carries each step, so each sees the removals before it: ten entries lose five
// even ones, a limit of 10 then removes none, a limit of 2 removes three, and the last call takes
// the remaining two.
TEST_F(SeriesTest, RemovesByPredicateAndLimit) {
  AppendRange(0, 10);
  Txn txn = Txn::Create(*env_);
  EXPECT_EQ(series_->RemoveIf(txn, [](Entry value) { return Number(value) % 2 == 0; }), 5u);
  EXPECT_EQ(TimeseriesDatabase::LimitSize(txn, *series_, 10), 0u);
  EXPECT_EQ(TimeseriesDatabase::LimitSize(txn, *series_, 2), 3u);
  EXPECT_EQ(series_->RemoveIf(txn, [](Entry) { return true; }), 2u);
  EXPECT_EQ(series_->GetCount(txn), 0u);
  txn.Commit();
}

TEST_F(SeriesTest, ResumableVisitsReturnWhereToGoOn) {
  EXPECT_EQ(Visit(true, std::nullopt).second, std::nullopt);
  EXPECT_EQ(Visit(false, std::nullopt).second, std::nullopt);
  AppendRange(100, 110);  // keys 0..9 hold 100..109
  // `next` is the key of the entry that stopped the visit. A visit that ran out gives one past the
  // last key going forward, or one before the first going backward, which wraps to UINT64_MAX when
  // the first key is 0.
  struct Case {
    bool forward;
    std::optional<uint64_t> start;
    std::optional<uint64_t> stopAt;
    std::vector<uint64_t> visited;
    std::optional<uint64_t> next;
  };
  const Case cases[] = {
      {true, std::nullopt, 102, {100, 101}, 2},
      {true, 2, 104, {102, 103}, 4},     // resumes at the entry that stopped it
      {true, 42, std::nullopt, {}, 10},  // above the last key
      {false, std::nullopt, 107, {109, 108}, 7},
      {false, 7, std::nullopt, {107, 106, 105, 104, 103, 102, 101, 100}, UINT64_MAX},
      {false, 42, std::nullopt, {}, UINT64_MAX},  // a key no longer stored
  };
  for (const Case& c : cases) {
    const auto [visited, next] = Visit(c.forward, c.start, c.stopAt);
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(next, c.next);
  }
  Txn txn = Txn::Create(*env_);
  // Removes keys 0 to 2. The first key is now 3, so the backward result is 2 instead of the
  // wrapped value.
  series_->Truncate(txn, 3);
  txn.Commit();
  EXPECT_EQ(Visit(false, 42).second, 2u);  // first key - 1
}

// The maximum is 2, yet four appends through the cursor succeed: this path does not enforce the
// limit.
TEST_F(SeriesTest, CursorAppendLeavesTheCountToTheCaller) {
  Reopen(2);
  Txn txn = Txn::Create(*env_);
  Cursor cursor = series_->GetCursor(txn);
  for (uint64_t value = 0; value < 4; ++value) EXPECT_EQ(series_->Append(cursor, Entry{&value, sizeof value}), 0);
  EXPECT_EQ(series_->GetCount(txn), 4u);
  txn.Commit();
}

TEST_F(SeriesTest, DeletesANamedSeries) {
  AppendRange(0, 3);
  Txn txn = Txn::Create(*env_);
  TimeseriesDatabase::DeleteDatabase(txn, "values");
  txn.Commit();
  // A read transaction cannot create a database, so opening the deleted name has to fail.
  RdOnlyTxn reader = RdOnlyTxn::Create(*env_);
  EXPECT_THROW(Db::Open(reader, "values", Db::Options{true}), KeyError);
}

TEST(TypedSeriesTest, LoadsRecordsAndSkipsOnesOfAnotherSize) {
  struct Record {
    int32_t a;
    float b;
  };
  using Series = TypedTimeseriesDatabase<Record, PodConverter<Record>>;
  ZqTestTempFolder folder;
  Env env = Env::Create(folder / "env", {1, 0, EnvBase::Options::AssertHandler::None});
  Txn txn = Txn::Create(env);
  Series series = Series::Open(txn, "records", {10});
  series.AppendValue(txn, Record{1, 1.5f});
  const char odd[3] = {};
  // The untyped append takes an entry of three bytes, which cannot be a Record of eight.
  series.Append(txn, Entry{odd, sizeof odd});
  series.AppendValue(txn, Record{2, 2.5f});
  txn.Commit();
  // Capturing starts before the load because the warning is logged while the entries are read.
  ZqLogCapture log;
  std::vector<int32_t> seen;
  RdOnlyTxn reader = RdOnlyTxn::Create(env);
  series.BackwardLoad(reader, [&](const Record& record) {
    seen.push_back(record.a);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(
      log.Count("- WARNING: Skipping unreadable time series entry: Stored value has 3 bytes where 8 are expected"), 1u);
  // Eight bytes are added to the value's 16, the size of a uint64_t key.
  EXPECT_EQ(TimeseriesDatabase::GetEntrySizeInBytes(16), 24u);
}

}  // namespace

}  // namespace lmdb_timeseries_database_test
