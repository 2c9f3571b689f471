/*
 * Checks the C++ wrappers around LMDB environments, transactions, databases and cursors, together
 * with the helpers that trim, check and convert stored data. Many tests share a fixture that opens
 * an environment with one integer-keyed database and fills it with keys counted up from 0, so
 * expected counts and first keys follow from the fill size. Inner blocks close an environment
 * before it is opened again, damaged or read by the LMDB command line tools. Child processes stand
 * in for other users of the same environment, because LMDB's locks and map sizes are shared
 * between processes. Errors are compared by class and often by their full text, so rewording a
 * message in the wrappers breaks these tests.
 */
#include "support/ZqScopedWallClock.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqStorageTestSupport.h"

#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbEnvCheck.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace lmdb_wrapper_test {

namespace fs = std::filesystem;
using namespace Lmdb;

namespace {

// Asked from the system because map sizes are rounded to its pages, which are not 4096 bytes on
// every machine.
const uint64_t kPage = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));

// The entry points at the caller's variable and copies nothing, so that variable must live as long
// as the entry is used.
Entry Key(const uint64_t& key) { return Entry{&key, sizeof key}; }

// Copies eight bytes out, since stored data may be unaligned. Tests also use it on values that
// were written as keys.
uint64_t KeyOf(Entry entry) {
  uint64_t key = 0;
  std::memcpy(&key, entry.data, sizeof key);
  return key;
}

// An environment with one integer-keyed named database "items".
struct Fixture {
  // The default of two named databases leaves room for one beside "items". A `maxSize` of 0 asks
  // for the default map size.
  explicit Fixture(const fs::path& path, uint64_t maxDbCount = 2, uint64_t maxSize = 0)
      : env(Env::Create(path, {maxDbCount, maxSize, EnvBase::Options::AssertHandler::None})),
        db(Db::Open(env, "items", Db::Options{true})) {}

  // Writes keys 0 to count - 1 in one transaction. Keys already present are overwritten, so
  // filling again with a smaller count does not change the number of entries.
  void Fill(uint64_t count) {
    Txn txn = Txn::Create(env);
    for (uint64_t key = 0; key < count; ++key) db.Set(txn, Key(key), Entry::FromString("v"));
    txn.Commit();
  }
  // Opens a new read transaction, so it sees committed entries and not those of a write still in
  // progress.
  uint64_t Count() {
    RdOnlyTxn txn = RdOnlyTxn::Create(env);
    return db.GetStat(txn);
  }

  // `env` must stay declared before `db`: the database is opened from it during construction and
  // is destroyed before it.
  Env env;
  Db db;
};

TEST(LmdbEnvTest, EstimatesMapSizesAboveLmdbsDefaultOnly) {
  ASSERT_EQ(kPage, 4096u) << "the figures below assume 4096-byte pages";
  struct Case {
    uint64_t payload;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {1000, 0},
      {524288, 0},              // 20 times is exactly 10 MiB
      {524289, 10489856},       // 10485780 rounded up to pages
      {10000 * 160, 32002048},  // the default event log
      {3 * 5000 * 24, 0},       // three metrics of 5000 entries
  };
  for (const Case& c : cases) EXPECT_EQ(EnvBase::EstimateMapSize(c.payload), c.expected) << c.payload;
}

TEST(LmdbEnvTest, KeepsEnvironmentsPrivate) {
  // With a umask of 0 nothing is masked off, so the modes found below come from the wrapper and
  // not from the settings of whoever runs the test.
  const storagetest::ScopedUmask umask(0);
  ZqTestTempFolder folder;
  { Fixture fixture(folder / "parent" / "env"); }
  EXPECT_EQ(storagetest::ModeOf(folder / "parent" / "env"), 0700u);
  EXPECT_EQ(storagetest::ModeOf(folder / "parent" / "env" / "data.mdb"), 0600u);
  EXPECT_EQ(storagetest::ModeOf(folder / "parent" / "env" / "lock.mdb"), 0600u);
  // An environment made open before is closed when it is opened again.
  fs::permissions(folder / "parent" / "env", fs::perms::all);
  fs::permissions(folder / "parent" / "env" / "data.mdb", fs::perms::all);
  fs::permissions(folder / "parent" / "env" / "lock.mdb", fs::perms::all);
  { Fixture fixture(folder / "parent" / "env"); }
  // Opening an existing environment has to tighten the folder and both files again, not just set
  // modes when it creates them.
  EXPECT_EQ(storagetest::ModeOf(folder / "parent" / "env"), 0700u);
  EXPECT_EQ(storagetest::ModeOf(folder / "parent" / "env" / "data.mdb"), 0600u);
  EXPECT_EQ(storagetest::ModeOf(folder / "parent" / "env" / "lock.mdb"), 0600u);
}

// LMDB makes a lock file through a memory map, which a full disk answers with SIGBUS: a new
// environment there is refused with an error, and one made before opens as ever.
TEST(LmdbEnvTest, ANewEnvironmentOnAFullDiskIsRefusedAndAnOldOneStillOpens) {
  const auto skipped = ZqRunOnSmallDisk(4 * 1024 * 1024, [](const fs::path& disk) {
    {
      // Made while the disk has room, so its lock file already exists when the disk is full.
      Fixture before(disk / "before");
      before.Fill(3);
    }
    ZqFillDisk(disk / "filler");
    try {
      Fixture refused(disk / "new");
      ADD_FAILURE() << "a new environment opened on the full disk";
    } catch (const LmdbError& error) {
      // Searching backwards from position 0 can match just at the start, so this tests a prefix.
      // The system's reason after the colon is left open.
      EXPECT_EQ(std::string(error.what())
                    .rfind("No room on the disk for the database environment " + (disk / "new").string() + ": ", 0),
                0u)
          << error.what();
    }
    EXPECT_FALSE(fs::exists(disk / "new")) << "nothing is left behind";
    Fixture again(disk / "before");
    EXPECT_EQ(again.Count(), 3u);
  });
  // The skip is raised in the test body from the reason the helper hands back, since GTEST_SKIP
  // returns from the function it stands in.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(LmdbEnvTest, CheckReadsEveryEntryOrSaysWhyNot) {
  ZqTestTempFolder folder;
  {
    Fixture fixture(folder / "env");
    fixture.Fill(3);
  }
  // No value means the environment could be read; otherwise the result holds the reason as text. A
  // missing folder is reported that way too, not as an exception.
  EXPECT_EQ(CheckEnvironmentReadable(folder / "env", true), std::nullopt);
  const std::optional<std::string> unnamed = CheckEnvironmentReadable(folder / "missing", false);
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->rfind((folder / "missing").string() + ": the unnamed database cannot be read: ", 0), 0u)
      << *unnamed;
}

TEST(LmdbEnvTest, RoundsTheMapSizeUpToWholePages) {
  ZqTestTempFolder folder;
  struct Case {
    uint64_t requested;
    uint64_t expected;
  };
  // A size on a page boundary stays as it is, and one byte more costs a whole further page.
  const Case cases[] = {{16 * 1048576, 16 * 1048576}, {16 * 1048576 + 1, 16 * 1048576 + kPage}};
  for (const Case& c : cases) {
    const fs::path path = folder / std::to_string(c.requested);
    {
      // No named databases are asked for; LMDB's unnamed one needs no slot.
      Env env = Env::Create(path, {0, c.requested, EnvBase::Options::AssertHandler::None});
      EXPECT_EQ(env.GetInfo(), c.expected);
    }
    ZQ_REQUIRE_TOOL("mdb_stat");
    EXPECT_NE(storagetest::Stat("-e", path.string()).find("Map size: " + std::to_string(c.expected)),
              std::string::npos);
  }
}

// LMDB's own default is 1 MiB; the stores are sized for 10 MiB when they ask for the default.
TEST(LmdbEnvTest, DefaultMapHoldsTenMebibytes) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "env";
  {
    Env env = Env::Create(path, {});
    EXPECT_EQ(env.GetInfo(), 10485760u);
  }
  {
    // The size is kept with the first commit that writes.
    Env env = Env::Create(path, {0, 32 * 1048576, EnvBase::Options::AssertHandler::None});
    Db db = Db::Open(env, {});
    Txn txn = Txn::Create(env);
    db.Set(txn, Entry::FromString("k"), Entry::FromString("v"));
    txn.Commit();
  }
  {
    // Asking for the default here must not replace the 32 MiB stored by the block before.
    Env env = Env::Create(path, {});
    EXPECT_EQ(env.GetInfo(), 32u * 1048576);  // a larger map stays
  }
  ZQ_REQUIRE_TOOL("mdb_stat");
  EXPECT_NE(storagetest::Stat("-e", path.string()).find("Map size: 33554432"), std::string::npos);
}

// Each of two processes on one environment sees the other hold it, and neither removes it while
// the other has it open. Asking closes nothing of the environment's own lock.
TEST(LmdbEnvTest, TellsWhetherAnotherProcessHasTheEnvironmentOpen) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "env";
  {
    Fixture fixture(path);
    // The hold of this very process does not count as open elsewhere.
    EXPECT_FALSE(fixture.env.OpenElsewhere());
    storagetest::RunInChild("the other process", [&] {
      // Asked before the child opens the environment itself, so the answer rests on the parent's
      // hold alone.
      EXPECT_TRUE(OpenInAnotherProcess(path));
      EXPECT_FALSE(RemoveUnlessOpen(path));
      const Env env = Env::Create(path, {2, 0, EnvBase::Options::AssertHandler::None});
      EXPECT_TRUE(env.OpenElsewhere());
    });
    EXPECT_TRUE(fs::exists(path / "data.mdb"));
    // The child has ended and its hold went with it, though the environment stayed open here
    // throughout.
    EXPECT_FALSE(fixture.env.OpenElsewhere());
    fixture.Fill(3);
    // With POSIX record locks, closing any descriptor of a file drops the process's locks on it.
    // The parent has asked twice by now, so a child that still sees it holding the environment
    // shows that asking kept the lock.
    storagetest::RunInChild("the other process", [&] { EXPECT_TRUE(OpenInAnotherProcess(path)); });
    EXPECT_EQ(fixture.Count(), 3u);
  }
  EXPECT_FALSE(OpenInAnotherProcess(path));
  // With the fixture closed nobody holds the environment, and the same call that refused in the
  // child now removes the folder.
  EXPECT_TRUE(RemoveUnlessOpen(path));
  EXPECT_FALSE(fs::exists(path));
  // A folder that does not exist counts as not open and is no error.
  EXPECT_FALSE(OpenInAnotherProcess(path));
}

// Another process grows the map and fills the environment past the map of this one, which maps
// the grown size when its next transaction begins and reads and writes on.
TEST(LmdbEnvTest, AMapAnotherProcessGrewIsTakenOver) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "env";
  Fixture fixture(path);
  ASSERT_EQ(fixture.env.GetInfo(), 10485760u);
  ASSERT_TRUE(storagetest::RunInChild("the other process", [&] {
    // The child asks for 64 MiB while the parent still maps 10 MiB. Its 5000 values take about 20
    // MB, so part of the data lies beyond the parent's map.
    Fixture other(path, 2, 64 * 1048576);
    const std::string value(4000, 'x');  // a page of its own each: 20 MB in all
    Txn txn = Txn::Create(other.env);
    for (uint64_t key = 0; key < 5000; ++key) other.db.Set(txn, Key(key), Entry::FromString(value));
    txn.Commit();
  }));
  // Counting begins a transaction, and that is when the new size is taken over. The size is
  // therefore checked after it.
  EXPECT_EQ(fixture.Count(), 5000u);
  EXPECT_EQ(fixture.env.GetInfo(), 64u * 1048576);
  // Overwrites key 0, which proves that writing works on the grown map and leaves the count at
  // 5000.
  fixture.Fill(1);
  EXPECT_EQ(fixture.Count(), 5000u);
}

// A map asked smaller than the one the environment holds keeps the larger: LMDB never shrinks it
// for the processes that grew it.
TEST(LmdbEnvTest, ASmallerMapAskedKeepsTheLargerHeld) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "env";
  { Fixture grown(path, 2, 32 * 1048576); }
  // The first fixture created "items", a commit that writes, so its 32 MiB is stored and wins over
  // the 16 MiB asked here.
  Fixture fixture(path, 2, 16 * 1048576);
  EXPECT_EQ(fixture.env.GetInfo(), 32u * 1048576);
}

TEST(LmdbEnvTest, ReadOnlyEnvironmentNeedsAnExistingFolder) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "missing" / "store";
  EXPECT_EQ(ZqErrorText<LmdbError>([&] { RdOnlyEnv::Create(path, {}); }),
            "Unable to open database environment: No such file or directory");
  // The failed read-only open must not leave a folder behind. Opening for writing, next, does
  // create it together with its missing parent.
  EXPECT_FALSE(fs::exists(path));
  { Env env = Env::Create(path, {}); }
  EXPECT_TRUE(fs::exists(path / "data.mdb"));
  EXPECT_TRUE(fs::exists(path / "lock.mdb"));
  RdOnlyEnv readOnly = RdOnlyEnv::Create(path, {});
  RdOnlyTxn txn = RdOnlyTxn::Create(readOnly);
  // The unnamed database exists in any environment, so a reader can open it although nothing was
  // stored.
  EXPECT_EQ(Db::Open(static_cast<TxnBase&>(txn), {}).GetStat(txn), 0u);
}

TEST(LmdbEnvTest, RefusesAnUnknownAssertHandler) {
  EXPECT_EQ(EnvBase::GetAssertFunc(EnvBase::Options::AssertHandler::None), nullptr);
  EXPECT_NE(EnvBase::GetAssertFunc(EnvBase::Options::AssertHandler::Delete), nullptr);
  // The cast makes a value that has no handler, which must be refused and not taken for None.
  EXPECT_EQ(ZqErrorText<LmdbError>([] { EnvBase::GetAssertFunc(static_cast<EnvBase::Options::AssertHandler>(3)); }),
            "Unknown assert handler");
}

TEST(LmdbEnvTest, DeleteHandlerRemovesTheDamagedEnvironment) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "damaged";
  Env env = Env::Create(path, {0, 0, EnvBase::Options::AssertHandler::Delete});
  ZqLogCapture log;
  // Calls the handler directly, as LMDB would on a failed assertion. It gets the raw handle and a
  // message, so it has to find the folder from the handle. The environment is still open here; on
  // POSIX systems, files can be removed while they are mapped.
  EnvBase::GetAssertFunc(EnvBase::Options::AssertHandler::Delete)(env.Handle(), "page 7 is wrong");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(log.Count("- ERROR: Got assertion error in LMDB: page 7 is wrong"), 1u);
  EXPECT_EQ(log.Count("- WARNING: Deleting assumed corrupt database in " + path.string()), 1u);
}

TEST(LmdbEnvTest, MoveAsideHandlerKeepsTheDamagedEnvironmentUnderABackupName) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "damaged";
  Env env = Env::Create(path, {0, 0, EnvBase::Options::AssertHandler::MoveAside});
  ZqLogCapture log;
  {
    // A fixed clock makes the backup name predictable. The name uses UTC and writes dots for the
    // colons of the time, so 12:00:05 becomes 12.00.05.
    ZqScopedWallClock clock(1714564805);
    EnvBase::GetAssertFunc(EnvBase::Options::AssertHandler::MoveAside)(env.Handle(), "bad page");
  }
  const fs::path backup = folder / "damaged.backup2024-05-01T12.00.05UTC";
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(backup / "data.mdb"));
  EXPECT_EQ(log.Count("Moving assumed corrupt database in " + path.string() + " to " + backup.string()), 1u);
}

// The damage the store tests plant: a root branch page whose second child is the root itself.
// Seeks to either end still work; a walk over the entries makes liblmdb abort, as mdb_dump shows.
TEST(LmdbEnvTest, ABranchPagePointingAtItselfMakesAWalkAbortOnTheLeafAssertion) {
  ZQ_REQUIRE_TOOL("mdb_dump");
  ZqTestTempFolder folder;
  const fs::path path = folder / "env";
  {
    Fixture store(path);
    // Enough entries to need a branch page: at 17 bytes of key and value each, 3000 of them come
    // to 51000 bytes, more than one leaf page holds.
    store.Fill(3000);
  }
  ASSERT_EQ(storagetest::PointABranchPageAtItself(path / "data.mdb", "items"), "");
  {
    Fixture store(path);
    RdOnlyTxn txn = RdOnlyTxn::Create(store.env);
    Cursor cursor = store.db.GetCursor(txn);
    // Seeking to an end follows the first or the last child of the root, so neither seek goes
    // through the damaged second child.
    cursor.SeekToFirst();
    ASSERT_TRUE(cursor.Valid());
    EXPECT_EQ(KeyOf(cursor.Key()), 0u);
    cursor.SeekToLast();
    ASSERT_TRUE(cursor.Valid());
    EXPECT_EQ(KeyOf(cursor.Key()), 2999u);
  }
  // The walk runs in another process because the abort would end the test program. Standard error
  // is sent to the captured output before standard output is discarded; the other order would lose
  // both.
  const zqtest::CommandResult dump =
      zqtest::Run("mdb_dump -s items " + zqtest::Quoted(path.string()) + " 2>&1 >/dev/null; echo \"exit $?\"");
  EXPECT_NE(dump.output.find("Assertion 'IS_LEAF(mp)' failed in mdb_cursor_next()"), std::string::npos) << dump.output;
  // A shell reports death by a signal as 128 plus its number, and SIGABRT is 6.
  EXPECT_NE(dump.output.find("exit 134"), std::string::npos) << "SIGABRT: " << dump.output;
  EXPECT_EQ(storagetest::PointABranchPageAtItself(path / "data.mdb", "missing"),
            "no database missing in " + (path / "data.mdb").string());
}

TEST(LmdbTxnTest, RefusesASecondCommitOrAbort) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  // The expected text follows the second call, not the way the transaction was first closed.
  struct Case {
    bool commitFirst;
    bool commitSecond;
    const char* expected;
  };
  const Case cases[] = {{true, true, "Called commit after transaction was closed"},
                        {true, false, "Called abort after transaction was closed"},
                        {false, true, "Called commit after transaction was closed"}};
  for (const Case& c : cases) {
    // Each case needs a new transaction, since a closed one cannot be used again.
    Txn txn = Txn::Create(store.env);
    c.commitFirst ? txn.Commit() : txn.Abort();
    EXPECT_TRUE(txn.IsClosed());
    EXPECT_EQ(ZqErrorText<LmdbError>([&] { c.commitSecond ? txn.Commit() : txn.Abort(); }), c.expected);
  }
}

TEST(LmdbTxnTest, MovingHandsOverTheTransaction) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  Txn first = Txn::Create(store.env);
  const uint64_t key = 1;
  store.db.Set(first, Key(key), Entry::FromString("one"));
  Txn second = std::move(first);
  // The source ends up closed with a null handle, so a single owner is left to commit, and the
  // write made before the move goes with it.
  EXPECT_TRUE(first.IsClosed());
  EXPECT_EQ(first.Handle(), nullptr);
  second.Commit();
  EXPECT_EQ(store.Count(), 1u);
}

TEST(LmdbTxnTest, ResetAndRenewTakeANewSnapshot) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  RdOnlyTxn reader = RdOnlyTxn::Create(store.env);
  EXPECT_EQ(store.db.GetStat(reader), 0u);
  reader.Reset();
  // LMDB allows a thread one transaction at a time, so the write runs in a thread of its own.
  // Joining it before the renewal guarantees that the new snapshot includes the three entries.
  std::thread([&] { store.Fill(3); }).join();
  reader.Renew();
  EXPECT_EQ(store.db.GetStat(reader), 3u);
}

TEST(LmdbDbTest, ReportsLmdbFailuresWithTheirClasses) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  Txn txn = Txn::Create(store.env);
  // Together with "items" this uses both named database slots, which is why opening "third" below
  // fails.
  const Db plain = Db::Open(txn, "plain", {});
  const uint64_t absent = 42;
  // One byte over the limit; the 512 in the message expected below means a maximum key size of
  // 511.
  const std::string longKey(store.env.GetMaxKeySize() + 1, 'k');
  EXPECT_EQ(ZqErrorText<KeyError>([&] { store.db.Get(txn, Key(absent)); }),
            "Unable to get database entry. Key not found: MDB_NOTFOUND: No matching key/data pair found");
  EXPECT_EQ(ZqErrorText<KeyError>([&] { store.db.Delete(txn, Key(absent)); }),
            "Unable to delete database entry. Key not found: MDB_NOTFOUND: No matching key/data pair found");
  // LMDB checks key sizes on reads only for the empty key.
  EXPECT_EQ(ZqErrorText<IllegalValueError>([&] { plain.Get(txn, Entry::FromString("")); }),
            "Illegal key size: 0: MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or wrong DUPFIXED size");
  // Reading with a key that is too long is merely a miss, while writing with it is an illegal
  // value.
  EXPECT_THROW(plain.Get(txn, Entry::FromString(longKey)), KeyError);
  Db writable = plain;
  EXPECT_EQ(
      ZqErrorText<IllegalValueError>([&] { writable.Set(txn, Entry::FromString(longKey), Entry::FromString("v")); }),
      "Illegal size of key (512) or value (1): MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or wrong "
      "DUPFIXED size");
  // The failures above left the transaction open, so the error here is about the slots and not
  // about a closed transaction.
  EXPECT_EQ(ZqErrorText<SizeError>([&] { Db::Open(txn, "third", {}); }),
            "Unable to open database. Database count exceeds max limit for environment: MDB_DBS_FULL: Environment "
            "maxdbs limit reached");
}

TEST(LmdbDbTest, FindAndDeleteIfPresentTellAbsenceWithoutThrowing) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  store.Fill(2);
  Txn txn = Txn::Create(store.env);
  const uint64_t present = 1;
  const uint64_t absent = 42;
  const std::optional<Entry> found = store.db.Find(txn, Key(present));
  ASSERT_TRUE(found.has_value());
  // The entry points into LMDB's own memory and holds until the next write in the transaction, so
  // it is read before anything is deleted.
  EXPECT_EQ(found->AsStringView(), "v");
  EXPECT_FALSE(store.db.Find(txn, Key(absent)).has_value());
  EXPECT_FALSE(store.db.DeleteIfPresent(txn, Key(absent)));
  EXPECT_TRUE(store.db.DeleteIfPresent(txn, Key(present)));
  EXPECT_FALSE(store.db.Find(txn, Key(present)).has_value());
  EXPECT_EQ(store.db.GetStat(txn), 1u);
  const Db plain = Db::Open(txn, "plain", {});
  // Absence alone is told without throwing. A key that LMDB rejects still raises an error.
  EXPECT_THROW(plain.Find(txn, Entry::FromString("")), IllegalValueError);
}

TEST(LmdbDbTest, NamedDatabaseMustExistForReaders) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  RdOnlyTxn txn = RdOnlyTxn::Create(store.env);
  EXPECT_EQ(ZqErrorText<KeyError>([&] { Db::Open(txn, "absent", {}); }),
            "Unable to open database. Key not found: MDB_NOTFOUND: No matching key/data pair found");
  // The reader can open "items" because the fixture created it; a missing name cannot be created
  // in a read transaction.
  EXPECT_NO_THROW(Db::Open(txn, "items", Db::Options{true}));
}

TEST(LmdbDbTest, FullMapAbortsTheTransaction) {
  ZqTestTempFolder folder;
  // A map of 16 pages, 65536 bytes with pages of 4096, has room for the empty database but not for
  // the thousand values of 1000 bytes written below.
  Fixture store(folder / "env", 2, 16 * kPage);
  Txn txn = Txn::Create(store.env);
  const std::string value(1000, 'x');
  try {
    for (uint64_t key = 0; key < 1000; ++key) store.db.Set(txn, Key(key), Entry::FromString(value));
    FAIL() << "the map did not fill";
  } catch (const SizeError& error) {
    EXPECT_STREQ(error.what(),
                 "Unable to add database entry. Database is full: MDB_MAP_FULL: Environment mapsize limit reached");
  }
  // The wrapper has closed the transaction by itself, so the caller must not commit or abort it
  // again. None of the values that did fit are kept.
  EXPECT_TRUE(txn.IsClosed());
  EXPECT_EQ(store.Count(), 0u);
}

TEST(LmdbDbTest, DropEmptiesAndDeleteRemovesTheDatabase) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  store.Fill(5);
  {
    Txn txn = Txn::Create(store.env);
    // Dropping removes the entries but keeps the database and its handle, as the count after it
    // shows.
    store.db.Drop(txn);
    txn.Commit();
  }
  EXPECT_EQ(store.Count(), 0u);
  {
    Txn txn = Txn::Create(store.env);
    // Deleting takes the handle by move, so `store.db` must not be used after this. The check
    // below opens the database by name instead.
    Db::Delete(txn, std::move(store.db));
    txn.Commit();
  }
  RdOnlyTxn txn = RdOnlyTxn::Create(store.env);
  EXPECT_THROW(Db::Open(txn, "items", {}), KeyError);
}

TEST(LmdbCursorTest, SeeksAndWalksInKeyOrder) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  {
    Txn txn = Txn::Create(store.env);
    for (uint64_t key : {10u, 20u, 30u}) store.db.Set(txn, Key(key), Key(key));
    txn.Commit();
  }
  RdOnlyTxn txn = RdOnlyTxn::Create(store.env);
  Cursor cursor = store.db.GetCursor(txn);
  // A new cursor stands on no entry until it is moved.
  EXPECT_FALSE(cursor.Valid());
  // Named variables are needed because Key() hands out a pointer to its argument.
  const uint64_t missing = 15, past = 31, twenty = 20;
  // SeekTo wants the exact key: 15 lies between 10 and 20 and gives no position. SeekToOrPast goes
  // on to 20, and from 31 it finds nothing.
  cursor.SeekTo(Key(missing));
  EXPECT_FALSE(cursor.Valid());
  cursor.SeekTo(Key(twenty));
  ASSERT_TRUE(cursor.Valid());
  EXPECT_EQ(KeyOf(cursor.Key()), 20u);
  cursor.SeekToOrPast(Key(missing));
  ASSERT_TRUE(cursor.Valid());
  EXPECT_EQ(KeyOf(cursor.Value()), 20u);
  cursor.SeekToOrPast(Key(past));
  EXPECT_FALSE(cursor.Valid());
  EXPECT_THROW(cursor.Key(), LmdbError);
  cursor.SeekToLast();
  EXPECT_EQ(KeyOf(cursor.Key()), 30u);
  cursor.Prev();
  EXPECT_EQ(KeyOf(cursor.Key()), 20u);
  cursor.SeekToFirst();
  EXPECT_EQ(KeyOf(cursor.Key()), 10u);
  // Stepping back from the first entry leaves the cursor without a position; it does not stay on
  // 10.
  cursor.Prev();
  EXPECT_FALSE(cursor.Valid());
  // The move hands over LMDB's cursor, so the new object can seek and the old one stays invalid.
  Cursor moved = std::move(cursor);
  moved.SeekToFirst();
  EXPECT_TRUE(moved.Valid());
  EXPECT_FALSE(cursor.Valid());
}

// Appending demands keys strictly above the last one. After 2, both the lower 1 and a second 2 are
// refused by a nonzero return code and not by an exception, so callers have to look at it.
TEST(LmdbCursorTest, AppendRefusesKeysNotAboveTheLastWithItsReturnCode) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  Txn txn = Txn::Create(store.env);
  Cursor cursor = store.db.GetCursor(txn);
  const uint64_t one = 1, two = 2;
  EXPECT_EQ(cursor.Append(Key(two), Entry::FromString("b")), 0);
  EXPECT_NE(cursor.Append(Key(one), Entry::FromString("a")), 0);
  EXPECT_NE(cursor.Append(Key(two), Entry::FromString("c")), 0);
  EXPECT_EQ(store.db.GetStat(txn), 1u);
}

TEST(LmdbTruncateTest, TruncateDeletesTheOldestEntries) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  struct Case {
    uint64_t stored;
    uint64_t count;
    uint64_t deleted;
  };
  // A count above what is stored deletes what there is: 25 asked of 10 entries removes 10.
  const Case cases[] = {{0, 5, 0}, {10, 3, 3}, {10, 25, 10}};
  for (const Case& c : cases) {
    store.Fill(c.stored);
    Txn txn = Txn::Create(store.env);
    EXPECT_EQ(TruncateDatabase(txn, store.db, c.count), c.deleted);
    // Keys start at 0, so after three deletions the first key left is 3, the same as the number
    // deleted. With nothing left there is no first key to read.
    if (c.stored > c.deleted) {
      Cursor cursor = store.db.GetCursor(txn);
      cursor.SeekToFirst();
      EXPECT_EQ(KeyOf(cursor.Key()), c.deleted);
    }
    // Empties the database so that the next case starts from its own fill alone.
    store.db.Drop(txn);
    txn.Commit();
  }
}

TEST(LmdbTruncateTest, LimitDatabaseSizeWorksInChunks) {
  ZqTestTempFolder folder;
  Fixture store(folder / "env");
  struct Case {
    uint64_t stored;
    TruncateOpts opts;
    uint64_t deleted;
    uint64_t left;
  };
  // Whole chunks are deleted until the limit is met. With a limit of 100 and chunks of 30, 250
  // entries lose five chunks and end at 100. One entry too many still costs a full chunk, so 101
  // becomes 71, while exactly 100 stays untouched.
  const Case cases[] = {{250, {100, 30}, 150, 100}, {101, {100, 30}, 30, 71}, {100, {100, 30}, 0, 100}};
  for (const Case& c : cases) {
    store.Fill(c.stored);
    // The call gets the environment and no transaction, so no write transaction may be open here;
    // Fill has committed its own.
    EXPECT_EQ(LimitDatabaseSize(store.env, store.db, c.opts), c.deleted);
    EXPECT_EQ(store.Count(), c.left);
    Txn txn = Txn::Create(store.env);
    store.db.Drop(txn);
    txn.Commit();
  }
  // A chunk of zero would never make progress, and one larger than the limit could delete more
  // than the limit allows to be stored. Both are refused.
  EXPECT_EQ(ZqErrorText<LmdbError>([&] { LimitDatabaseSize(store.env, store.db, {100, 0}); }), "Chunk size is zero");
  EXPECT_EQ(ZqErrorText<LmdbError>([&] {
              LimitDatabaseSize(store.env, store.db, {10, 11});
            }),
            "Chunk size cannot exceed size limit");
}

TEST(LmdbConverterTest, KeyValueListsAreStoredInTheirBinaryForm) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "env";
  const ZqKeyValueList list{{"a", 1}, {"b", "text"}};
  const ZqHeapDataBlock block = ZqKvlConverter::Serialize(list);
  {
    Env env = Env::Create(path, {});
    Db db = Db::Open(env, {});
    Txn txn = Txn::Create(env);
    db.Set(txn, Entry::FromString("list"), ZqKvlConverter::Convert(block));
    EXPECT_EQ(ZqKvlConverter::Convert(db.Get(txn, Entry::FromString("list"))), list);
    txn.Commit();
  }
  ZQ_REQUIRE_TOOL("mdb_dump");
  // Compares raw bytes with the serialized block, so the stored form is exactly that block, with
  // nothing added around it.
  EXPECT_EQ(storagetest::Dump(path.string(), ""),
            (std::vector<storagetest::DumpedEntry>{{storagetest::HexOfText("list"), storagetest::HexOfBlock(block)}}));
}

TEST(LmdbConverterTest, PodConverterRefusesEntriesOfAnotherSize) {
  const double value = 2.5;
  // The inner call turns the number into an entry and the outer one turns it back; the argument
  // type picks the direction.
  EXPECT_EQ(PodConverter<double>::Convert(PodConverter<double>::Convert(value)), 2.5);
  const char shorter[4] = {};
  EXPECT_EQ(ZqErrorText<IllegalValueError>([&] {
              PodConverter<double>::Convert(Entry{shorter, sizeof shorter});
            }),
            "Stored value has 4 bytes where 8 are expected");
}

TEST(LmdbConverterTest, NamedDatabasesAreVisibleToMdbStat) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "env";
  {
    Fixture store(path);
    store.Fill(7);
  }
  ZQ_REQUIRE_TOOL("mdb_stat");
  const std::string text = storagetest::Stat("-s items", path.string());
  EXPECT_NE(text.find("Entries: 7"), std::string::npos) << text;
  const std::vector<storagetest::DumpedEntry> entries = storagetest::Dump(path.string(), "items");
  // Must stop the test on a mismatch, since the lines below index the seventh entry.
  ASSERT_EQ(entries.size(), 7u);
  // Integer keys are stored in the machine's byte order, so on a little-endian machine the key 6
  // begins with its lowest byte.
  EXPECT_EQ(entries[6].key, "0600000000000000");
  EXPECT_EQ(entries[6].value, storagetest::HexOfText("v"));
}

}  // namespace

}  // namespace lmdb_wrapper_test
