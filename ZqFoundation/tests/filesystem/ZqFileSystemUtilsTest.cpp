/*
 * Drives the static helpers of ZqFileSystemUtils with literal path texts and with real files in a
 * temporary folder, and pins their return values, exception types, message texts and file modes.
 * The plain tests pass in texts and numbers, while those on the ZqFileSystemUtilsTest fixture
 * build their trees with Write below folder_. The fixture's logger gathers in logged_ what the
 * helpers report, which tells three ways of failing apart: an exception, a false or zero result
 * with a log line, and a quiet false. logged_ grows through a test, so the counts and indexes
 * checked depend on the order of the calls.
 */
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

class ZqFileSystemUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback appends to logged_ through this, so it must not outlive the fixture. The marker
    // "-UTC " is five characters long, hence the 5 added to reach the level name; without the cut,
    // the changing time would break exact comparisons.
    SetCustomLogger([this](ZqPrintLevel level, const std::string& text) {
      // Drop the time: "<date> <time>-UTC <level>: <text>".
      logged_.emplace_back(level, text.substr(text.find("-UTC ") + 5));
    });
  }
  // Takes the callback out while logged_ still exists; a later log call would otherwise write into
  // a destroyed fixture.
  void TearDown() override { SetCustomLogger(nullptr); }

  // Makes the parent folders first, because an ofstream does not create them. The temporary stream
  // closes at the end of its statement, so the bytes can be read as soon as this returns. An
  // existing file is cut and written anew.
  void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  ZqTestTempFolder tempFolder_;
  // Initialised from tempFolder_, so it has to stay declared after it.
  const fs::path folder_ = tempFolder_.Path();
  // Level and text of each message, in the order of logging. The tests expect level 1 with "-
  // ERROR:" and level 2 with "- WARNING:".
  std::vector<std::pair<ZqPrintLevel, std::string>> logged_;
};

TEST(ZqFileSystemUtilsTextTest, SplitsPathTexts) {
  struct Case {
    std::string path;
    std::string ending;
    std::string endingWithDot;
    std::string fileName;
    std::string stripped;
  };
  // The ending runs from the last dot of the whole text, even across a separator: "/a.d/name"
  // gives "d/name" and strips to "/a". A "?" behind that dot ends it, so "mp4?x=1" gives "mp4",
  // while the "?" in "a?b.c" stays. The file name loses its query in "/a/b.mp4?x=1" but keeps it
  // in "b.mp4?x=1", which has no separator. Without a dot, as in "/a/", the ending is empty and
  // nothing is stripped.
  const std::vector<Case> cases = {
      {"/a/b.mp4?x=1", "mp4", ".mp4", "b.mp4", "/a/b"},
      {"b.mp4?x=1", "mp4", ".mp4", "b.mp4?x=1", "b"},
      {"/a/take.tar.gz", "gz", ".gz", "take.tar.gz", "/a/take.tar"},
      {"/a.d/name", "d/name", ".d/name", "name", "/a"},
      {"/a/", "", "", "", "/a/"},
      {".hidden", "hidden", ".hidden", ".hidden", ""},
      {"a?b.c", "c", ".c", "a?b.c", "a?b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqFileSystemUtils::GetEndingForString(c.path, false), c.ending) << c.path;
    EXPECT_EQ(ZqFileSystemUtils::GetEndingForString(c.path, true), c.endingWithDot) << c.path;
    EXPECT_EQ(ZqFileSystemUtils::GetFileNameFromPath(c.path), c.fileName) << c.path;
    EXPECT_EQ(ZqFileSystemUtils::StripFileEnding(c.path), c.stripped) << c.path;
  }
}

TEST(ZqFileSystemUtilsTextTest, VerifiesFileEndings) {
  struct Case {
    std::string name;
    std::string ending;
    bool matches;
  };
  // The ending is compared with its dot and by case, and "take.tar.mp4" counts by its last part.
  // An empty ending matches a name that has none, yet an empty name fails even then.
  for (const Case& c : std::vector<Case>{{"take.tar.mp4", ".mp4", true},
                                         {"take.mp4", "mp4", false},
                                         {"take.MP4", ".mp4", false},
                                         {"take", "", true},
                                         {"take", ".mp4", false},
                                         {"", "", false},
                                         {"take.", ".", true}}) {
    EXPECT_EQ(ZqFileSystemUtils::VerifyFileName(c.name, c.ending), c.matches) << c.name << " " << c.ending;
  }
}

TEST(ZqFileSystemUtilsTextTest, CleansPaths) {
  struct Case {
    std::string path;
    std::string clean;
  };
  // Cleaning works on the text alone, so none of these paths has to exist. A ".." takes the
  // element before it away, a trailing separator survives as in "./x/y/../" to "./x/", and so does
  // a leading "./". Above the root there is nothing to take away: "/a/../" ends at "/".
  for (const Case& c : std::vector<Case>{{"/a/./b/../c", "/a/c"},
                                         {"./x/y/../", "./x/"},
                                         {"a/..", ""},
                                         {"a//b", "a/b"},
                                         {"/", "/"},
                                         {"", ""},
                                         {"/a/../", "/"},
                                         // Elements that cancel out never make a relative path absolute.
                                         {"x/../", ""},
                                         {"x/..//y", "y"},
                                         {"./", "./"}}) {
    // Compares the native text, because comparing paths goes element by element and would let
    // "a//b" pass for "a/b".
    EXPECT_EQ(ZqFileSystemUtils::GetCleanPath(c.path).native(), c.clean) << c.path;
  }
  try {
    // The ".." has no element before it to cancel, so the call throws instead of returning a path
    // that still climbs.
    ZqFileSystemUtils::GetCleanPath("../a");
    FAIL() << "climbing above the start accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "static std::filesystem::path ZqFileSystemUtils::GetCleanPath(const std::filesystem::path &)"
                 "cannot clean up path, '..' is unresolveable");
  }
}

TEST(ZqFileSystemUtilsTextTest, ChangesPathsAsText) {
  EXPECT_EQ(ZqFileSystemUtils::GetParentPath("/a/b"), "/a");
  // The trailing separator counts as an empty last element, so the parent of "/a/b/" is "/a/b" and
  // not "/a".
  EXPECT_EQ(ZqFileSystemUtils::GetParentPath("/a/b/"), "/a/b");
  EXPECT_EQ(ZqFileSystemUtils::GetParentPath("name"), "");
  // The root is its own parent, so a loop that climbs until the path is empty would not end on an
  // absolute path.
  EXPECT_EQ(ZqFileSystemUtils::GetParentPath("/"), "/");
  EXPECT_EQ(ZqFileSystemUtils::ConvertPathToGlobalPathIfRelative("x/y", "/base"), "/base/x/y");
  // An absolute path is returned as it is and the base is ignored.
  EXPECT_EQ(ZqFileSystemUtils::ConvertPathToGlobalPathIfRelative("/x/y", "/base"), "/x/y");
  EXPECT_EQ(ZqFileSystemUtils::RemoveTrailingSeparator("/a/b/"), "/a/b");
  EXPECT_EQ(ZqFileSystemUtils::RemoveTrailingSeparator("/a/b"), "/a/b");
  const std::string unique = ZqFileSystemUtils::UniquePath("%%%%-%%%%.tmp").native();
  // Each "%" becomes one character and the rest is kept: 4 + 1 + 4 + 4 for ".tmp" makes 13. The
  // assertion stops the test here, because substr(4, 1) below throws on a text shorter than four.
  ASSERT_EQ(unique.size(), 13u);
  EXPECT_EQ(unique.substr(4, 1), "-");
  EXPECT_EQ(unique.find_first_not_of("0123456789abcdef-.tmp"), std::string::npos) << unique;
  // Sixteen places of sixteen digits leave so many names that two equal results point to a broken
  // generator, not to chance.
  EXPECT_NE(ZqFileSystemUtils::UniquePath("%%%%%%%%%%%%%%%%"), ZqFileSystemUtils::UniquePath("%%%%%%%%%%%%%%%%"));
}

TEST(ZqFileSystemUtilsTextTest, FormatsFileSizes) {
  struct Case {
    long long bytes;
    bool decimal;
    std::string text;
  };
  // The unit moves up only when the value is above the factor, not when it equals it: 1000 stays
  // in bytes, and 1001 becomes 1.001, shown as "1.0 kB". With the factor 1024, 1048576 is exactly
  // 1024.0 KiB and stays there, and one byte more makes it "1.0 MiB". Decimal sizes stop at TB, so
  // 2000000000000000 gives "2000.0 TB" and no larger unit.
  for (const Case& c : std::vector<Case>{{0, true, "0.0 bytes"},
                                         {512, true, "512.0 bytes"},
                                         {1000, true, "1000.0 bytes"},
                                         {1001, true, "1.0 kB"},
                                         {1500, true, "1.5 kB"},
                                         {2500000, true, "2.5 MB"},
                                         {1024, false, "1024.0 bytes"},
                                         {1048576, false, "1024.0 KiB"},
                                         {1048577, false, "1.0 MiB"},
                                         {3LL << 40, false, "3.0 TiB"},
                                         {2000000000000000LL, true, "2000.0 TB"}}) {
    EXPECT_EQ(ZqFileSystemUtils::GetFormattedFileSize(c.bytes, c.decimal), c.text) << c.bytes;
  }
}

TEST_F(ZqFileSystemUtilsTest, MeasuresFilesAndFolders) {
  Write(folder_ / "tree" / "ten", "0123456789");
  Write(folder_ / "tree" / "sub" / ".five", "01234");
  // Points back at the tree that contains it. Following it would never end or would count files
  // twice; the sum stays at 10 + 5 = 15, with the hidden file included.
  fs::create_symlink(folder_ / "tree", folder_ / "tree" / "sub" / "loop");
  EXPECT_EQ(ZqFileSystemUtils::GetFileSize(folder_ / "tree"), 15u);
  EXPECT_EQ(ZqFileSystemUtils::GetFileSize(folder_ / "tree" / "ten"), 10u);
  // A missing path measures 0 without an exception or a log line, so a caller cannot tell it from
  // an empty file.
  EXPECT_EQ(ZqFileSystemUtils::GetFileSize(folder_ / "missing"), 0u);
  fs::create_symlink(folder_ / "tree" / "ten", folder_ / "tree" / "sub" / "ten-link");  // counts as its file
  // A link to a file adds the size of its target, 15 + 10 = 25, unlike the link to a folder above.
  EXPECT_EQ(ZqFileSystemUtils::GetFileSize(folder_ / "tree"), 25u);
  EXPECT_EQ(ZqFileSystemUtils::GetFileSize(folder_ / "tree" / "sub" / "ten-link"), 10u);
  EXPECT_TRUE(ZqFileSystemUtils::FileExists(folder_ / "tree"));
  EXPECT_TRUE(ZqFileSystemUtils::IsFolder(folder_ / "tree"));
  EXPECT_FALSE(ZqFileSystemUtils::IsFile(folder_ / "tree"));
  EXPECT_TRUE(ZqFileSystemUtils::IsFile(folder_ / "tree" / "ten"));
  fs::create_symlink(folder_ / "nowhere", folder_ / "dangling");
  // The question is about the target of the link: the link itself is there, but what it names is
  // not.
  EXPECT_FALSE(ZqFileSystemUtils::FileExists(folder_ / "dangling"));
  EXPECT_GT(ZqFileSystemUtils::GetFreeSpace(folder_), 0u);
  EXPECT_GE(ZqFileSystemUtils::GetTotalDiscSpace(folder_), ZqFileSystemUtils::GetFreeSpace(folder_));
  // Checked before the failing calls below, so that the two warnings can be put down to them.
  EXPECT_TRUE(logged_.empty());
  // Failure gives 0 here too, which a full disk can also give; the warning is what tells them
  // apart.
  EXPECT_EQ(ZqFileSystemUtils::GetFreeSpace(folder_ / "missing"), 0u);
  EXPECT_EQ(ZqFileSystemUtils::GetTotalDiscSpace(folder_ / "missing"), 0u);
  const std::string missing = (folder_ / "missing").string();
  EXPECT_EQ(logged_, (std::vector<std::pair<ZqPrintLevel, std::string>>{
                         {2, "- WARNING: Failed to get free space for " + missing + ": No such file or directory"},
                         {2, "- WARNING: Failed to get total space for " + missing + ": No such file or directory"}}));
}

TEST_F(ZqFileSystemUtilsTest, ListsFoldersAndReportsWhatIsNoFolder) {
  Write(folder_ / "a", "");
  Write(folder_ / ".b", "");
  fs::create_directories(folder_ / "c");
  const auto visible = ZqFileSystemUtils::ListFolderContents(folder_, false);
  // Folder entries come in no fixed order, so both sides are compared as sets. Hidden means a
  // leading dot, and the flag lets such names in.
  EXPECT_EQ(std::set<std::string>(visible.begin(), visible.end()), (std::set<std::string>{"a", "c"}));
  const auto all = ZqFileSystemUtils::ListFolderContents(folder_, true);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), (std::set<std::string>{"a", ".b", "c"}));
  EXPECT_TRUE(ZqFileSystemUtils::IsFolderEmpty(folder_ / "c"));
  EXPECT_FALSE(ZqFileSystemUtils::IsFolderEmpty(folder_));

  const fs::path file = folder_ / "a";
  // Both calls refuse a plain file but with different types, runtime_error here and
  // invalid_argument below. A caller that catches only one of them misses the other.
  try {
    ZqFileSystemUtils::ListFolderContents(file, false);
    FAIL() << "a file listed";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "ZqFileSystemUtils::ListFolderContents() Path is not a directory entry: '" + file.string() + "'");
  }
  try {
    ZqFileSystemUtils::IsFolderEmpty(file);
    FAIL() << "a file taken as a folder";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "static bool ZqFileSystemUtils::IsFolderEmpty(const std::filesystem::path &) The supplied path is "
                 "not a directory.");
  }
}

TEST_F(ZqFileSystemUtilsTest, GivesTheKindOfEachFailure) {
  Write(folder_ / "file", "x");
  fs::create_directories(folder_ / "closed");
  // Without any permission the folder can be neither listed nor entered, which provokes the two
  // PermissionDenied cases.
  fs::permissions(folder_ / "closed", fs::perms::none);
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* expected;
  };
  // Each action must throw, and ZqErrorKindText turns what it threw into the name compared.
  // Listing a plain file counts as NotFound, the same kind as a missing path. Creating over a
  // folder is InvalidInput even though that folder is closed, since the entry itself is of the
  // wrong type.
  const Case cases[] = {
      {"list a file", [&] { ZqFileSystemUtils::ListFolderContents(folder_ / "file", false); }, "NotFound"},
      {"list a closed folder", [&] { ZqFileSystemUtils::ListFolderContents(folder_ / "closed", false); },
       "PermissionDenied"},
      {"read a missing file", [&] { ZqFileSystemUtils::ReadContentsOfFile(folder_ / "missing", true); }, "NotFound"},
      {"read in a closed folder", [&] { ZqFileSystemUtils::ReadContentsOfFile(folder_ / "closed" / "f", true); },
       "PermissionDenied"},
      {"create in a missing folder", [&] { ZqFileSystemUtils::CreateFile(folder_ / "no" / "file"); }, "NotFound"},
      {"create over a folder", [&] { ZqFileSystemUtils::CreateFile(folder_ / "closed"); }, "InvalidInput"},
  };
  // Permissions do not stop the superuser.
  const bool permissionsHold = ::geteuid() != 0;
  for (const Case& c : cases) {
    if (!permissionsHold && std::string(c.expected) == "PermissionDenied") continue;
    EXPECT_EQ(ZqErrorKindText(c.action), c.expected) << c.name;
  }
  // Gives the owner access again, because a recursive delete has to open the folder to look
  // inside. The checks in the loop do not end the test on failure, so this line is still reached.
  fs::permissions(folder_ / "closed", fs::perms::owner_all);
}

TEST_F(ZqFileSystemUtilsTest, ReadsCreatesAndDeletesFiles) {
  const fs::path file = folder_ / "data.bin";
  // The length is given because the string would otherwise end at the zero byte and hold two
  // characters instead of four.
  Write(file, std::string("ab\0c", 4));
  // The result carries one zero more than the file has bytes, so four bytes come back as five
  // elements. Code that needs the length of the content has to subtract one.
  EXPECT_EQ(ZqFileSystemUtils::ReadContentsOfFile(file, true), (std::vector<char>{'a', 'b', '\0', 'c', '\0'}));
  // Creating over an existing file empties it and does not throw.
  ZqFileSystemUtils::CreateFile(file);
  EXPECT_EQ(fs::file_size(file), 0u);
  // An empty file still gives the closing zero, so the result is not an empty vector.
  EXPECT_EQ(ZqFileSystemUtils::ReadContentsOfFile(file, false), std::vector<char>{'\0'});
  try {
    ZqFileSystemUtils::ReadContentsOfFile(folder_ / "missing", true);
    FAIL() << "a missing file read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "ZqFileSystemUtils::ReadContensOfFile() failed to read file: " + (folder_ / "missing").string());
  }
  try {
    ZqFileSystemUtils::CreateFile(folder_ / "no" / "file");
    FAIL() << "a file made in a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to create file: " + (folder_ / "no" / "file").string());
  }
  // The modification time comes in whole seconds, so the remainder in nanoseconds is zero.
  EXPECT_EQ(ZqFileSystemUtils::GetLastModifiedTimestamp(file).GetNanoSeconds() % 1'000'000'000, 0);
  EXPECT_THROW(ZqFileSystemUtils::GetLastModifiedTimestamp(folder_ / "missing"), std::invalid_argument);
  // A copy that takes its source's modification time over is still changed now.
  const ZqTimestamp beforeCopy = ZqTimestamp::Now();
  // Setting the modification time a year back imitates such a copy. The system stamps the status
  // change itself with the current time, and a program cannot set that stamp this way.
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24 * 365));
  const std::optional<ZqTimestamp> changed = ZqFileSystemUtils::GetLastStatusChangeTimestamp(file);
  ASSERT_TRUE(changed.has_value());
  // Allows 20 ms, because the clock that stamps files ticks coarsely and may lag a little behind
  // Now().
  EXPECT_GE(changed->GetNanoSeconds() + 20'000'000, beforeCopy.GetNanoSeconds());
  // The margin is 1000 seconds, far less than the year taken off, so rounding to seconds cannot
  // disturb it.
  EXPECT_LT(ZqFileSystemUtils::GetLastModifiedTimestamp(file).GetNanoSeconds(),
            beforeCopy.GetNanoSeconds() - 1'000'000'000'000);
  // A missing file gives no value here, whereas GetLastModifiedTimestamp throws for it.
  EXPECT_FALSE(ZqFileSystemUtils::GetLastStatusChangeTimestamp(folder_ / "missing").has_value());

  fs::create_directories(folder_ / "dir" / "sub");
  // A folder is refused with false, the same answer as for a missing file two lines below.
  EXPECT_FALSE(ZqFileSystemUtils::DeleteFile(folder_ / "dir"));
  EXPECT_TRUE(ZqFileSystemUtils::DeleteFile(file));
  EXPECT_FALSE(ZqFileSystemUtils::DeleteFile(file));
  // The folder still holds "sub". A folder that is not empty throws, while one that is already
  // gone merely gives false.
  EXPECT_THROW(ZqFileSystemUtils::DeleteFolder(folder_ / "dir"), fs::filesystem_error);
  EXPECT_TRUE(ZqFileSystemUtils::DeleteFolder(folder_ / "dir" / "sub"));
  EXPECT_FALSE(ZqFileSystemUtils::DeleteFolder(folder_ / "dir" / "sub"));
  Write(folder_ / "dir" / "x" / "y", "1");
  EXPECT_TRUE(ZqFileSystemUtils::DeleteFolderRecursivly(folder_ / "dir"));
  EXPECT_FALSE(ZqFileSystemUtils::DeleteFolderRecursivly(folder_ / "dir"));
  // The refusals above stay out of the log, so the return value or the exception is their sole
  // trace.
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ZqFileSystemUtilsTest, CreatesFoldersOnce) {
  // Missing parents are made as well. The result tells whether the folder was created, so false
  // for an existing folder is no error.
  EXPECT_TRUE(ZqFileSystemUtils::CreateFolder(folder_ / "a" / "b", true));
  EXPECT_FALSE(ZqFileSystemUtils::CreateFolder(folder_ / "a" / "b", true));
  EXPECT_TRUE(ZqFileSystemUtils::IsFolder(folder_ / "a" / "b"));
  Write(folder_ / "file", "x");
  // A plain file stands where a parent folder is needed, which throws instead of returning false.
  EXPECT_THROW(ZqFileSystemUtils::CreateFolder(folder_ / "file" / "c", false), fs::filesystem_error);
  EXPECT_TRUE(logged_.empty());
}

// With an open umask, the modes show what the calls asked for at creation.
TEST_F(ZqFileSystemUtilsTest, CreatesPrivateFoldersAndFilesWithTheirModes) {
  // The umask belongs to the whole process, so the old one is kept and put back at the end. With 0
  // nothing is masked out, and a call that asked for too wide a mode would show it.
  const mode_t previous = ::umask(0);
  const auto mode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Masks out the file type bits that share st_mode, leaving the permissions with the set-id and
    // sticky bits.
    return info.st_mode & 07777;
  };
  // The trailing separator must not confuse the call, and the missing parent "a" is created on the
  // way.
  EXPECT_TRUE(ZqFileSystemUtils::CreatePrivateFolder(folder_ / "a" / "private/"));
  EXPECT_EQ(mode(folder_ / "a" / "private"), 0700u);
  ZqFileSystemUtils::CreatePrivateFile(folder_ / "a" / "private" / "key");
  EXPECT_EQ(mode(folder_ / "a" / "private" / "key"), 0600u);
  // An existing file is refused rather than reused, so a caller knows that the file and its mode
  // are its own. CreateFile, by contrast, empties what it finds.
  EXPECT_EQ(ZqErrorKindText([&] { ZqFileSystemUtils::CreatePrivateFile(folder_ / "a" / "private" / "key"); }),
            "AlreadyExists");
  // An existing folder is narrowed.
  fs::permissions(folder_ / "a" / "private", fs::perms::all);
  // False means that nothing was created, yet the call still had an effect: the mode goes from
  // 0777 to 0700.
  EXPECT_FALSE(ZqFileSystemUtils::CreatePrivateFolder(folder_ / "a" / "private"));
  EXPECT_EQ(mode(folder_ / "a" / "private"), 0700u);
  Write(folder_ / "file", "x");
  // Ties two failures together instead of naming the kind: a file in place of the folder must be
  // reported like a file used as a parent folder.
  EXPECT_EQ(ZqErrorKindText([&] { ZqFileSystemUtils::CreatePrivateFolder(folder_ / "file"); }),
            ZqErrorKindText([&] { ZqFileSystemUtils::CreateFile(folder_ / "file" / "x"); }));
  ::umask(previous);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ZqFileSystemUtilsTest, RenamesAndReportsFailures) {
  Write(folder_ / "from", "new");
  Write(folder_ / "to", "old");
  // The target exists, so this also shows that Rename replaces it; RenameWithoutReplacing is the
  // counterpart that refuses.
  EXPECT_TRUE(ZqFileSystemUtils::Rename(folder_ / "from", folder_ / "to", true));
  EXPECT_EQ(ZqFileSystemUtils::ReadContentsOfFile(folder_ / "to", true), (std::vector<char>{'n', 'e', 'w', '\0'}));
  EXPECT_FALSE(ZqFileSystemUtils::FileExists(folder_ / "from"));
  EXPECT_TRUE(logged_.empty());

  // The first rename took "from" away, so now the source is missing. Rename answers with false and
  // one log line, not with an exception.
  EXPECT_FALSE(ZqFileSystemUtils::Rename(folder_ / "from", folder_ / "to", false));
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].first, 1);
  EXPECT_EQ(logged_[0].second,
            "- ERROR: static bool ZqFileSystemUtils::Rename(const std::filesystem::path &, const std::filesystem::path "
            "&, bool) Error 'No such file or directory' src: '" +
                (folder_ / "from").string() + "' target: '" + (folder_ / "to").string() + "'");
}

// A taken name stays as it is, whatever names it; what is free is taken by files and folders alike.
TEST_F(ZqFileSystemUtilsTest, RenamesWithoutReplacingAnything) {
  // What stands at the new name before the move.
  enum class Target { Free, File, Folder, DanglingLink };
  struct Case {
    const char* name;
    bool folder;  // the entry moved is a folder
    Target target;
    bool moved;
  };
  // The two last targets of their groups are the telling ones. A plain rename would replace a
  // dangling link or, when moving a folder, an empty folder, and a check that follows links would
  // take the dangling link for a free name.
  const Case cases[] = {
      {"file to a free name", false, Target::Free, true},
      {"file onto a file", false, Target::File, false},
      {"file onto a folder", false, Target::Folder, false},
      {"file onto a dangling link", false, Target::DanglingLink, false},
      {"folder to a free name", true, Target::Free, true},
      {"folder onto a file", true, Target::File, false},
      {"folder onto an empty folder", true, Target::Folder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool sync : {false, true}) {
      // Each run gets a folder of its own, so the second pass with sync does not meet the entries
      // left by the first.
      const fs::path base = folder_ / (std::string(c.name) + (sync ? " synced" : ""));
      const fs::path from = base / "from";
      const fs::path to = base / "to";
      if (c.folder) {
        Write(from / "inside", "moved");
      } else {
        Write(from, "moved");
      }
      switch (c.target) {
        case Target::Free:
          break;
        case Target::File:
          Write(to, "kept");
          break;
        case Target::Folder:
          fs::create_directories(to);
          break;
        case Target::DanglingLink:
          fs::create_symlink(base / "nowhere", to);
          break;
      }
      EXPECT_EQ(ZqFileSystemUtils::RenameWithoutReplacing(from, to, sync), c.moved);
      // Looks at the entry itself without following links. The source must be gone exactly when
      // the move succeeded, so a copy left behind fails here.
      EXPECT_EQ(fs::exists(fs::symlink_status(from)), !c.moved);
      // Finds where the content must be now: at the new name after a move, at the old one after a
      // refusal, and one level deeper for a folder.
      const fs::path content = c.folder ? (c.moved ? to / "inside" : from / "inside") : (c.moved ? to : from);
      EXPECT_EQ(ZqFileSystemUtils::ReadContentsOfFile(content, true), (std::vector<char>{'m', 'o', 'v', 'e', 'd', 0}));
      if (c.target == Target::File) {
        EXPECT_EQ(ZqFileSystemUtils::ReadContentsOfFile(to, true), (std::vector<char>{'k', 'e', 'p', 't', 0}));
      }
      if (c.target == Target::DanglingLink) {
        // The link has to remain a link; a write through it would have created "nowhere" instead.
        EXPECT_TRUE(fs::is_symlink(to));
      }
    }
  }
  const fs::path missing = folder_ / "missing";
  EXPECT_EQ(
      ZqErrorText<std::system_error>([&] { ZqFileSystemUtils::RenameWithoutReplacing(missing, folder_ / "x", false); }),
      "static bool ZqFileSystemUtils::RenameWithoutReplacing(const std::filesystem::path &, const "
      "std::filesystem::path &, bool) cannot move '" +
          missing.string() + "' to '" + (folder_ / "x").string() + "': No such file or directory");
  EXPECT_FALSE(fs::exists(folder_ / "x"));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ZqFileSystemUtilsTest, RefusesAMoveWhoseEntryCannotBeFlushedFirst) {
  // A socket cannot be opened for the flush: what cannot be made durable does not replace the target.
  const fs::path socketPath = folder_ / "sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less leaves room for the closing zero that strcpy writes.
  ASSERT_LT(socketPath.native().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding creates the entry in the folder, and it stays there after the descriptor is closed.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  // With true the entry is flushed before it moves. Opening a socket's path fails with "No such
  // device or address", so the move is given up and the source stays in place.
  EXPECT_FALSE(ZqFileSystemUtils::Rename(socketPath, folder_ / "moved", true));
  EXPECT_FALSE(ZqFileSystemUtils::FileExists(folder_ / "moved"));
  EXPECT_TRUE(ZqFileSystemUtils::FileExists(socketPath));
  EXPECT_EQ(logged_, (std::vector<std::pair<ZqPrintLevel, std::string>>{
                         {1,
                          "- ERROR: static bool ZqFileSystemUtils::Rename(const std::filesystem::path &, const "
                          "std::filesystem::path &, bool) Error syncing dir: 'No such device or address' path: '" +
                              socketPath.string() + "'"}}));
}

TEST_F(ZqFileSystemUtilsTest, SyncsTheFileSystem) {
  Write(folder_ / "f", "x");
  EXPECT_TRUE(ZqFileSystemUtils::SyncFileAndWholeFileSystem(folder_ / "f"));
  // The missing file already fails at the open, which the "(open)" in the message marks.
  EXPECT_FALSE(ZqFileSystemUtils::SyncFileAndWholeFileSystem(folder_ / "missing"));
  EXPECT_EQ(logged_, (std::vector<std::pair<ZqPrintLevel, std::string>>{
                         {1,
                          "- ERROR: static bool ZqFileSystemUtils::SyncFileAndWholeFileSystem(const "
                          "std::filesystem::path &) Error syncing dir(open): 'No such file or directory' path: '" +
                              (folder_ / "missing").string() + "'"}}));
}

TEST_F(ZqFileSystemUtilsTest, CopiesFolderTrees) {
  Write(folder_ / "src" / "a", "A");
  Write(folder_ / "src" / ".hidden", "H");
  Write(folder_ / "src" / "sub" / "b", "B");
  EXPECT_TRUE(ZqFileSystemUtils::CopyDirectory(folder_ / "src", folder_ / "dst"));
  // Three files of one byte each, so 3 also proves that the hidden one was copied.
  EXPECT_EQ(ZqFileSystemUtils::GetFileSize(folder_ / "dst"), 3u);
  EXPECT_EQ(ZqFileSystemUtils::ReadContentsOfFile(folder_ / "dst" / "sub" / "b", true), (std::vector<char>{'B', 0}));
  EXPECT_TRUE(logged_.empty());

  // Three refusals in a row: an existing destination is not merged into, a plain file is no
  // source, and the parent of the destination has to exist. Each gives false and one log line, and
  // the order here fixes the indexes below.
  EXPECT_FALSE(ZqFileSystemUtils::CopyDirectory(folder_ / "src", folder_ / "dst"));
  EXPECT_FALSE(ZqFileSystemUtils::CopyDirectory(folder_ / "src" / "a", folder_ / "other"));
  EXPECT_FALSE(ZqFileSystemUtils::CopyDirectory(folder_ / "src", folder_ / "missing" / "dst"));
  ASSERT_EQ(logged_.size(), 3u);
  EXPECT_EQ(logged_[0].second, "- ERROR: Destination directory " + (folder_ / "dst").string() + " already exists.");
  EXPECT_EQ(logged_[1].second,
            "- ERROR: Source directory " + (folder_ / "src" / "a").string() + " does not exist or is not a directory.");
  // The error of the standard library is caught and logged as text. Just its start is compared,
  // since the rest holds paths and system wording.
  EXPECT_TRUE(logged_[2].second.starts_with("- ERROR: filesystem error: cannot create directory")) << logged_[2].second;
  EXPECT_FALSE(ZqFileSystemUtils::FileExists(folder_ / "other"));
}

TEST_F(ZqFileSystemUtilsTest, FindsAFreeNameForASideFile) {
  const fs::path take = folder_ / "take.wav";
  // Nothing with the postfix exists yet, so the path comes back unchanged.
  EXPECT_EQ(ZqFileSystemUtils::CreateUniquePostFixIfFileExists(take, "_metav1.json"), take);
  Write(folder_ / "take.wav_metav1.json", "");
  Write(folder_ / "take-2.wav_metav1.json", "");
  // The postfix is added for the lookup and left out of the result. "take.wav" and "take-2.wav"
  // both have a side file, so 3 is the first free number, and it goes in front of the ending.
  EXPECT_EQ(ZqFileSystemUtils::CreateUniquePostFixIfFileExists(take, "_metav1.json"), folder_ / "take-3.wav");
  Write(take, "");
  // With an empty postfix the path itself is looked up. "take.wav" exists now, but "take-2.wav"
  // has just a side file, so 2 is free.
  EXPECT_EQ(ZqFileSystemUtils::CreateUniquePostFixIfFileExists(take, ""), folder_ / "take-2.wav");
  Write(folder_ / "plain", "");
  // Without an ending the number goes at the end of the name.
  EXPECT_EQ(ZqFileSystemUtils::CreateUniquePostFixIfFileExists(folder_ / "plain", ""), folder_ / "plain-2");
}

TEST_F(ZqFileSystemUtilsTest, ResolvesRealPaths) {
  Write(folder_ / "real" / "f", "");
  fs::create_symlink(folder_ / "real", folder_ / "link");
  // The expected side is made canonical too, because the temporary folder may itself lie behind a
  // link.
  EXPECT_EQ(ZqFileSystemUtils::Realpath(folder_ / "link" / ".." / "link" / "f"), fs::canonical(folder_ / "real" / "f"));
  // Failure gives an empty path and a log line, so callers have to check for empty before they use
  // the result.
  EXPECT_EQ(ZqFileSystemUtils::Realpath(folder_ / "missing"), fs::path());
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].second,
            "- ERROR: static std::filesystem::path ZqFileSystemUtils::Realpath(const std::filesystem::path &) "
            "realpath failed");
}

}  // namespace
