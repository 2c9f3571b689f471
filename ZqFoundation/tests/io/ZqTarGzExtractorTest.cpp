// The tar.gz reader and the bounded unpacking: archives that GNU tar writes in its three forms
// unpack as tar unpacks them; a table of hostile payloads (tests/data/update/make-payload.py,
// with Python's tarfile) and damaged archives is refused with the member's name and leaves no
// file outside the folder; the bounds on bytes and members refuse before anything is written;
// nothing is written through a link that stands in the folder.
#include <zqf/io/ZqTarGzExtractor.h>
#include <zqf/io/ZqTarGzReader.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zq_tar_gz_extractor_test {

const std::string kPayloadScript = std::string(ZQ_TEST_DATA_DIR) + "/update/make-payload.py";

// Returns the message of a thrown std::exception, or a fixed text if nothing was thrown, so one
// comparison catches both a wrong message and a missing refusal.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Every file and folder below the folder with its permission bits and, for a file, its bytes.
std::string Tree(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat info {};
    // lstat describes a link itself and does not follow it to its target.
    lstat(it->path().c_str(), &info);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
    const std::string name = std::filesystem::relative(it->path(), folder).string();
    lines.push_back(S_ISDIR(info.st_mode) ? name + "/ " + mode
                                          : name + " " + mode + " " + ZqTestTempFolder::ReadFile(it->path()));
  }
  // The directory iterator promises no order, so two trees can be compared as text only after
  // sorting.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// 1 GiB is more than even the bomb's 600 MiB member, so that archive is refused only because its
// test lowers maxBytes. topFolder keeps its default unless a test sets it.
ZqTarGzExtractor::Limits Roomy() {
  ZqTarGzExtractor::Limits limits;
  limits.maxBytes = uint64_t{1} << 30;
  limits.maxMembers = 1000;
  return limits;
}

// SetUp builds the tree that the tests pack: echoloom-update, lib and one folder below it, with
// three files of which one is empty. It runs before each test and sets the modes again, so a test
// may change the tree without affecting the others.
class ZqTarGzExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A path too long for one ustar name field: tar writes it with a prefix, a GNU long name or a
    // pax header.
    const std::filesystem::path deep = mFolder / "source" / "echoloom-update" / "lib" / std::string(90, 'd');
    // The longest member path has 16 + 4 + 91 + 90 = 201 characters, while a ustar header has room
    // for 100 in the name and 155 in the prefix.
    std::filesystem::create_directories(deep);
    ZqTestTempFolder::WriteFile(mFolder / "service.py", "print('the update service')\n");
    ZqTestTempFolder::WriteFile(mFolder / "source" / "echoloom-update" / "software-update.py", "print('update')\n");
    ZqTestTempFolder::WriteFile(deep / std::string(90, 'l'), "long\n");
    ZqTestTempFolder::WriteFile(mFolder / "source" / "echoloom-update" / "empty", "");
    chmod((mFolder / "source" / "echoloom-update" / "software-update.py").c_str(), 0755);
    chmod((mFolder / "source" / "echoloom-update" / "empty").c_str(), 0600);
  }

  // A payload of make-payload.py.
  std::filesystem::path Payload(const std::string& kind) {
    const std::filesystem::path path = mFolder / (kind + ".tgz");
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions. If the script fails, the failure is recorded and the path is returned all the
    // same.
    EXPECT_EQ(zqtest::Run("/usr/bin/python3 " + kPayloadScript + " " + kind + " " + (mFolder / "service.py").string() +
                          " " + path.string())
                  .exitCode,
              0)
        << kind;
    return path;
  }

  // create_directories accepts a folder that exists and keeps its contents, so a name used before
  // gives the same folder again, as in the loop over the damaged archives.
  std::filesystem::path Fresh(const std::string& name) {
    const std::filesystem::path folder = mFolder / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

  ZqTestTempFolder mFolder;
};

TEST_F(ZqTarGzExtractorTest, UnpacksWhatGnuTarWritesAsTarUnpacksIt) {
  for (const char* format : {"gnu", "posix", "ustar"}) {
    SCOPED_TRACE(format);
    const std::filesystem::path archive = mFolder / (std::string(format) + ".tgz");
    ASSERT_EQ(zqtest::Run("tar czf " + archive.string() + " --format=" + format + " -C " +
                          (mFolder / "source").string() + " echoloom-update")
                  .exitCode,
              0);
    const std::filesystem::path byTar = Fresh(std::string("tar-") + format);
    // What tar unpacks is the reference. The umask is fixed in the command so that the reference
    // does not depend on the umask of the test run.
    ASSERT_EQ(
        zqtest::Run("umask 022 && tar xzf " + archive.string() + " --no-same-owner -C " + byTar.string()).exitCode, 0);
    const std::filesystem::path ours = Fresh(std::string("ours-") + format);
    ZqTarGzExtractor::Limits limits = Roomy();
    limits.topFolder = "echoloom-update";
    const ZqTarGzExtractor::Result result = ZqTarGzExtractor::Extract(archive, ours, limits);
    EXPECT_EQ(Tree(ours), Tree(byTar));
    EXPECT_EQ(result.members, 6u) << "three folders and three files";
    // (6 + 2) * 4096 = 32768: the files of 16 and 5 bytes count as a whole block of data each,
    // while the folders and the empty file add none.
    EXPECT_EQ(result.bytes, 6u * 4096 + 2 * 4096) << "each member's block and a block of data per non-empty file";
  }
}

TEST_F(ZqTarGzExtractorTest, ReadsConcatenatedGzipMembersAsOneStream) {
  const std::filesystem::path archive = mFolder / "two.tgz";
  // The first tar is cut in the middle of its member. One gzip part holds the 512-byte header, the
  // second holds the 512-byte data block and one block of zeros, and the third is the whole second
  // tar. The reader has to carry on over the end of a gzip part to reach the member's data.
  ASSERT_EQ(
      zqtest::Run("cd " + (mFolder / "source").string() +
                  " && tar cf - echoloom-update/software-update.py > ../one.tar && tar cf - echoloom-update/empty "
                  "> ../two.tar && head -c 512 ../one.tar | gzip > " +
                  archive.string() + " && tail -c +513 ../one.tar | head -c 1024 | gzip >> " + archive.string() +
                  " && gzip -c ../two.tar >> " + archive.string())
          .exitCode,
      0);
  const std::unique_ptr<ZqTarGzReader> reader = ZqTarGzReader::OpenFile(archive);
  const auto first = reader->Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, "echoloom-update/software-update.py");
  EXPECT_EQ(first->size, 16u);
  EXPECT_EQ(first->mode, 0755u);
  // The buffer is larger than the member. ReadData returns 16, the member's size, and the padding
  // that fills its tar block is not handed out.
  std::string data(64, '\0');
  data.resize(reader->ReadData(data.data(), data.size()));
  EXPECT_EQ(data, "print('update')\n");
  // The first archive's zero blocks end the archive: what follows is not read.
  EXPECT_FALSE(reader->Next());
  EXPECT_FALSE(reader->Next());
}

TEST_F(ZqTarGzExtractorTest, RefusesWhatCannotBeUnpackedSafely) {
  struct Case {
    std::string kind;
    std::string error;
  };
  const std::string onlyFiles = ": only files and folders are unpacked";
  // The whole message is compared, so a payload refused for another reason than its own fails the
  // test. The dotdot member starts with the right top folder, which means that comparing the first
  // folder alone would let it through.
  const std::vector<Case> cases = {
      {"symlink", "\"echoloom-update/link\" is a symbolic link" + onlyFiles},
      {"hardlink", "\"echoloom-update/hard\" is a hard link" + onlyFiles},
      {"device", "\"echoloom-update/null\" is a character device" + onlyFiles},
      {"fifo", "\"echoloom-update/pipe\" is a FIFO" + onlyFiles},
      {"absolute", "\"/echoloom-update/absolute\" is an absolute path"},
      {"dotdot", "\"echoloom-update/../escaped\" climbs out of its folder (\"..\")"},
      {"outside", "\"other/file\" lies outside the folder \"echoloom-update\""},
      {"truncated", "the archive ends inside its gzip data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::filesystem::path archive = Payload(c.kind);
    const std::filesystem::path into = Fresh("into-" + c.kind);
    ZqTarGzExtractor::Limits limits = Roomy();
    limits.topFolder = "echoloom-update";
    EXPECT_EQ(ErrorOf([&] { ZqTarGzExtractor::Extract(archive, into, limits); }), c.error);
    EXPECT_FALSE(std::filesystem::exists(mFolder / "escaped"));
    EXPECT_FALSE(std::filesystem::exists(into / "echoloom-update" / "link"));
  }
  // Bytes that are no tar.gz.
  struct Damage {
    std::string what;
    std::string bytes;
    std::string error;
  };
  // The layout is a 512-byte header, 16 bytes of data padded to 512, then zero blocks. The cuts
  // below are counted from it.
  const std::string tar =
      zqtest::RunForOutput("tar cf - -C " + (mFolder / "source").string() + " echoloom-update/software-update.py")
          .output;
  std::string badChecksum = tar;
  // Byte 5 is the second o of echoloom and becomes n, so the sum over the header is one lower than
  // the sum stored in it.
  badChecksum[5] ^= 1;
  // The bytes are wrapped in intact gzip data, which leaves the damage in the tar layer alone.
  // Each call overwrites the file raw.
  const auto gzipped = [this](const std::string& bytes) {
    ZqTestTempFolder::WriteFile(mFolder / "raw", bytes);
    return zqtest::RunForOutput("gzip -c " + (mFolder / "raw").string()).output;
  };
  // 300 bytes are less than one header, and 512 + 8 is a full header with 8 of the 16 bytes it
  // announces. The text in brackets for the plain tar is zlib's own.
  const std::vector<Damage> damages = {
      {"empty", "", "the archive is empty"},
      {"plain tar", tar, "the archive is not gzip-compressed tar data (zlib: incorrect header check)"},
      {"bad checksum", gzipped(badChecksum),
       "a tar header's checksum is wrong: the archive is damaged or no tar archive"},
      {"half a header", gzipped(tar.substr(0, 300)), "the archive ends inside a tar header"},
      {"short data", gzipped(tar.substr(0, 512 + 8)), "the archive ends inside a member's data"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    ZqTestTempFolder::WriteFile(mFolder / "damaged.tgz", d.bytes);
    EXPECT_EQ(ErrorOf([&] { ZqTarGzExtractor::Extract(mFolder / "damaged.tgz", Fresh("damaged"), Roomy()); }), d.error);
  }
}

// The bounds hold before a member is written: the bomb's 600 MB member is refused at its header,
// and the members before it are all that is written.
TEST_F(ZqTarGzExtractorTest, RefusesAMemberBeyondItsBoundsBeforeWritingIt) {
  const std::filesystem::path bomb = Payload("bomb");
  // The archive stays below 1 MiB, so its own size gives no hint of what it unpacks to.
  EXPECT_LT(std::filesystem::file_size(bomb), 1u << 20);
  const std::filesystem::path into = Fresh("bomb");
  ZqTarGzExtractor::Limits limits = Roomy();
  // 100 * 1048576 = 104857600, the limit named in the message. The member's 629145600 bytes are
  // 600 MiB.
  limits.maxBytes = 100 << 20;
  EXPECT_EQ(ErrorOf([&] { ZqTarGzExtractor::Extract(bomb, into, limits); }),
            "unpacking \"echoloom-update/zeros\" (629145600 bytes) passes the limit of 104857600 bytes");
  EXPECT_FALSE(std::filesystem::exists(into / "echoloom-update" / "zeros"));

  limits = Roomy();
  limits.maxMembers = 10;
  EXPECT_EQ(ErrorOf([&] { ZqTarGzExtractor::Extract(Payload("many"), Fresh("many"), limits); }),
            "the archive holds more than 10 members");
  // Exactly at the bound: two files of a block each and a block of data each.
  limits = Roomy();
  // The two files use up 16384 bytes exactly, and reaching the bound is allowed. With one byte
  // less, 16383, the same archive is refused.
  limits.maxBytes = 4 * 4096;
  const std::filesystem::path noservice = Payload("noservice");
  EXPECT_EQ(ErrorOf([&] { ZqTarGzExtractor::Extract(noservice, Fresh("exact"), limits); }), "(no error)");
  limits.maxBytes -= 1;
  EXPECT_NE(ErrorOf([&] { ZqTarGzExtractor::Extract(noservice, Fresh("below"), limits); }).find("passes the limit"),
            std::string::npos);
}

TEST_F(ZqTarGzExtractorTest, WritesNoMemberThroughALinkNorTwice) {
  const std::filesystem::path archive = mFolder / "plain.tgz";
  ASSERT_EQ(
      zqtest::Run("tar czf " + archive.string() + " -C " + (mFolder / "source").string() + " echoloom-update").exitCode,
      0);
  // A link in the folder where a member's folder would go.
  const std::filesystem::path into = Fresh("linked");
  std::filesystem::create_directories(mFolder / "elsewhere");
  // The link leads to a real folder, so a check that follows links would accept it as the member's
  // folder and the files would land in elsewhere.
  std::filesystem::create_directory_symlink(mFolder / "elsewhere", into / "echoloom-update");
  EXPECT_EQ(ErrorOf([&] { ZqTarGzExtractor::Extract(archive, into, Roomy()); }),
            "\"echoloom-update\" cannot be a folder: a file or link of that name is there");
  EXPECT_TRUE(std::filesystem::is_empty(mFolder / "elsewhere"));

  // The same member twice (appended again to the archive).
  ASSERT_EQ(zqtest::Run("cd " + (mFolder / "source").string() +
                        " && tar cf ../twice.tar echoloom-update/empty && tar rf ../twice.tar echoloom-update/empty && "
                        "gzip -f ../twice.tar")
                .exitCode,
            0);
  // tar appends only to an uncompressed archive, so gzip comes last and turns twice.tar into
  // twice.tar.gz. The second member is refused although it equals the first.
  EXPECT_EQ(ErrorOf([&] { ZqTarGzExtractor::Extract(mFolder / "twice.tar.gz", Fresh("twice"), Roomy()); }),
            "\"echoloom-update/empty\" appears twice");
}

TEST_F(ZqTarGzExtractorTest, DropsSetIdStickyAndOthersWriteBits) {
  const std::filesystem::path file = mFolder / "source" / "echoloom-update" / "software-update.py";
  // All twelve bits are set. Without 07000 (set-id and sticky) and 0022 (write for group and
  // others), 0755 is left.
  chmod(file.c_str(), 07777);
  const std::filesystem::path archive = mFolder / "modes.tgz";
  ASSERT_EQ(zqtest::Run("tar czf " + archive.string() + " -C " + (mFolder / "source").string() +
                        " echoloom-update/software-update.py")
                .exitCode,
            0);
  const std::filesystem::path into = Fresh("modes");
  ZqTarGzExtractor::Extract(archive, into, Roomy());
  struct stat info {};
  ASSERT_EQ(stat((into / "echoloom-update" / "software-update.py").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

}  // namespace zq_tar_gz_extractor_test
