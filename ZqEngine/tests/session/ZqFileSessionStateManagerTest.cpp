// The file-session cache: states stored per recording path in ".sessionCache_v2" of the first
// recording partition, dropped when the archive stops listing their recording, and a cache that
// cannot be opened moved aside (or left alone while another process has it open).
#include <core/session/ZqFileSessionStateManager.h>
#include <core/session/ZqFileSessionStateStore.h>

#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/recording/archive/ZqLocalSourceArchive.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/store/lmdb/LmdbError.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zq_file_session_state_manager_test {

namespace {

// The nested list has the shape a stored state has: a part name, then that part's values. Two
// states of one path differ in their temperature, which is how a test tells the later one from the
// earlier.
ZqFileSessionState StateOf(const std::string& path, double temperature) {
  return ZqFileSessionState(
      path, ZqKeyValueList{{"environment", ZqKeyValueList{{"OutsideTemperatureDuringRecording", temperature}}}});
}

// The partition the test names, or none. duringNextRead runs once, inside the next reading,
// after the partition has been read.
class Locations : public StorageLocationManagerInterface {
 public:
  std::vector<StoragePartition> ListRecordingPartitions(ZqStorageManager::Query) const override { return {}; }
  // Reads the path and takes the hook under the lock, then runs the hook after the block has
  // released it, because the hook calls Set, which takes the same non-recursive mutex. The
  // partition returned is the one from before the hook ran, so the caller holds an answer that is
  // already out of date.
  std::optional<StoragePartition> GetHighestPriorityValidPartition(UseCase useCase) const override {
    EXPECT_EQ(useCase, 0);
    std::optional<StoragePartition> partition;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // An empty path stands for "no partition"; the optional then stays empty.
      if (!path.empty()) {
        partition.emplace();
        partition->path = path;
      }
      // Taken out as it is read, so a second reading caused by the hook's own change signal finds
      // null and does not run it again.
      hook = std::exchange(duringNextRead, nullptr);
    }
    if (hook) hook();
    return partition;
  }
  // Changes the answer without telling anybody; a test fires changed() itself when the manager is
  // to hear of it.
  void Set(const std::filesystem::path& now) {
    std::lock_guard<std::mutex> lock(mutex);
    path = now.string();
  }
  ZqScopedConnection ConnectToPartitionsChanged(const ZqSlot<void()>& slot) override {
    return ZqScopedConnection::Create(changed.connect(slot));
  }
  // Readings may come from the test's thread and from the thread that fires changed(), so path and
  // hook are guarded.
  mutable std::mutex mutex;
  std::string path;
  mutable std::function<void()> duringNextRead;
  ZqSignal<void()> changed;
};

// An archive that lists the paths the test gives it, or fails to list.
class ListedArchive : public ZqLocalSourceArchive {
 public:
  ZqSourceAttributes GetSourceAttributes(const ZqSourceFile&) const override { throw std::runtime_error("not listed"); }
  // Throws instead of returning an empty list when failing is set: an empty list would mean that
  // no recording exists, which is a different case for the cache.
  std::vector<ZqSourceFile> ListSourceFiles() const override {
    if (failing) throw std::runtime_error("the index cannot be read");
    std::vector<ZqSourceFile> files;
    for (const std::string& path : paths) {
      ZqSourceFile file;
      file.filePath = path;
      files.push_back(file);
    }
    return files;
  }
  std::vector<ZqSourceFile> ListSourceFiles(ZqTimestamp, ZqTimestamp) const override { return ListSourceFiles(); }
  std::vector<ZqSourceRange> ListSourceRanges(ZqTimestamp, ZqTimestamp) const override { return {}; }
  ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot) override { return updated.connect(slot); }
  ZqConnection ConnectToSourceFileWillBeDeletedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) override {
    return deleted.connect(slot);
  }
  // Shares one signal with deletion, so firing deleted reaches the slots of both connections.
  ZqConnection ConnectToSourceFileWillBeTruncatedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) override {
    return deleted.connect(slot);
  }
  std::vector<std::string> paths;
  bool failing = false;
  ZqSignal<void()> updated;
  ZqSignal<void(const ZqSourceFile&)> deleted;
};

class ZqFileSessionStateManagerTest : public ::testing::Test {
 protected:
  // Managers made in one test share the fixture's archive and locations, so a second call after
  // the first manager is gone acts as a restart over the same files.
  std::unique_ptr<ZqFileSessionStateManager> Manager() {
    return std::make_unique<ZqFileSessionStateManager>(archive, locations);
  }
  // Creates the folder as well as naming it, so that a cache can be made in it at once. The same
  // name gives the same path again.
  std::filesystem::path Partition(const std::string& name) {
    const auto path = folder / name;
    std::filesystem::create_directories(path);
    return path;
  }

  ZqTestTempFolder folder;
  std::shared_ptr<ListedArchive> archive = std::make_shared<ListedArchive>();
  std::shared_ptr<Locations> locations = std::make_shared<Locations>();
};

TEST_F(ZqFileSessionStateManagerTest, KeepsTheLastStateOfEachPathInTheFirstPartition) {
  const auto internal = Partition("internal");
  locations->Set(internal);
  auto manager = Manager();
  EXPECT_EQ(manager->GetStorePath(), internal / ".sessionCache_v2");
  manager->Save(StateOf("/rec/b.zqr", 20.0));
  manager->Save(StateOf("/rec/a.zqr", 18.0));
  // The second save for this path: 25.0 has to replace the 20.0 above, and a.zqr saved in between
  // has to stay untouched.
  manager->Save(StateOf("/rec/b.zqr", 25.0));
  const auto loaded = manager->Load("/rec/b.zqr");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->FilePath(), "/rec/b.zqr");
  EXPECT_EQ(loaded->AsList(), StateOf("/rec/b.zqr", 25.0).AsList());
  EXPECT_FALSE(manager->Load("/rec/never.zqr"));
  // Kept across restarts.
  manager.reset();
  // The first manager is destroyed by now, so the 18.0 can come from the files alone, and the LMDB
  // environment is not open twice in one process.
  EXPECT_EQ(Manager()->Load("/rec/a.zqr")->AsList(), StateOf("/rec/a.zqr", 18.0).AsList());
}

TEST_F(ZqFileSessionStateManagerTest, TheCacheIsReadableByMdbDump) {
  ZQ_REQUIRE_TOOL("mdb_dump");
  const auto internal = Partition("internal");
  {
    // The store has a block of its own so that it is closed before mdb_dump opens the same folder.
    ZqFileSessionStateStore store(internal / ".sessionCache_v2");
    store.Set(StateOf("/rec/take.zqr", 20.0));
  }
  // With -p printable bytes are written as they are, which lets the searches below find plain
  // text; -s picks the named database inside the environment.
  const zqtest::CommandResult dump =
      zqtest::Run("mdb_dump -p -s FileSessionCache " + zqtest::Quoted((internal / ".sessionCache_v2").string()));
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  EXPECT_NE(dump.output.find("/rec/take.zqr"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("OutsideTemperatureDuringRecording"), std::string::npos) << dump.output;
}

TEST_F(ZqFileSessionStateManagerTest, TheStoreListsInKeyOrderAndRefusesRemovingWhatIsMissing) {
  ZqFileSessionStateStore store(Partition("p") / ".sessionCache_v2");
  // Written as c, a, b on purpose: the sorted listing below then comes from the store's key order
  // and not from the order of writing.
  for (const char* path : {"/c", "/a", "/b"}) store.Set(StateOf(path, 1.0));
  EXPECT_EQ(store.ListFilePaths(), (std::vector<std::string>{"/a", "/b", "/c"}));
  store.Remove("/b");
  EXPECT_EQ(store.ListFilePaths(), (std::vector<std::string>{"/a", "/c"}));
  // The key went with the first removal. A second one throws instead of passing silently, so
  // callers must remove listed paths.
  EXPECT_THROW(store.Remove("/b"), Lmdb::KeyError);
}

// The manager follows the storage locations' change signal.
TEST_F(ZqFileSessionStateManagerTest, WithoutAPartitionNothingIsKeptUntilOneComes) {
  auto manager = Manager();
  EXPECT_FALSE(manager->HasStore());
  EXPECT_TRUE(manager->GetStorePath().empty());
  // Saving without a store is accepted without an error, and the state is lost: the Load after it
  // finds nothing.
  manager->Save(StateOf("/rec/a.zqr", 20.0));
  EXPECT_FALSE(manager->Load("/rec/a.zqr"));
  const auto usb = Partition("usb");
  locations->Set(usb);
  // Set alone tells the manager nothing; this signal makes it read the partition again and open
  // the cache there.
  locations->changed();
  EXPECT_EQ(manager->GetStorePath(), usb / ".sessionCache_v2");
  manager->Save(StateOf("/rec/a.zqr", 20.0));
  EXPECT_TRUE(manager->Load("/rec/a.zqr"));
  // The same partition again keeps the cache; another one starts afresh, the old one stays.
  locations->changed();
  EXPECT_TRUE(manager->Load("/rec/a.zqr"));
  locations->Set(Partition("internal"));
  locations->changed();
  EXPECT_FALSE(manager->Load("/rec/a.zqr"));
  EXPECT_TRUE(std::filesystem::exists(usb / ".sessionCache_v2"));
  // The empty path makes the partition reading return nothing, so the manager has to let go of the
  // cache it holds.
  locations->Set("");
  locations->changed();
  EXPECT_FALSE(manager->HasStore());
  EXPECT_TRUE(manager->GetStorePath().empty());
  // A manager gone hears no more changes.
  manager.reset();
  // The fixture's signal outlives the manager. If its connection were still in place, firing it
  // would call into a destroyed object.
  locations->Set(usb);
  locations->changed();
}

// A card put in or taken out while the manager reads the partitions for the first time: the
// platform's report (on its own thread) comes before the manager has opened the cache it read.
TEST_F(ZqFileSessionStateManagerTest, AChangeReportedWhileTheFirstPartitionIsReadIsFollowed) {
  const auto internal = Partition("internal");
  const auto card = Partition("card");
  // Each row names the partition the first reading returns and the one in place right after it; an
  // empty after means that none is left.
  const struct {
    const char* name;
    std::filesystem::path before;
    std::filesystem::path after;
  } cases[] = {
      {"a card put in", internal, card},
      {"the card taken out", card, internal},
      {"the only partition gone", internal, {}},
  };
  for (const auto& row : cases) {
    locations->Set(row.before);
    // Runs within the manager's construction. The thread is joined before the reading returns, so
    // the change has been reported in full by then. Handling it must not wait for something the
    // constructing thread holds during the reading, or the join would not end.
    locations->duringNextRead = [&] {
      locations->Set(row.after);
      std::thread platform([&] { locations->changed(); });
      platform.join();
    };
    const auto manager = Manager();
    // An emptied hook proves that the change did fall into a reading.
    EXPECT_FALSE(locations->duringNextRead) << row.name;
    // The reading itself still returned row.before, so in the first row the manager is handed
    // internal and must end in card. The empty path is compared as it is, since appending the
    // cache name would turn it into a relative path.
    EXPECT_EQ(manager->GetStorePath(), row.after.empty() ? row.after : row.after / ".sessionCache_v2") << row.name;
    EXPECT_EQ(manager->HasStore(), !row.after.empty()) << row.name;
  }
}

TEST_F(ZqFileSessionStateManagerTest, TheObsoleteCacheOfTheChosenPartitionIsDeleted) {
  const auto chosen = Partition("chosen");
  const auto other = Partition("other");
  // Both partitions get the old folder with a file in it, so the test sees a non-empty folder
  // removed in one and spared in the other.
  for (const auto& partition : {chosen, other}) {
    std::filesystem::create_directories(partition / ".sessionCache_v1");
    std::ofstream(partition / ".sessionCache_v1" / "data.mdb") << "old";
  }
  locations->Set(chosen);
  auto manager = Manager();
  EXPECT_FALSE(std::filesystem::exists(chosen / ".sessionCache_v1"));
  EXPECT_TRUE(std::filesystem::exists(other / ".sessionCache_v1" / "data.mdb"));
}

TEST_F(ZqFileSessionStateManagerTest, StatesOfRecordingsTheArchiveNoLongerListsAreDropped) {
  locations->Set(Partition("internal"));
  auto manager = Manager();
  // The third path lies in another folder. It is dropped like the second, because what counts is
  // whether the archive lists the path.
  for (const char* path : {"/rec/kept.zqr", "/rec/deleted.zqr", "/elsewhere/moved.zqr"}) {
    manager->Save(StateOf(path, 20.0));
  }
  // new.zqr has no stored state; a listed recording without one must not disturb the clean-up.
  archive->paths = {"/rec/kept.zqr", "/rec/new.zqr"};
  // A listing that fails removes nothing.
  archive->failing = true;
  // The listing throws while the manager handles this signal. The error must not come out here,
  // and deleted.zqr must survive although paths already lacks it.
  archive->updated();
  EXPECT_TRUE(manager->Load("/rec/deleted.zqr"));
  archive->failing = false;
  archive->updated();
  EXPECT_TRUE(manager->Load("/rec/kept.zqr"));
  EXPECT_FALSE(manager->Load("/rec/deleted.zqr"));
  EXPECT_FALSE(manager->Load("/elsewhere/moved.zqr"));
}

TEST_F(ZqFileSessionStateManagerTest, ACacheThatCannotBeOpenedIsLoggedAndMovedAside) {
  const auto internal = Partition("internal");
  const auto cache = internal / ".sessionCache_v2";
  std::filesystem::create_directories(cache);
  // Two pages' worth of 'x' is no LMDB header, so opening the environment fails on its content and
  // not on a missing file.
  std::ofstream(cache / "data.mdb") << std::string(8192, 'x');
  locations->Set(internal);
  ZqLogCapture log;
  // Construction has to succeed in spite of the broken cache; the manager then works without a
  // store.
  auto manager = Manager();
  EXPECT_FALSE(manager->HasStore());
  EXPECT_FALSE(manager->Load("/rec/a.zqr"));
  EXPECT_EQ(log.Count("The file session cache " + cache.string() + " cannot be opened"), 1u);
  // Kept for a look, under a name of its own beside it.
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(internal)) {
    // rfind with position 0 tests for a prefix. What follows the dash is left open.
    if (entry.path().filename().string().rfind(".sessionCache_v2.unusable-", 0) == 0) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(aside.front() / "data.mdb"));
  EXPECT_FALSE(std::filesystem::exists(cache));
  // The next move to this partition makes a fresh cache there.
  locations->Set(Partition("other"));
  // Called directly here, where other tests fire changed(). The manager goes to another partition
  // first, so that coming back is a real move.
  manager->OnArchiveMoved();
  locations->Set(internal);
  manager->OnArchiveMoved();
  EXPECT_TRUE(manager->HasStore());
}

TEST_F(ZqFileSessionStateManagerTest, ACacheAnotherProcessHasOpenStaysAsItIs) {
  const auto internal = Partition("internal");
  const auto cache = internal / ".sessionCache_v2";
  std::filesystem::create_directories(cache);
  std::ofstream(cache / "data.mdb") << std::string(8192, 'x');
  // The lock file must exist beforehand, because the child opens it without O_CREAT.
  std::ofstream(cache / "lock.mdb") << std::string(8192, '\0');
  // The other process holds the lock that every process with the environment open holds.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // A real second process is needed: fcntl locks belong to a process, so one taken in this process
  // would not conflict with the manager's own, and a child does not inherit its parent's locks.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child stays within this block and leaves through _exit, so it runs no further test code
  // and no destructors of the parent's objects.
  if (child == 0) {
    const int fd = ::open((cache / "lock.mdb").c_str(), O_RDWR);
    struct flock shared {};
    // The braces zero the struct, so l_start is 0 and the lock covers the first byte of the file.
    // A read lock can be held by several processes at once.
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    shared.l_len = 1;
    // F_SETLK does not wait: if the lock is refused, the child reports '0' and the parent's
    // assertion fails instead of hanging.
    const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &shared) == 0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    char done;
    (void)!::read(release[0], &done, 1);
    ::_exit(0);
  }
  char ok = '0';
  // Blocks until the child has tried for the lock. Without this the manager might open the cache
  // first.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  locations->Set(internal);
  ZqLogCapture log;
  // Built while the child still waits in its read and so holds the lock; the child is released
  // only after this.
  auto manager = Manager();
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  // The data are as broken as in the test before. Here the held lock decides that the folder keeps
  // its place.
  EXPECT_FALSE(manager->HasStore());
  EXPECT_EQ(log.Count("another process has it open: left as it is"), 1u);
  EXPECT_TRUE(std::filesystem::exists(cache / "data.mdb"));
}

}  // namespace

}  // namespace zq_file_session_state_manager_test
