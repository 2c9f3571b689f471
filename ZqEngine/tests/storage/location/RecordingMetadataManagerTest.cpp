// Metadata side files in the recording partitions: where they are written and found, the names
// refused, the text jq reads, and a Store that fails or is killed keeps the old file whole.
#include <core/storage/location/RecordingMetadataManager.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/error/ZqErrorKind.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "LocationTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// The tests compare the whole text, so a change of this wording in the manager has to be made here
// as well.
const char* kFull =
    "The disk is full, and recording cannot be performed. Please move or erase files to make space for more "
    "recordings.";

// Two folders stand for two partitions, both listed and both valid, the first with priority. The
// order of the members matters: the manager is built from mLocations, and the connection's
// callback uses mUpdates, so each is declared after what it needs and goes before it when the
// fixture is destroyed.
class RecordingMetadataManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(First());
    std::filesystem::create_directories(Second());
    mLocations->SetPartitions({First(), Second()});
    mLocations->SetValid({First(), Second()});
  }
  std::string First() const { return (mFolder / "first").string(); }
  std::string Second() const { return (mFolder / "second").string(); }
  // Parses the file back into a list, so that the tests compare values and do not depend on the
  // spacing of the text.
  ZqKeyValueList Read(const std::string& path) const {
    return ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None).FromJson(ZqTestTempFolder::ReadFile(path));
  }
  // Sorted, because a directory iterator gives no fixed order and the tests compare with a literal
  // list. A temporary file left behind would show up here as an additional name.
  std::vector<std::string> Entries(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ZqTestTempFolder mFolder;
  std::shared_ptr<FakeStorageLocations> mLocations = std::make_shared<FakeStorageLocations>();
  RecordingMetadataManager mManager{mLocations};
  int mUpdates = 0;
  // Counts the reports of changes. A Store or Delete that succeeds adds one, and one that throws
  // must add none.
  ZqScopedConnection mConnection = mManager.ConnectToUpdates([this] { ++mUpdates; });
};

TEST_F(RecordingMetadataManagerTest, RefusesAnEmptyLocationManager) {
  EXPECT_EQ(ZqThrownText([] { RecordingMetadataManager manager(nullptr); }),
            "runtime_error: RecordingMetadataManager got empty location manager");
}

TEST_F(RecordingMetadataManagerTest, StoresIntoThePriorityPartitionAndFindsTheFirstListedCopy) {
  mManager.Store("log.json", ZqKeyValueList{{"v", 1.0}});
  EXPECT_EQ(mUpdates, 1);
  EXPECT_EQ(Read(First() + "/log.json"), (ZqKeyValueList{{"v", 1.0}}));
  EXPECT_EQ(mManager.GetFilePath("log.json"), First() + "/log.json");
  // The priority moves: the next file goes to the second partition, the first copy is found first.
  mLocations->SetValid({Second()});
  mManager.Store("log.json", ZqKeyValueList{{"v", 2.0}});
  mManager.Store("other.json", ZqKeyValueList{{"v", 3.0}});
  EXPECT_EQ(mUpdates, 3);
  // Both folders hold a log.json now, v 1.0 in the first and v 2.0 in the second. The lookup goes
  // by the listed partitions and not by the valid ones, so it still answers with the older copy
  // although the latest Store wrote the other.
  EXPECT_EQ(mManager.GetFilePath("log.json"), First() + "/log.json");
  EXPECT_EQ(mManager.GetFilePath("other.json"), Second() + "/other.json");
  EXPECT_EQ(Read(Second() + "/log.json"), (ZqKeyValueList{{"v", 2.0}}));
  // Names are compared exactly.
  EXPECT_EQ(ZqThrownText([&] { mManager.GetFilePath("LOG.json"); }), "runtime_error: Could not locate file: LOG.json");
  // Storing again replaces the content; nothing else is left in the folder.
  mManager.Store("other.json", ZqKeyValueList{{"v", 4.0}});
  EXPECT_EQ(Read(Second() + "/other.json"), (ZqKeyValueList{{"v", 4.0}}));
  // Three stores went to this folder under two names, so exactly two entries may remain.
  EXPECT_EQ(Entries(Second()), (std::vector<std::string>{"log.json", "other.json"}));
  EXPECT_EQ(mUpdates, 4);
}

TEST_F(RecordingMetadataManagerTest, DeletesTheFileItFinds) {
  mManager.Store("gone.json", ZqKeyValueList{{"v", 1.0}});
  mManager.Delete("gone.json");
  // One report for the store and one for the delete; the failing delete below leaves the count at
  // 2.
  EXPECT_EQ(mUpdates, 2);
  EXPECT_FALSE(std::filesystem::exists(First() + "/gone.json"));
  EXPECT_EQ(ZqThrownText([&] { mManager.Delete("gone.json"); }), "runtime_error: Could not locate file: gone.json");
  EXPECT_EQ(mUpdates, 2);
}

TEST_F(RecordingMetadataManagerTest, RefusesBeforeTouchingAnyFile) {
  // An empty `error` means that some exception must come but its text is not fixed, as for the
  // text that the JSON writer refuses.
  struct Case {
    const char* name;
    std::string fileName;
    ZqKeyValueList list;
    bool full;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a folder separator", "sub/log.json", ZqKeyValueList{{"v", 1.0}}, false,
       "runtime_error: RecordingMetadataManager: the file name 'sub/log.json' must not hold \"/\" or \"..\""},
      {"a way out", "../log.json", ZqKeyValueList{{"v", 1.0}}, false,
       "runtime_error: RecordingMetadataManager: the file name '../log.json' must not hold \"/\" or \"..\""},
      {"no valid partition", "log.json", ZqKeyValueList{{"v", 1.0}}, true, std::string("runtime_error: ") + kFull},
      {"text that is no UTF-8", "log.json", ZqKeyValueList{{"v", std::string("\xff\xfe")}}, false, ""},
  };
  // The subfolder has to exist: without it a write to "sub/log.json" could fail just because the
  // folder is missing, and the check of the name would not be what is tested.
  std::filesystem::create_directories(First() + "/sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list makes the fake answer with no partition at all, which is how the manager
    // learns that the disk is full. The listed partitions stay as SetUp left them.
    mLocations->SetValid(c.full ? std::vector<std::string>{} : std::vector<std::string>{First()});
    const std::string thrown = ZqThrownText([&] { mManager.Store(c.fileName, c.list); });
    if (c.error.empty()) {
      EXPECT_NE(thrown, kZqNothingThrown);
    } else {
      EXPECT_EQ(thrown, c.error);
    }
    EXPECT_EQ(Entries(First()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(std::filesystem::is_empty(First() + "/sub"));
    // From the first folder "../log.json" would end up here, one level above both partitions.
    EXPECT_FALSE(std::filesystem::exists(mFolder / "log.json"));
    // The counter is not reset between the cases, so it must still be 0 after the last one.
    EXPECT_EQ(mUpdates, 0);
  }
  // Callers can tell a refused name from other failures by the kind of the error, without reading
  // its text.
  EXPECT_EQ(ZqErrorKindOf([&] { mManager.Store("a/b", {}); }), ZqErrorKind::InvalidInput);
}

TEST_F(RecordingMetadataManagerTest, FilesAreIndentedJsonThatJqReads) {
  ZQ_REQUIRE_TOOL("jq");
  ZqValueList entries;
  entries.Add(ZqKeyValueList{{"label", "car"}, {"confidence", 0.75}});
  // The label holds letters of two bytes each in UTF-8 and a pair of quotes, so both the encoding
  // and the escaping have to survive. The j and the space after the hex escapes end them, as
  // neither is a hex digit.
  entries.Add(ZqKeyValueList{{"label", "d\xc3\xa9j\xc3\xa0 \"vu\""}, {"confidence", 1.0}});
  mManager.Store("entries.json", ZqKeyValueList{{"entries", entries}, {"count", 2.0}, {"open", true}});
  const std::string path = mManager.GetFilePath("entries.json");
  // With -e jq exits with 0 only if its last result is neither false nor null, so the exit code
  // carries the answer of the whole condition. The filter stands in single quotes for the shell,
  // and the quotes of the label are escaped once more for jq's own string.
  const auto checked = zqtest::Run(
      "jq -e '.count == 2 and .open and (.entries | length) == 2 and .entries[1].label == \"d\xc3\xa9j\xc3\xa0 "
      "\\\"vu\\\"\" and .entries[0].confidence == 0.75' " +
      zqtest::Quoted(path));
  EXPECT_EQ(checked.exitCode, 0) << checked.output << ZqTestTempFolder::ReadFile(path);
  EXPECT_NE(ZqTestTempFolder::ReadFile(path).find("\n  "), std::string::npos) << "indented";
}

TEST_F(RecordingMetadataManagerTest, AStoreThatFailsOnAFullDiskKeepsTheOldFileWhole) {
  // The body runs on a file system of 256 KiB. When that cannot be set up, the returned text says
  // why and the test is skipped with it.
  const auto skipped = ZqRunOnSmallDisk(256 * 1024, [](const std::filesystem::path& disk) {
    auto locations = std::make_shared<FakeStorageLocations>();
    locations->SetPartitions({disk.string()});
    locations->SetValid({disk.string()});
    RecordingMetadataManager manager(locations);
    manager.Store("meta.json", ZqKeyValueList{{"old", 1.0}});
    const std::string before = ZqTestTempFolder::ReadFile(disk / "meta.json");
    // The old file must be written and read before this, as no room is left for it afterwards.
    ZqFillDisk(disk / "filler");
    ZqValueList big;
    // The texts alone come to 348,890 bytes (260,000 for the words and 88,890 for the digits),
    // more than the 262,144 of the whole disk, so this store could not succeed even without the
    // filler.
    for (int i = 0; i < 20000; ++i) big.Add(ZqValue("entry number " + std::to_string(i)));
    EXPECT_NE(ZqThrownText([&] { manager.Store("meta.json", ZqKeyValueList{{"new", big}}); }), kZqNothingThrown);
    EXPECT_EQ(ZqTestTempFolder::ReadFile(disk / "meta.json"), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(disk)) ++entries;
    // The two are meta.json and the filler.
    EXPECT_EQ(entries, 2u) << "the temporary file is gone";
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The child of the next test: stores two large lists in turn until it is killed.
TEST(RecordingMetadataManagerKillChild, StoresUntilKilled) {
  // Both variables are set only by the parent test, so an ordinary run of the whole suite skips
  // this test instead of looping forever.
  const char* folder = std::getenv("ZQ_METADATA_KILL_FOLDER");
  const char* fd = std::getenv("ZQ_METADATA_KILL_FD");
  if (folder == nullptr || fd == nullptr)
    GTEST_SKIP() << "runs as the child of RecordingMetadataManagerTest.AStoreKilledMidWriteLeavesTheOldOrTheNewFile";
  auto locations = std::make_shared<FakeStorageLocations>();
  locations->SetPartitions({folder});
  locations->SetValid({folder});
  RecordingMetadataManager manager(locations);
  ZqValueList a;
  ZqValueList b;
  // Both lists have 20000 values, which lets the parent check the count whichever version it
  // finds. Texts in one and numbers in the other give files of different lengths, so a mixture of
  // the two would hardly parse.
  for (int i = 0; i < 20000; ++i) {
    a.Add(ZqValue("first text " + std::to_string(i)));
    b.Add(ZqValue(static_cast<double>(i) * 0.5));
  }
  const ZqKeyValueList lists[] = {ZqKeyValueList{{"version", "a"}, {"values", a}},
                                  ZqKeyValueList{{"version", "b"}, {"values", b}}};
  for (int round = 0;; ++round) {
    manager.Store("meta.json", lists[round % 2]);
    // The byte goes out only after the first Store has returned, so the parent knows that a
    // complete meta.json exists from then on.
    if (round == 0) {
      const char ready = 'r';
      if (write(std::atoi(fd), &ready, 1) != 1) _exit(3);
    }
  }
}

TEST_F(RecordingMetadataManagerTest, AStoreKilledMidWriteLeavesTheOldOrTheNewFile) {
  // A fixed seed gives the same twenty delays on every run, though where the child stands when it
  // is killed still varies.
  std::mt19937 random(57);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    ZqTestTempFolder folder;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Text still buffered at a fork exists in both processes. Flushing first keeps it from being
    // printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFds[0]);
      setenv("ZQ_METADATA_KILL_FOLDER", folder.Path().c_str(), 1);
      setenv("ZQ_METADATA_KILL_FD", std::to_string(pipeFds[1]).c_str(), 1);
      // The child starts this same test program again with a filter for the one test above. The
      // pipe's descriptor stays open across execv, since pipe() does not mark it to be closed, so
      // its number is still valid there.
      char self[] = "/proc/self/exe";
      char filter[] = "--gtest_filter=RecordingMetadataManagerKillChild.StoresUntilKilled";
      char* argv[] = {self, filter, nullptr};
      execv(self, argv);
      // Reached only if execv fails; the child must not go on with the parent's tests.
      _exit(127);
    }
    // With the parent's own copy of the write end open, the read below would wait forever if the
    // child died before sending its byte.
    close(pipeFds[1]);
    char ready = 0;
    ASSERT_EQ(read(pipeFds[0], &ready, 1), 1);
    // A delay of 0 to 199,999 microseconds spreads the kills over different points of a store. The
    // loop polls the clock because a sleep could wake noticeably late.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 200000);
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipeFds[0]);
    // Any other status means that the child ended by itself, and then the run says nothing about
    // an interrupted store.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // A file cut off in the middle fails to parse here. One that parses must also name a version
    // and hold all 20000 values.
    const ZqKeyValueList stored = Read((folder / "meta.json").string());
    const std::string version = stored.Get("version").GetString();
    EXPECT_TRUE(version == "a" || version == "b") << version;
    EXPECT_EQ(stored.Get("values").GetValueList().Size(), 20000u);
  }
}

}  // namespace
