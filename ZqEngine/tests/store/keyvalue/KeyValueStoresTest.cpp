/*
 * Exercises the stores that keep key-value lists as JSON files, in an LMDB database or on a
 * stream, together with the JSON log that an LMDB store can feed. Most checks go round the
 * interface: they store a list, then look at file names, raw bytes, permission bits, a database
 * dump or a system call trace. Tests that need a crash, a kill or a process limit run the store in
 * a child process, so the test runner survives and then inspects what is left on disk. The atomic
 * store tests share a fixture that redirects the data folder before the store is built, and the
 * log tests share a wall clock they set by hand, because file names and entries carry the time.
 * Scopes matter throughout: a store or log is often destroyed before its files are examined.
 */
#include "support/ZqScopedWallClock.h"
#include "support/ZqStorageTestSupport.h"

#include <core/store/keyvalue/LmdbKeyValueStore.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <core/store/keyvalue/ZqKeyValueStoreLogJson.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Mixes text, a flag, an integer, a fraction, a list in a list, and an array that itself holds a
// list, so a round trip has to recurse through both kinds of container. The fractions are not
// whole numbers, which means the JSON rounding choice cannot alter them.
ZqKeyValueList Sample() {
  ZqValueList values;
  values.Add(1);
  values.Add("two");
  values.Add(ZqKeyValueList{{"three", 3.5}});
  return ZqKeyValueList{
      {"text", "hello"}, {"flag", true}, {"number", 42}, {"fraction", 0.25}, {"nested", ZqKeyValueList{{"inner", "x"}}},
      {"values", values}};
}

// Directory iteration has no defined order, so the names are sorted to make them comparable with a
// literal vector. Subfolders are listed by name but not entered, and a folder that does not exist
// throws, so an empty result proves that the folder is there and holds nothing.
std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KeyValueBinaryStoreTest, ReadsListsStoredOneAfterAnother) {
  ZqKeyValueBinaryStore store;
  const std::shared_ptr<ZqBufferIoStream> stream = ZqBufferIoStream::Open(ZqStream::ReadWrite);
  store.Store(Sample(), stream);
  store.Store(ZqKeyValueList{{"second", 2}}, stream);
  // The total equals the two encodings added together, so nothing such as a header or separator is
  // written around a list. The end of the first encoding is therefore where the second load must
  // start, and the first load may not consume a byte beyond its own list.
  EXPECT_EQ(stream->GetContents()->Size(), ZqBinaryWriter::WriteKeyValueList(Sample()).Size() +
                                               ZqBinaryWriter::WriteKeyValueList(ZqKeyValueList{{"second", 2}}).Size());
  EXPECT_EQ(store.Load(stream), Sample());
  EXPECT_EQ(store.Load(stream), (ZqKeyValueList{{"second", 2}}));
  EXPECT_TRUE(stream->HasReachedEndOfStream());
}

TEST(KeyValueBinaryStoreTest, ReportsProgressWithinItsShare) {
  const std::shared_ptr<ZqBufferIoStream> stream = ZqBufferIoStream::Open(ZqStream::ReadWrite);
  ZqKeyValueBinaryStore().Store(Sample(), stream);
  ZqKeyValueBinaryStore store;
  std::vector<double> reported;
  // The two numbers are a start and a width, not a start and an end: 0.06 + 0.89 = 0.95, the upper
  // bound checked below. A caller can thus give loading one slice of a longer progress bar.
  store.SetLoadProgressFunction([&](double value) { reported.push_back(value); }, 0.06, 0.89);
  EXPECT_EQ(store.Load(stream), Sample());
  ASSERT_FALSE(reported.empty());
  for (double value : reported) {
    EXPECT_GE(value, 0.06);
    EXPECT_LE(value, 0.95);
  }
  // Rewinding lets a store with no progress function read the same bytes, which shows that the
  // function is optional and does not change the result.
  stream->SetReadPosition(0);
  EXPECT_EQ(ZqKeyValueBinaryStore().Load(stream), Sample());
}

TEST(KeyValueJsonStoreTest, WritesWithItsFormattingAndRounding) {
  struct Case {
    ZqJsonWriter::Formatting formatting;
    ZqJsonWriter::Rounding rounding;
    ZqKeyValueList list;
    std::string expected;
  };
  // WholeNumbers turns 3.0 into 3 but leaves 2.5 as it is, while None keeps the 3.0. Only the
  // Pretty form ends with a newline; the Compact form ends at its closing brace.
  const Case cases[] = {
      {ZqJsonWriter::Compact, ZqJsonWriter::None, ZqKeyValueList(), "{}"},
      {ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers, ZqKeyValueList{{"a", 3.0}, {"b", 2.5}}, R"({"a":3,"b":2.5})"},
      {ZqJsonWriter::Compact, ZqJsonWriter::None, ZqKeyValueList{{"a", 3.0}, {"b", 2.5}}, R"({"a":3.0,"b":2.5})"},
      {ZqJsonWriter::Pretty, ZqJsonWriter::WholeNumbers, ZqKeyValueList{{"a", 3.0}}, "{\n    \"a\": 3\n}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZqKeyValueJsonStore(c.formatting, c.rounding).ToJson(c.list), c.expected);
}

TEST(KeyValueJsonStoreTest, ReadsBackWhatItWrites) {
  ZqKeyValueJsonStore store(ZqJsonWriter::Pretty, ZqJsonWriter::None);
  EXPECT_EQ(store.FromJson(store.ToJson(Sample())), Sample());
  EXPECT_EQ(store.FromJson("{}"), ZqKeyValueList());
  // An array is valid JSON but not a key-value list, so the failure comes from the type conversion
  // after parsing. That is why the stream stands at its end although the load threw.
  const std::shared_ptr<ZqBufferIoStream> array = ZqBufferIoStream::Open(std::string("[]"));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { store.Load(array); }),
            "ZqValue trying to get ValueList as KeyValueList");
  EXPECT_TRUE(array->HasReachedEndOfStream());
  EXPECT_THROW(store.FromJson("{\"a\":"), std::exception);
}

TEST(KeyValueJsonStoreTest, LeavesTheCallersStreamOpen) {
  ZqTestTempFolder folder;
  const std::shared_ptr<ZqIoStream> file = ZqFileIoStream::Open(folder / "out.json", ZqStream::WriteTruncate);
  ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers).Store(ZqKeyValueList{{"a", 1}}, file);
  // This write works only if the store left the stream open, and the newline in the expected text
  // is this one, as Compact adds none. The file is closed before it is read back through a
  // separate read.
  file->Write("\n", 1);
  file->Close();
  EXPECT_EQ(ZqTestTempFolder::ReadFile(folder / "out.json"), "{\"a\":1}\n");
}

// Gives a test its own data home and a store built inside it. The store picks its folder from the
// environment, so the variable has to be set before the store is constructed; a store built
// earlier would use the real data folder of whoever runs the tests.
class AtomicStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::setenv("XDG_DATA_HOME", folder_.Path().c_str(), 1), 0);
    store_ = std::make_unique<ZqKeyValueAtomicStore>();
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // The path is spelled out here instead of being taken from GetFolder(), so tests can check the
  // store's choice against it and reach its files without going through the store.
  fs::path Folder() const { return folder_ / "Brellix" / "ZqEngine_store_keyvalue_tests" / "ZqKeyValueAtomicStore"; }

  // Declared before the store so that it is destroyed after it: members go in reverse order, and
  // the folder must outlast the store that works in it.
  ZqTestTempFolder folder_;
  std::unique_ptr<ZqKeyValueAtomicStore> store_;
};

TEST_F(AtomicStoreTest, KeepsOneIndentedJsonFilePerName) {
  EXPECT_EQ(store_->GetFolder(), Folder().string() + "/");
  // The integer 3 appears as 3.0 in the file because this store writes without whole-number
  // rounding. Comparing the full text also fixes the indentation and the final newline.
  store_->Store("purgeStorageConfig", ZqKeyValueList{{"enabled", true}, {"days", 3}});
  EXPECT_EQ(ZqTestTempFolder::ReadFile(Folder() / "purgeStorageConfig"),
            "{\n    \"enabled\": true,\n    \"days\": 3.0\n}\n");
  store_->Store("purgeStorageConfig", ZqKeyValueList{{"enabled", false}});
  EXPECT_EQ(store_->Load("purgeStorageConfig"), (ZqKeyValueList{{"enabled", false}}));
  EXPECT_EQ(FileNames(Folder()), std::vector<std::string>{"purgeStorageConfig"});  // no temporary file left
  store_->Store("empty", ZqKeyValueList());
  EXPECT_TRUE(store_->HasKey("empty"));
  EXPECT_EQ(store_->Load("empty"), ZqKeyValueList());
  // A second instance finds the list, so what was stored lives in the files and not in the
  // instance that wrote it.
  EXPECT_EQ(ZqKeyValueAtomicStore().Load("purgeStorageConfig"), (ZqKeyValueList{{"enabled", false}}));
}

TEST_F(AtomicStoreTest, UnreadableFilesAreKeptAsideAndNeverReadAsAbsent) {
  const ZqKeyValueList fallback{{"default", 1}};
  // Both ways of loading have to treat a damaged file alike, so the same steps run once for each.
  for (const bool withDefault : {false, true}) {
    const std::string label = withDefault ? "with default" : "without default";
    // The folder is rebuilt for each pass; otherwise the file put aside in the first pass would
    // still be there in the second and the count of one name below would fail.
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    ZqTestTempFolder::WriteFile(Folder() / "garbage", "not json");
    // The key counts as present because HasKey does not judge whether the content parses. Only a
    // load discovers that, and the load is what moves the file aside.
    EXPECT_TRUE(store_->HasKey("garbage")) << label;
    ZqLogCapture log;
    if (withDefault) {
      // The default is not handed out for a damaged file. Returning it would make lost data look
      // like a name that was never stored, and the caller might store the default over it.
      EXPECT_THROW(store_->LoadWithDefault("garbage", fallback), std::exception) << label;
    } else {
      EXPECT_EQ(ZqErrorText<ZqKeyNotFoundException>([&] { store_->Load("garbage"); }),
                "virtual ZqKeyValueList ZqKeyValueAtomicStore::Load(const std::string &) const key file exists, but "
                "it cannot be parsed. Key: 'garbage'")
          << label;
    }
    EXPECT_EQ(log.Count("ZqKeyValueAtomicStore: the file of 'garbage' cannot be read ("), 1u) << label;
    const std::vector<std::string> names = FileNames(Folder());
    ASSERT_EQ(names.size(), 1u) << label;
    // Searching backwards from position 0 can match only at position 0, so this is a test for a
    // prefix. What follows the prefix is not compared; the content check after it shows that the
    // original bytes were kept.
    EXPECT_EQ(names[0].rfind("garbage.damaged-", 0), 0u) << label << ": " << names[0];
    EXPECT_EQ(ZqTestTempFolder::ReadFile(Folder() / names[0]), "not json") << label;
    // Put aside, the name has no list now.
    EXPECT_FALSE(store_->HasKey("garbage")) << label;
    // The same call that threw a moment ago now yields the default, because the rename freed the
    // name.
    EXPECT_EQ(store_->LoadWithDefault("garbage", fallback), fallback) << label;
  }
  EXPECT_EQ(store_->LoadWithDefault("never", fallback), fallback);
  EXPECT_EQ(
      ZqErrorText<ZqKeyNotFoundException>([&] { store_->Load("never"); }),
      "virtual ZqKeyValueList ZqKeyValueAtomicStore::Load(const std::string &) const key does not exists 'never'");
  // Erasing a name that has no file is not an error, unlike loading it.
  store_->Erase("never");
}

// An empty file holds no list: the name reads as absent (its default), and a store replaces it.
TEST_F(AtomicStoreTest, AnEmptyFileStoresNothing) {
  const ZqKeyValueList fallback{{"default", 1}};
  ZqTestTempFolder::WriteFile(Folder() / "zero", "");
  EXPECT_FALSE(store_->HasKey("zero"));
  EXPECT_EQ(store_->LoadWithDefault("zero", fallback), fallback);
  EXPECT_EQ(ZqErrorText<ZqKeyNotFoundException>([&] { store_->Load("zero"); }),
            "virtual ZqKeyValueList ZqKeyValueAtomicStore::Load(const std::string &) const key does not exists 'zero'");
  store_->Store("zero", ZqKeyValueList{{"stored", true}});
  EXPECT_EQ(store_->LoadWithDefault("zero", fallback), (ZqKeyValueList{{"stored", true}}));
  store_->Erase("zero");
  // The empty folder shows two things at once: the erase removed the list, and the store before it
  // left no temporary or put-aside file behind.
  EXPECT_EQ(FileNames(Folder()), std::vector<std::string>());
}

TEST_F(AtomicStoreTest, RefusesNamesThatLeadOutOfItsFolder) {
  const ZqKeyValueList list{{"a", 1}};
  // The refusal covers a parent step, a subfolder, a bare parent, an absolute path, and also two
  // dots within a plain name: "x..y" could not leave the folder but is still refused. HasKey and
  // LoadWithDefault throw as well, so a bad name is never reported as merely absent.
  for (const char* name : {"../escaped", "a/b", "..", "x..y", "/tmp/escaped"}) {
    EXPECT_THROW(store_->Store(name, list), ZqException) << name;
    EXPECT_THROW(store_->Load(name), ZqException) << name;
    EXPECT_THROW(store_->LoadWithDefault(name, list), ZqException) << name;
    EXPECT_THROW(store_->Erase(name), ZqException) << name;
    EXPECT_THROW(store_->HasKey(name), ZqException) << name;
  }
  // This is where "../escaped" would have landed if it had been joined to the folder.
  EXPECT_FALSE(fs::exists(Folder().parent_path() / "escaped"));
  EXPECT_TRUE(FileNames(Folder()).empty());
}

// A write that fails half-way (here at the file size limit) leaves the stored list and no
// temporary file.
TEST_F(AtomicStoreTest, AFailedStoreChangesNothing) {
  store_->Store("kept", ZqKeyValueList{{"a", 1}});
  // The limit applies to a whole process, and an unprivileged process cannot raise its hard limit
  // again, so it is set in a child. Set in the test runner, it would cripple the tests that run
  // later.
  storagetest::RunInChild("a store beyond the file size limit", [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 64 bytes, far below the 10000 characters stored next. With
    // SIGXFSZ ignored, the write that crosses the limit returns an error instead of ending the
    // process, and the store can turn that error into an exception.
    const rlimit limit{64, 64};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_THROW(store_->Store("kept", ZqKeyValueList{{"a", std::string(10000, 'x')}}), std::exception);
  });
  // The parent's store reads the old list from the same folder the child worked in, so the failed
  // attempt never touched the file under the final name.
  EXPECT_EQ(store_->Load("kept"), (ZqKeyValueList{{"a", 1}}));
  EXPECT_EQ(FileNames(Folder()), std::vector<std::string>{"kept"});
  store_->Erase("kept");
  EXPECT_EQ(store_->LoadWithDefault("kept", ZqKeyValueList{{"b", 0}}), (ZqKeyValueList{{"b", 0}}));
}

TEST_F(AtomicStoreTest, KeepsItsFilesPrivate) {
  // With an empty mask the system removes no permission bits, so the modes seen below are exactly
  // those the store asked for. Under a usual mask a store that asked for too much could still
  // pass.
  const storagetest::ScopedUmask umask(0);
  // The fixture's store has already created the folder. Removing it makes the next store create it
  // again, this time under the empty mask.
  fs::remove_all(Folder());
  const ZqKeyValueAtomicStore fresh;
  ZqKeyValueAtomicStore().Store("private", ZqKeyValueList{{"a", 1}});
  EXPECT_EQ(storagetest::ModeOf(Folder()), 0700u);
  EXPECT_EQ(storagetest::ModeOf(Folder() / "private"), 0600u);
  // A folder made open before is closed by the next store that opens it.
  fs::permissions(Folder(), fs::perms::all);
  const ZqKeyValueAtomicStore again;
  EXPECT_EQ(storagetest::ModeOf(Folder()), 0700u);
}

// Each write reaches the disk before its new name does, and the folder after: traced with strace.
TEST_F(AtomicStoreTest, FlushesTheFileBeforeItTakesTheNameAndTheFolderAfter) {
  // This test plays two parts. Started normally, it runs its own executable again under strace,
  // filtered to this one test; in that second run the variable is set, and the body does just the
  // single store to be traced and returns.
  if (std::getenv("ZQ_TRACED_ATOMIC_STORE") != nullptr) {
    store_->Store("traced", ZqKeyValueList{{"a", 1}});
    return;
  }
  ZQ_REQUIRE_TOOL("strace");
  // Having the tool installed is not enough, as containers often forbid ptrace. Tracing a trivial
  // command first turns that situation into a skip instead of a failure.
  if (zqtest::Run("strace -qq -o /dev/null true").exitCode != 0) {
    GTEST_SKIP() << "strace cannot trace here (ptrace is not permitted)";
  }
  const fs::path trace = folder_ / "trace.txt";
  // The leak checker cannot run under ptrace.
  const zqtest::CommandResult result = zqtest::Run(
      "ZQ_TRACED_ATOMIC_STORE=1 ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -qq -e "
      "trace=fsync,fdatasync,rename,renameat,renameat2,openat -o " +
      zqtest::Quoted(trace.string()) + " " + zqtest::Quoted(fs::read_symlink("/proc/self/exe").string()) +
      " --gtest_filter=AtomicStoreTest.FlushesTheFileBeforeItTakesTheNameAndTheFolderAfter");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // The order of the calls that touch the temporary file, the name and the folder.
  std::vector<std::string> steps;
  std::istringstream lines(ZqTestTempFolder::ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    // Matching the bare word covers rename, renameat and renameat2. Requiring the temporary name
    // ignores renames that do not concern this store.
    if (line.find("rename") != std::string::npos && line.find("traced.temp-") != std::string::npos) {
      steps.push_back("rename");
    } else if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) {
      // A traced flush shows only a descriptor number, not a path, so it is recorded without
      // saying which file it belongs to. The checks below assign it by its position after an open.
      steps.push_back("fsync");
    } else if (line.find("openat(") != std::string::npos && line.find("O_RDONLY") != std::string::npos &&
               line.find("O_DIRECTORY") == std::string::npos &&
               line.find("ZqKeyValueAtomicStore") != std::string::npos) {
      // The closing quote right after the folder name, with or without a slash, tells an open of
      // the folder itself from an open of a file inside it, whose path continues past that point.
      const bool temporary = line.find("traced.temp-") != std::string::npos;
      const bool folder = line.find("ZqKeyValueAtomicStore\"") != std::string::npos ||
                          line.find("ZqKeyValueAtomicStore/\"") != std::string::npos;
      if (temporary) steps.push_back("open temporary");
      if (folder) steps.push_back("open folder");
    }
  }
  // Read-back opens come and go; what counts is a flush of the temporary file before the rename
  // and a flush of the folder after it.
  const auto rename = std::find(steps.begin(), steps.end(), "rename");
  ASSERT_NE(rename, steps.end()) << ZqTestTempFolder::ReadFile(trace);
  // Searches backwards from the rename for the nearest open of the temporary file; base() then
  // points just after that open. For the steps open temporary, fsync, rename, open folder, fsync,
  // the rename is at index 2, the search stops at index 0 and base() is index 1, so the range
  // examined holds exactly the first fsync. A flush made before that open would not count.
  const auto lastTemporaryOpen = std::find(std::make_reverse_iterator(rename), steps.rend(), "open temporary");
  ASSERT_NE(lastTemporaryOpen, steps.rend()) << ZqTestTempFolder::ReadFile(trace);
  EXPECT_NE(std::find(lastTemporaryOpen.base(), rename, "fsync"), rename) << ZqTestTempFolder::ReadFile(trace);
  // The folder has to be opened and flushed after the rename, since the new name is an entry in
  // the folder and flushing the file alone does not make that entry durable.
  const auto folderOpen = std::find(rename, steps.end(), "open folder");
  ASSERT_NE(folderOpen, steps.end()) << ZqTestTempFolder::ReadFile(trace);
  EXPECT_NE(std::find(folderOpen, steps.end(), "fsync"), steps.end()) << ZqTestTempFolder::ReadFile(trace);
}

// The rename that puts a list in place can fail; the caller hears of it.
TEST_F(AtomicStoreTest, AFailedReplacementIsReported) {
  // A folder with content already sits under the name, and a plain file cannot be renamed onto a
  // directory. The temporary file can still be written in full, so the failure comes at the last
  // step.
  fs::create_directories(Folder() / "blocked" / "inside");
  ZqLogCapture log;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              store_->Store("blocked", ZqKeyValueList{{"a", 1}});
            }),
            "ZqKeyValueAtomicStore::Store() could not replace the list of 'blocked'");
  // The failure is both logged and thrown, and it is logged only once.
  EXPECT_EQ(log.Count("Error '"), 1u);
  EXPECT_EQ(FileNames(Folder()), std::vector<std::string>{"blocked"});  // no temporary file left
}

// Runs `store` in a child whose store is held once its temporary file is whole: the child
// sends the file's path through a pipe and waits there until it is killed. The path.
std::string KillAWriterHeldBeforeItsRename(const std::function<void()>& store) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    // The callback never returns, so the rename is never reached and the complete temporary file
    // stays on disk. The newline marks the end of the path for the reader in the parent.
    const ZqKeyValueAtomicStore::ScopedStoreHold hold([&](const std::string& temporary) {
      const std::string line = temporary + "\n";
      if (::write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
      for (;;) ::pause();
    });
    // The child is a copy of the test runner, so it must leave through _exit: an exception that
    // escaped would run the rest of the test and the cleanup of the shared folder a second time.
    // The exit codes tell a failed pipe write (2), a store that threw (3) and a store that was not
    // held (4) apart.
    try {
      store();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(4);  // the store was not held
  }
  ::close(pipeFds[1]);
  std::string path;
  // Reads up to the newline. The parent has closed its own write end, so if the child ends without
  // writing, the read returns 0 and the loop stops with an empty path; with that end still open it
  // would wait forever.
  for (char c = 0; ::read(pipeFds[0], &c, 1) == 1 && c != '\n';) path += c;
  EXPECT_FALSE(path.empty()) << "the writer ended without reaching its hold";
  EXPECT_TRUE(!path.empty() && fs::exists(path)) << path;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by this signal confirms the child was still waiting in its hold. An ordinary exit status
  // would mean it had left the store by another way.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  ::close(pipeFds[0]);
  return path;
}

// A writer killed while it stores leaves its temporary file; the next store opened removes it,
// and the name keeps a whole list: the last one stored, or the one in flight when its rename
// landed before the kill. Writers are killed at any moment, and three where they certainly leave
// a temporary file: held with it whole, before its rename.
TEST_F(AtomicStoreTest, RemovesTheTemporaryFilesOfWritersKilledHalfWay) {
  // A payload of this length makes each list large, and comparing the whole list at the end would
  // expose one that was cut short or mixed from two writes.
  const std::string payload(20000, 'p');
  auto list = [&](int64_t n) { return ZqKeyValueList{{"n", n}, {"payload", payload}}; };
  store_->Store("settings", list(0));
  int64_t last = 0;
  for (int kill = 0; kill < 20; ++kill) {
    // Each round goes on from the number the previous one returned, so the numbers grow across the
    // 20 kills and the surviving list can be placed in the sequence.
    last = storagetest::RunAndKill(last + 1, 2, [&](int64_t n) { store_->Store("settings", list(n)); });
  }
  std::vector<std::string> held;
  for (int kill = 0; kill < 3; ++kill) {
    // These writers store -1 but never get to rename, so -1 must not turn up as the final number.
    // They use the store inherited through the fork and open no new one, which is why their files
    // are still there to be counted.
    held.push_back(KillAWriterHeldBeforeItsRename([&] { store_->Store("settings", list(-1)); }));
  }
  auto temporaryFiles = [&] {
    size_t count = 0;
    for (const std::string& name : FileNames(Folder())) count += name.find(".temp-") != std::string::npos ? 1 : 0;
    return count;
  };
  EXPECT_GE(temporaryFiles(), 1u) << "no kill landed during a store";
  for (const std::string& path : held) EXPECT_TRUE(fs::exists(path)) << path;
  // Capturing starts before the store is opened, because the clean-up and its log message happen
  // while it is constructed.
  ZqLogCapture log;
  const ZqKeyValueAtomicStore reopened;
  EXPECT_EQ(temporaryFiles(), 0u);
  for (const std::string& path : held) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(FileNames(Folder()), std::vector<std::string>{"settings"});
  EXPECT_GE(log.Count(", left by a store that was cut short"), 1u);
  const ZqKeyValueList stored = reopened.Load("settings");
  const int64_t n = stored.Get("n").Get<int64_t>();
  // If the last confirmed number is 57, both 57 and 58 are right: the kill may land after the
  // rename of 58 but before the writer could report it. Anything else would be a lost or invented
  // list.
  EXPECT_TRUE(n == last || n == last + 1) << n << " after " << last;
  EXPECT_EQ(stored, list(n));
}

// The hold sees the temporary file whole, before the list takes the name; the store goes on once
// it returns. One hold at a time.
TEST_F(AtomicStoreTest, AStoreHoldSeesTheWholeTemporaryFileBeforeTheRename) {
  std::vector<std::string> seen;
  {
    const ZqKeyValueAtomicStore::ScopedStoreHold hold([&](const std::string& temporary) {
      seen.push_back(temporary);
      // Parsing the temporary file by its path at this moment shows that its content is complete
      // and readable by others, while HasKey still reports the name as absent.
      EXPECT_EQ(ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None)
                    .Load(ZqFileIoStream::Open(temporary, ZqStream::Read)),
                (ZqKeyValueList{{"a", 1}}));
      EXPECT_FALSE(store_->HasKey("held"));
    });
    // The attempt for a second hold is made while the first is in force and must leave it
    // untouched; the single entry in seen afterwards confirms that the first one still ran.
    EXPECT_EQ(ZqErrorText<std::logic_error>([] { ZqKeyValueAtomicStore::ScopedStoreHold second([](auto&) {}); }),
              "ZqKeyValueAtomicStore::ScopedStoreHold: one is in place already");
    store_->Store("held", ZqKeyValueList{{"a", 1}});
  }
  ASSERT_EQ(seen.size(), 1u);
  // The temporary file sits in the same folder as its target, which a rename needs: it cannot move
  // a file across file systems.
  EXPECT_EQ(seen[0].rfind(Folder().string() + "/held.temp-", 0), 0u) << seen[0];
  EXPECT_EQ(store_->Load("held"), (ZqKeyValueList{{"a", 1}}));
  EXPECT_EQ(FileNames(Folder()), std::vector<std::string>{"held"});
  store_->Store("held", ZqKeyValueList{{"a", 2}});
  EXPECT_EQ(seen.size(), 1u) << "the hold went with its scope";
}

// Only a temporary file of this store's own form whose writer has ended is removed: a live
// writer (another process, or another instance in this one) may be about to rename its file.
TEST_F(AtomicStoreTest, LeavesTemporaryFilesOfLiveWritersAndOtherFilesAlone) {
  // Yields the id of a process that has certainly ended. The wait is essential, as a child that
  // has exited but was not collected still occupies its process id.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // Builds a temporary name as the store does: the process id as eight lower-case hex digits,
  // followed by the counter. Process 4660 with counter "0000002a" gives
  // "settings.temp-000012340000002a".
  auto named = [](pid_t pid, const char* counter) {
    char text[32];
    std::snprintf(text, sizeof text, "%08x%s", static_cast<unsigned>(pid), counter);
    return "settings.temp-" + std::string(text);
  };
  struct Case {
    std::string name;
    bool removed;
  };
  // "settings.temp-" is 14 characters long, so substr(14) keeps just the digits and lets a case
  // put another name, or none, before the mark. The rows marked false each break one condition for
  // removal: an ended writer, exactly 16 digits, lower case, or a name in front.
  const std::vector<Case> cases = {
      {named(ended, "00000000"), true},
      {named(ended, "0000002a"), true},
      {"other.temp-" + named(ended, "00000001").substr(14), true},
      {named(::getpid(), "00000007"), false},                   // this process: another instance may store now
      {named(::getppid(), "00000000"), false},                  // a live process
      {named(ended, "0000000"), false},                         // 15 digits
      {named(ended, "000000000"), false},                       // 17 digits
      {named(ended, "0000002A"), false},                        // not the store's lower-case form
      {".temp-" + named(ended, "00000000").substr(14), false},  // no name before the mark
      {"settings.damaged-2024-05-17T08.09.10UTC", false},
      {"settings", false},
  };
  for (const Case& c : cases) ZqTestTempFolder::WriteFile(Folder() / c.name, "{}");
  const ZqKeyValueAtomicStore reopened;
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(Folder() / c.name), c.removed) << c.name;
  // The file holds "{}", so loading gives an empty list; without the file the load would throw.
  EXPECT_EQ(reopened.Load("settings"), ZqKeyValueList());
}

TEST_F(AtomicStoreTest, ConcurrentStoresOfOneNameLeaveOneWholeList) {
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 4; ++writer) {
    writers.emplace_back([writer] {
      // Each thread has its own instance, so the instances share nothing but the folder and the
      // process id. Their temporary names must still differ, or two writers would write into the
      // same file.
      ZqKeyValueAtomicStore store;
      for (int i = 0; i < 25; ++i) store.Store("shared", ZqKeyValueList{{"writer", writer}, {"i", i}});
    });
  }
  for (std::thread& writer : writers) writer.join();
  const ZqKeyValueList stored = store_->Load("shared");
  // Each writer stores 0 to 24 in order, so whichever store comes last overall is the last one of
  // its writer and carries 24. Which writer wins is left open and therefore not checked.
  EXPECT_EQ(stored.Get("i").Get<int>(), 24);
  EXPECT_EQ(FileNames(Folder()), std::vector<std::string>{"shared"});
}

TEST(LmdbKeyValueStoreTest, BoundsTheNumberOfNames) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "kv";
  {
    // The second number is the most names the store accepts. At the limit a new name is refused,
    // but storing under an existing name still works because it adds no entry.
    LmdbKeyValueStore store(path, {0, 2});
    store.Store("first", ZqKeyValueList{{"a", 1}});
    store.Store("second", ZqKeyValueList{{"b", 2}});
    EXPECT_EQ(ZqErrorText<ZqDatabaseFullException>([&] { store.Store("third", ZqKeyValueList()); }),
              "Cannot store key value pair. Database is full");
    EXPECT_EQ(store.GetCount(), 2u);
    store.Store("first", ZqKeyValueList{{"a", 10}});
    EXPECT_EQ(store.Load("first"), (ZqKeyValueList{{"a", 10}}));
  }
  ZQ_REQUIRE_TOOL("mdb_dump");
  const std::vector<storagetest::DumpedEntry> dumped = storagetest::Dump(path.string(), "");
  ASSERT_EQ(dumped.size(), 2u);
  // The dump is taken after the store is closed and shows the raw layout: the name's text as key
  // and the plain binary encoding as value. LMDB returns keys in byte order, so "first" precedes
  // "second" whatever the order of storing.
  const ZqHeapDataBlock first = ZqBinaryWriter::WriteKeyValueList(ZqKeyValueList{{"a", 10}});
  EXPECT_EQ(dumped[0], (storagetest::DumpedEntry{storagetest::HexOfText("first"), storagetest::HexOfBlock(first)}));
  EXPECT_EQ(dumped[1].key, storagetest::HexOfText("second"));
}

TEST(LmdbKeyValueStoreTest, RefusesBadNamesAndReportsMissingOnes) {
  ZqTestTempFolder folder;
  LmdbKeyValueStore store(folder / "kv", {0, 10});
  const std::string empty = "Key value store key cannot be empty";
  EXPECT_EQ(ZqErrorText<ZqIllegalValueException>([&] { store.Store("", ZqKeyValueList()); }), empty);
  EXPECT_EQ(ZqErrorText<ZqIllegalValueException>([&] { store.Load(""); }), empty);
  // An empty name is a caller's mistake and not a missing entry, so even the call with a default
  // throws.
  EXPECT_EQ(ZqErrorText<ZqIllegalValueException>([&] { store.LoadWithDefault("", ZqKeyValueList()); }), empty);
  EXPECT_EQ(ZqErrorText<ZqIllegalValueException>([&] { store.Erase(""); }), empty);
  // 511 bytes is LMDB's usual limit for a key. The pair of 512 refused and 511 accepted pins the
  // boundary exactly.
  EXPECT_EQ(ZqErrorText<ZqIllegalValueException>([&] { store.Store(std::string(512, 'n'), ZqKeyValueList()); }),
            "Database key size cannot exceed 511");
  store.Store(std::string(511, 'n'), ZqKeyValueList{{"longest", 1}});
  EXPECT_EQ(ZqErrorText<ZqKeyNotFoundException>([&] { store.Load("absent"); }), "Database key not found: absent");
  EXPECT_EQ(store.LoadWithDefault("absent", ZqKeyValueList{{"d", 1}}), (ZqKeyValueList{{"d", 1}}));
  // Erasing an absent name is silent and leaves the count at the one long name stored above.
  store.Erase("absent");
  EXPECT_EQ(store.GetCount(), 1u);
  store.Drop();
  EXPECT_EQ(store.GetCount(), 0u);
  EXPECT_THROW(store.Load(std::string(511, 'n')), ZqKeyNotFoundException);
}

// Notes the names it is told about in a vector owned by the test, since the store takes ownership
// of the log itself. It keeps a reference, so the vector must be declared before the store and
// outlive it.
class RecordingLog : public ZqKeyValueStoreLog {
 public:
  explicit RecordingLog(std::vector<std::string>& keys) : mKeys(keys) {}
  void LogEntry(const std::string& key, const ZqKeyValueList&) override { mKeys.push_back(key); }

 private:
  std::vector<std::string>& mKeys;
};

// A damaged page can end the process that reads it: a store that does not read whole is opened
// as a new one, and nothing it serves afterwards ends the process.
TEST(LmdbKeyValueStoreTest, OpensADamagedStoreAsANewOne) {
  ZqTestTempFolder folder;
  // Filled once, closed, and then copied for each seed, so each case damages a complete store of
  // 2000 names and not one already damaged.
  const fs::path pristine = folder / "pristine";
  {
    LmdbKeyValueStore store(pristine, {0, 10000});
    for (int i = 0; i < 2000; ++i) {
      store.Store("name-" + std::to_string(i), ZqKeyValueList{{"i", i}, {"text", std::string(40, 't')}});
    }
  }
  // Anywhere in a page, then in the page headers, where the reads themselves crash.
  for (uint32_t seed = 1; seed <= 36; ++seed) {
    const fs::path path = folder / ("damaged-" + std::to_string(seed));
    fs::copy(pristine, path);
    storagetest::DamageBytesInOnePage(path / "data.mdb", seed, 16, seed <= 12 ? 0 : 64);
    // Reading a damaged page through a memory map can raise a signal that no catch block sees. In
    // a child this ends only that case, and the label names the seed that caused it.
    storagetest::RunInChild("seed " + std::to_string(seed), [&] {
      LmdbKeyValueStore store(path, {0, 10000});
      for (int i = 0; i < 2000; ++i) {
        try {
          store.LoadWithDefault("name-" + std::to_string(i), ZqKeyValueList());
        } catch (const std::exception&) {
          // A store that reads whole may still hold a value that no longer parses.
        }
      }
      // After the reads the store must also accept a new list and give it back, whether it kept
      // its old content or started anew.
      store.Store("after", ZqKeyValueList{{"a", 1}});
      EXPECT_EQ(store.Load("after"), (ZqKeyValueList{{"a", 1}}));
    });
  }
}

TEST(LmdbKeyValueStoreTest, KeepsItsFilesPrivate) {
  const storagetest::ScopedUmask umask(0);
  ZqTestTempFolder folder;
  const fs::path logs = folder / "log";
  {
    // The log creates its own folder and file, so their modes are checked along with those of the
    // database and its lock file.
    LmdbKeyValueStore store(folder / "kv", {0, 10}, std::make_unique<ZqKeyValueStoreLogJson>(logs, "kv"));
    store.Store("name", ZqKeyValueList{{"a", 1}});
  }
  EXPECT_EQ(storagetest::ModeOf(folder / "kv"), 0700u);
  EXPECT_EQ(storagetest::ModeOf(folder / "kv" / "data.mdb"), 0600u);
  EXPECT_EQ(storagetest::ModeOf(folder / "kv" / "lock.mdb"), 0600u);
  EXPECT_EQ(storagetest::ModeOf(logs), 0700u);
  const std::vector<std::string> names = FileNames(logs);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(storagetest::ModeOf(logs / names[0]), 0600u);
}

TEST(LmdbKeyValueStoreTest, LogHearsOnlyOfStoredLists) {
  ZqTestTempFolder folder;
  std::vector<std::string> logged;
  // With room for a single name, "two" is refused as full and the empty name as invalid, and
  // neither reaches the log. Storing "one" again succeeds and is logged again, so the log counts
  // successful stores and not distinct names.
  LmdbKeyValueStore store(folder / "kv", {0, 1}, std::make_unique<RecordingLog>(logged));
  store.Store("one", ZqKeyValueList());
  EXPECT_THROW(store.Store("two", ZqKeyValueList()), ZqDatabaseFullException);
  EXPECT_THROW(store.Store("", ZqKeyValueList()), ZqIllegalValueException);
  store.Store("one", ZqKeyValueList{{"again", 1}});
  EXPECT_EQ(logged, (std::vector<std::string>{"one", "one"}));
}

// The wall clock stands at a time the test sets.
class JsonLogTest : public ::testing::Test {
 protected:
  // Starting at second 5 explains the 12.00.05 in the file names the tests below expect.
  void SetUp() override { SetSecond(5); }
  // Seconds after 2024-05-01T12:00:00Z.
  void SetSecond(int64_t second) { clock_.Set(1714564800 + second); }

  ZqTestTempFolder folder_;
  ZqScopedWallClock clock_;
};

TEST_F(JsonLogTest, WritesOneArrayOfEntriesPerFile) {
  const fs::path logs = folder_ / "logs" / "deeper";
  {
    ZqKeyValueStoreLogJson log(logs, "events");
    EXPECT_TRUE(fs::is_directory(logs));
    log.LogEntry("settings", ZqKeyValueList{{"gain", 3.0}, {"name", "front"}});
    // The second entry carries the later time but stays in the file named for second 5: the name
    // comes from when the file was begun, not from its latest entry.
    SetSecond(6);
    log.LogEntry("other", ZqKeyValueList());
  }
  EXPECT_EQ(FileNames(logs), std::vector<std::string>{"events-2024-05-01T12.00.05UTC.json"});
  // Read once the log has been destroyed, so the closing bracket is in place. The gain of 3.0
  // appears as 3, as the log writes whole numbers without a fraction, unlike the atomic store.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(logs / "events-2024-05-01T12.00.05UTC.json"),
            R"([{"time":"2024-05-01T12:00:05.000Z","key":"settings","value":{"gain":3,"name":"front"}},)"
            R"({"time":"2024-05-01T12:00:06.000Z","key":"other","value":{}}])");
  ZQ_REQUIRE_TOOL("python3");
  // A separate JSON parser confirms that the file is valid as a whole and that the keys keep their
  // order.
  const zqtest::CommandResult check = zqtest::Run(
      "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d), list(d[0].keys()))' " +
      zqtest::Quoted((logs / "events-2024-05-01T12.00.05UTC.json").string()));
  EXPECT_EQ(check.output, "2 ['time', 'key', 'value']\n");
}

TEST_F(JsonLogTest, RollsOverWithoutOverwritingAFileOfTheSameSecond) {
  const ZqKeyValueList value{{"payload", std::string(100, 'p')}};
  {
    // The first limit is for one file, the second for the files together. An entry here takes 168
    // characters, so two come to about 340 and the third passes 400 and ends the file: seven
    // entries split into 3, 3 and 1. The clock stands still, so the later files need a numbered
    // suffix to avoid the first one's name.
    ZqKeyValueStoreLogJson log(folder_.Path(), "kv", {400, 100000});
    for (int i = 0; i < 7; ++i) log.LogEntry("k", value);  // all in one second
  }
  const std::vector<std::string> names = FileNames(folder_.Path());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "kv-2024-05-01T12.00.05UTC.json");
  EXPECT_EQ(names[1], "kv-2024-05-01T12.00.05UTC_0001.json");
  EXPECT_EQ(names[2], "kv-2024-05-01T12.00.05UTC_0002.json");
  int entries = 0;
  for (const std::string& name : names) {
    const std::string text = ZqTestTempFolder::ReadFile(folder_ / name);
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.back(), ']');
    // Counts entries by their "key" field; the payload is only the letter p and cannot match by
    // chance.
    for (size_t at = text.find("\"key\""); at != std::string::npos; at = text.find("\"key\"", at + 1)) ++entries;
  }
  EXPECT_EQ(entries, 7);
}

TEST_F(JsonLogTest, CountsAndDeletesOnlyItsOwnFiles) {
  // Only the first two match both the prefix and the extension, giving the 6000 bytes expected
  // below. The others differ in one respect each: another prefix, another extension, or a folder
  // with a matching name.
  ZqTestTempFolder::WriteFile(folder_ / "kv-2024-04-01T00.00.00UTC.json", std::string(3000, 'a'));
  ZqTestTempFolder::WriteFile(folder_ / "kv-2024-04-02T00.00.00UTC.json", std::string(3000, 'b'));
  ZqTestTempFolder::WriteFile(folder_ / "other-2024-04-01T00.00.00UTC.json", std::string(5000, 'c'));
  ZqTestTempFolder::WriteFile(folder_ / "kv-notes.txt", std::string(5000, 'd'));
  fs::create_directories(folder_ / "kv-folder.json");
  ZqKeyValueStoreLogJson log(folder_.Path(), "kv", {1000, 10000});
  EXPECT_EQ(log.LogSizeOnFileSystem(), 6000);
  const ZqKeyValueList value{{"payload", std::string(900, 'p')}};
  // 6000 counted, then files of two entries (about 1900 bytes each): the fifth entry reaches
  // 10000 bytes.
  for (int i = 0; i < 5; ++i) {
    SetSecond(10 + i);
    log.LogEntry("k", value);
  }
  // The oldest files went until at most 9000 bytes remain.
  std::vector<std::string> names = FileNames(folder_.Path());
  // Four entries bring the total to about 9880, and the fifth to about 10850, past the limit.
  // Dropping the oldest file of 3000 leaves roughly 7850, already below 9000, so the second old
  // file stays.
  EXPECT_EQ(std::count(names.begin(), names.end(), "kv-2024-04-01T00.00.00UTC.json"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "kv-2024-04-02T00.00.00UTC.json"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "other-2024-04-01T00.00.00UTC.json"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "kv-notes.txt"), 1);
  EXPECT_TRUE(fs::is_directory(folder_ / "kv-folder.json"));
  EXPECT_LE(log.LogSizeOnFileSystem(), 9000);
  SetSecond(30);
  log.LogEntry("after", ZqKeyValueList());
  // The fifth entry went into a file begun at second 14. A file named for second 30 shows that
  // logging carries on after the deletion with a new file.
  EXPECT_TRUE(fs::exists(folder_ / "kv-2024-05-01T12.00.30UTC.json"));
}

TEST_F(JsonLogTest, AFailedEntryDoesNotSpoilLaterOnes) {
  {
    ZqKeyValueStoreLogJson log(folder_.Path(), "kv");
    log.LogEntry("good", ZqKeyValueList{{"a", 1}});
    // The two bytes are not valid UTF-8, so they cannot be written as JSON text and the entry
    // throws partway through.
    EXPECT_THROW(log.LogEntry("bad", ZqKeyValueList{{"text", std::string("\xff\xfe")}}), std::runtime_error);
    SetSecond(6);
    log.LogEntry("later", ZqKeyValueList{{"b", 2}});
  }
  // The later entry opens a new file instead of continuing the one in which the failure happened,
  // so its array is complete and parses.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(folder_ / "kv-2024-05-01T12.00.06UTC.json"),
            R"([{"time":"2024-05-01T12:00:06.000Z","key":"later","value":{"b":2}}])");
  const std::string first = ZqTestTempFolder::ReadFile(folder_ / "kv-2024-05-01T12.00.05UTC.json");
  // The good entry stands unchanged at the start of its file. Only this prefix is compared, as
  // what follows the comma depends on how far the failed entry got.
  EXPECT_EQ(first.rfind(R"([{"time":"2024-05-01T12:00:05.000Z","key":"good","value":{"a":1}},)", 0), 0u) << first;
}

}  // namespace
