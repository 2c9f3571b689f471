/*
 * Checks the reading and writing of zip archives in memory and in files, and the file and stream
 * helpers beside them. Archives come from the library's own writers, from the zip and python3
 * tools, and from TwoEntryArchive, whose bytes tests then change through DataOffsetOf and
 * PatchDirectorySize. A writer is filled and finalized, and its result is opened with a reader.
 * Text gives the same output for the same arguments, so a test makes the expected content again
 * instead of keeping it. Failures are compared by message or by kind, and a failed extraction must
 * leave the target as it was.
 */
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqStreamTestData.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zq_zip_archive_test {

namespace fs = std::filesystem;

namespace {

// Compressible text: repeated words with a few random ones.
std::string Text(size_t size, unsigned seed) {
  static const char* kWords[] = {"sound ", "map ", "beam ", "array ", "level ", "\n"};
  // The standard fixes the numbers that mt19937 yields for a seed, and the plain modulo avoids the
  // library's distributions, whose results may differ between platforms. So Text(20000, 4) is the
  // same string wherever it is called.
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += kWords[random() % 6];
  // The loop stops at or above the wanted size, and the last word is cut to fit.
  text.resize(size);
  return text;
}

std::shared_ptr<const ZqDataBlock> Block(const std::string& text) { return ZqHeapDataBlock::CreateFromString(text); }

std::string Quoted(const fs::path& path) { return zqtest::Quoted(path.string()); }

struct Entry {
  std::string name;
  std::string content;
};

// The order matters: WriteSampleFileArchive takes the compression level from an entry's place, and
// the in-memory test expects the names back in this order. The set covers compressible text,
// random bytes, an empty entry and a long run of zeros.
const std::vector<Entry>& SampleEntries() {
  static const std::vector<Entry> entries = {
      {"readme.txt", Text(5000, 1)},
      {"data/random.bin", zqtest::RandomBytes(300 * 1024, 2)},
      {"data/empty.bin", ""},
      {"Zeros.raw", std::string(100000, '\0')},
  };
  return entries;
}

// Where the data of the entry named `name` starts (after its local header).
size_t DataOffsetOf(const std::string& archive, const std::string& name) {
  const std::string header("PK\x03\x04", 4);
  // The four signature bytes may also turn up by chance inside an entry's data. The search then
  // goes on from the next byte, because the name is compared as well.
  for (size_t at = archive.find(header); at != std::string::npos; at = archive.find(header, at + 1)) {
    // Lengths are stored low byte first. The cast to uint8_t is needed where char is signed: a
    // byte from 0x80 up would turn negative and set all higher bits in the or.
    const auto nameLength =
        static_cast<uint16_t>(static_cast<uint8_t>(archive[at + 26]) | static_cast<uint8_t>(archive[at + 27]) << 8);
    const auto extraLength =
        static_cast<uint16_t>(static_cast<uint8_t>(archive[at + 28]) | static_cast<uint8_t>(archive[at + 29]) << 8);
    // The fixed part of a local header has 30 bytes, followed by the name and the extra field. A
    // header at 4096 with the name stored.bin and no extra field gives 4096 + 30 + 10 = 4136.
    if (archive.compare(at + 30, nameLength, name) == 0) return at + 30 + nameLength + extraLength;
  }
  return std::string::npos;
}

// Sets the uncompressed size in the central directory record of `name`.
void PatchDirectorySize(std::string& archive, const std::string& name, uint32_t size) {
  // This signature marks a central directory record. Its fixed part has 46 bytes, with the
  // uncompressed size at 24 and the name's length at 28.
  const std::string header("PK\x01\x02", 4);
  for (size_t at = archive.find(header); at != std::string::npos; at = archive.find(header, at + 1)) {
    const auto nameLength =
        static_cast<uint16_t>(static_cast<uint8_t>(archive[at + 28]) | static_cast<uint8_t>(archive[at + 29]) << 8);
    if (archive.compare(at + 46, nameLength, name) == 0) {
      // Writes the size low byte first: 21000 is 0x5208 and becomes 08 52 00 00. The local header,
      // the checksum and the data keep their old values, so the record alone is wrong.
      for (int i = 0; i < 4; ++i) archive[at + 24 + i] = static_cast<char>(size >> (8 * i));
      return;
    }
  }
  // FAIL returns from this helper only. The test is marked as failed but runs on.
  FAIL() << "no directory record for " << name;
}

// An in-memory archive with one stored and one deflated entry.
std::string TwoEntryArchive(const std::string& stored, const std::string& deflated) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "a.zip";
  auto writer = ZqIoUtils::CreateZipFileArchive(path.string());
  // Stored without compression, the entry's bytes stand in the archive as they are. A test can
  // then change one byte of content without breaking a deflate stream.
  writer->AddData("stored.bin", *Block(stored), ZqIoUtils::CompressionLevel::None);
  writer->AddData("deflated.txt", *Block(deflated), ZqIoUtils::CompressionLevel::Default);
  writer->Finalize();
  // The writer is gone before the file is read, so nothing of the archive can still be held back
  // in it.
  writer.reset();
  return ZqTestTempFolder::ReadFile(path);
}

TEST(ZqZipArchiveTest, InMemoryArchiveReadsBackInOrder) {
  auto writer = ZqIoUtils::CreateZipArchive();
  for (const Entry& entry : SampleEntries()) {
    ASSERT_TRUE(writer->AddData(entry.name, *ZqHeapDataBlock::CreateFromString(entry.content))) << entry.name;
  }
  // The in-memory writer answers a duplicate name with false, while the file writer throws for it,
  // as WriterFailuresHaveTheirTexts shows.
  EXPECT_FALSE(writer->AddData("readme.txt", *Block("again")));  // the name is taken
  const std::shared_ptr<const ZqDataBlock> archive = writer->Finalize();
  // A writer can be finalized only once; the second call throws. The message contains the
  // signature of the function, so a change to that signature shows up here.
  EXPECT_EQ(ZqErrorText([&] { writer->Finalize(); }),
            "virtual std::shared_ptr<ZqDataBlock> ZipArchiveWriter::Finalize() mz_zip_writer_finalize_heap_archive "
            "failed.");
  writer.reset();  // the block outlives its writer

  auto reader = ZqIoUtils::OpenZipArchive(archive);
  std::vector<std::string> expectedNames;
  for (const Entry& entry : SampleEntries()) expectedNames.push_back(entry.name);
  EXPECT_EQ(reader->GetFileNames(), expectedNames);
  for (const Entry& entry : SampleEntries()) {
    EXPECT_EQ(zqtest::BytesOf(*reader->ExtractFile(entry.name)), entry.content) << entry.name;
    EXPECT_FALSE(reader->IsDirectory(entry.name));
  }
  // Names are found without regard to letter case.
  EXPECT_EQ(zqtest::BytesOf(*reader->ExtractFile("README.TXT")), SampleEntries()[0].content);
  EXPECT_FALSE(reader->IsDirectory("zeros.RAW"));
  // Both lookups report an unknown name by throwing, so IsDirectory does not answer false for an
  // entry that is not there.
  EXPECT_EQ(ZqErrorText([&] { reader->ExtractFile("missing"); }), "cannot find file in zip");
  EXPECT_EQ(ZqErrorText([&] { reader->IsDirectory("missing"); }), "cannot find file in zip");
}

TEST(ZqZipArchiveTest, RefusesWhatIsNoArchive) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "text.zip", "this is plain text, not an archive\n");
  // A missing file and a file of another kind give the same text here. FailuresCarryTheirKinds
  // tells them apart as NotFound and InvalidInput.
  EXPECT_EQ(ZqErrorText([&] { ZqIoUtils::OpenZipArchive((folder / "text.zip").string()); }), "No zip archive");
  EXPECT_EQ(ZqErrorText([&] { ZqIoUtils::OpenZipArchive((folder / "missing.zip").string()); }), "No zip archive");
  // The two letters that begin a zip signature are not enough to pass as an archive.
  EXPECT_EQ(ZqErrorText([&] { ZqIoUtils::OpenZipArchive(Block("PK not really")); }), "No zip archive");
  EXPECT_EQ(ZqErrorText([&] { ZqIoUtils::OpenZipArchive(Block("")); }), "No zip archive");
}

TEST(ZqZipArchiveTest, WriterFailuresHaveTheirTexts) {
  ZqTestTempFolder folder;
  EXPECT_EQ(ZqErrorText([&] { ZqIoUtils::CreateZipFileArchive((folder / "no/such/a.zip").string()); }),
            "Failed to create zip file");
  auto file = ZqIoUtils::CreateZipFileArchive((folder / "a.zip").string());
  EXPECT_EQ(ZqErrorText([&] { file->Finalize(); }), "Failed to finalize zip file");  // nothing added
  EXPECT_EQ(ZqErrorText([&] { file->AddFile("x", (folder / "missing").string(), 2); }),
            "Failed to add file to zip archive");
  // The same writer has just failed to finalize and to add a file, and it still takes data
  // afterwards.
  file->AddData("x", *Block("1"), 2);
  EXPECT_EQ(ZqErrorText([&] { file->AddData("x", *Block("2"), 2); }), "Failed to add data to zip file");
  auto memory = ZqIoUtils::CreateZipArchive();
  // A folder given in place of a file is refused.
  EXPECT_EQ(ZqErrorText([&] { memory->AddFile("x", folder.Path().string(), 2); }), "Failed to add file to zip archive");
  EXPECT_EQ(ZqErrorText([&] { memory->Finalize(); }),
            "virtual std::shared_ptr<ZqDataBlock> ZipArchiveWriter::Finalize() mz_zip_writer_finalize_heap_archive "
            "failed.");
}

// Writes the sample entries (levels 0 to 3 and 7, from data and from files) into a file archive.
fs::path WriteSampleFileArchive(const ZqTestTempFolder& folder) {
  const fs::path path = folder / "sample.zip";
  auto writer = ZqIoUtils::CreateZipFileArchive(path.string());
  int level = 0;
  for (const Entry& entry : SampleEntries()) {
    // The levels follow the order of the entries: readme.txt gets 0, data/random.bin 1,
    // data/empty.bin 2 and Zeros.raw 3. The check script relies on this when it expects readme.txt
    // to be stored.
    writer->AddData(entry.name, *Block(entry.content), level++ % 4);
  }
  const std::string text = Text(200000, 9);
  ZqTestTempFolder::WriteFile(folder / "text.txt", text);
  // One text goes in at three levels. The check script expects level 0 to be stored, level 2 to be
  // deflated, and level 7 to come out at the same compressed size as level 2.
  writer->AddFile("level2.txt", (folder / "text.txt").string(), 2);
  writer->AddFile("level7.txt", (folder / "text.txt").string(), 7);
  writer->AddFile("level0.txt", (folder / "text.txt").string(), 0);
  EXPECT_TRUE(writer->Finalize());
  return path;
}

TEST(ZqZipArchiveTest, FileArchiveStartsWithReservedZerosAndReadsBack) {
  ZqTestTempFolder folder;
  const fs::path path = WriteSampleFileArchive(folder);
  const std::string bytes = ZqTestTempFolder::ReadFile(path);
  ASSERT_GT(bytes.size(), 4096u);
  // A file archive begins with 4096 zero bytes, and the first local header follows directly behind
  // them. An in-memory archive has no such gap, so its first header is at 0.
  EXPECT_EQ(bytes.substr(0, 4096), std::string(4096, '\0'));
  EXPECT_EQ(bytes.substr(4096, 4), std::string("PK\x03\x04", 4));

  // The same archive is opened by path and as a block in memory, and both readers must give the
  // same result.
  for (const auto& reader : {ZqIoUtils::OpenZipArchive(path.string()),
                             ZqIoUtils::OpenZipArchive(ZqIoUtils::GetFileContentAsDatablock(path.string()))}) {
    // The 3 are the level files, which WriteSampleFileArchive adds beyond the sample entries.
    EXPECT_EQ(reader->GetFileNames().size(), SampleEntries().size() + 3);
    for (const Entry& entry : SampleEntries()) {
      EXPECT_EQ(zqtest::BytesOf(*reader->ExtractFile(entry.name)), entry.content) << entry.name;
    }
    EXPECT_EQ(zqtest::BytesOf(*reader->ExtractFile("level7.txt")), Text(200000, 9));
  }
}

// unzip and python3's zipfile are the judges of what we write.
TEST(ZqZipArchiveTest, ArchivesWePassUnzipAndPythonZipfile) {
  ZQ_REQUIRE_TOOL("unzip");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZqTestTempFolder folder;
  const fs::path fileArchive = WriteSampleFileArchive(folder);
  auto writer = ZqIoUtils::CreateZipArchive();
  for (const Entry& entry : SampleEntries()) writer->AddData(entry.name, *Block(entry.content));
  const fs::path memoryArchive = folder / "memory.zip";
  ZqIoUtils::WriteDataBlockToFile(writer->Finalize(), memoryArchive.string());

  const fs::path expected = folder / "expected";
  for (const Entry& entry : SampleEntries()) {
    // Names such as data/random.bin need their folder before the file can be written.
    fs::create_directories((expected / entry.name).parent_path());
    ZqTestTempFolder::WriteFile(expected / entry.name, entry.content);
  }
  // testzip returns None when the checksum of each entry is right. Contents are compared only
  // where the expected folder has a file of that name, and the levels are checked only if
  // level7.txt is present, so one script serves both archives.
  const std::string script = R"(
import sys, zipfile, os
path, expected, first_offset = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(path) as z:
    assert z.testzip() is None
    infos = z.infolist()
    assert infos[0].header_offset == first_offset, infos[0].header_offset
    for info in infos:
        data = z.read(info)
        name = os.path.join(expected, info.filename)
        if os.path.exists(name):
            assert data == open(name, 'rb').read(), info.filename
    sizes = {i.filename: i for i in infos}
    if 'level7.txt' in sizes:
        assert sizes['level7.txt'].compress_size == sizes['level2.txt'].compress_size
        assert sizes['level0.txt'].compress_type == zipfile.ZIP_STORED
        assert sizes['level2.txt'].compress_type == zipfile.ZIP_DEFLATED
        assert sizes['readme.txt'].compress_type == zipfile.ZIP_STORED
)";
  ZqTestTempFolder::WriteFile(folder / "check.py", script);
  struct Case {
    fs::path archive;
    int firstOffset;
  };
  for (const Case& c : {Case{fileArchive, 4096}, Case{memoryArchive, 0}}) {
    const zqtest::CommandResult unzip = zqtest::Run("unzip -t " + Quoted(c.archive));
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    // unzip warns about extra bytes at the beginning when the offsets in an archive do not count
    // from the start of the file. The absence of a warning shows that the offsets include the 4096
    // reserved bytes.
    EXPECT_EQ(unzip.output.find("warning"), std::string::npos) << unzip.output;
    const zqtest::CommandResult python =
        zqtest::Run("/usr/bin/python3 " + Quoted(folder / "check.py") + " " + Quoted(c.archive) + " " +
                    Quoted(expected) + " " + std::to_string(c.firstOffset));
    EXPECT_EQ(python.exitCode, 0) << c.archive << ": " << python.output;
  }
}

TEST(ZqZipArchiveTest, ReadsArchivesMadeByZip) {
  ZQ_REQUIRE_TOOL("zip");
  ZqTestTempFolder folder;
  const fs::path source = folder / "tree";
  fs::create_directories(source / "sub");
  const std::string big = zqtest::RandomBytes(700 * 1024, 5);
  const std::string text = Text(40000, 6);
  ZqTestTempFolder::WriteFile(source / "sub" / "big.bin", big);
  ZqTestTempFolder::WriteFile(source / "Notes.txt", text);
  struct stat info {};
  ::stat((source / "Notes.txt").c_str(), &info);

  // The first round lets zip deflate, and with -0 it only stores, so the reader meets both
  // methods.
  for (const std::string options : {"-q -r", "-q -r -0"}) {
    const fs::path archive = folder / "made.zip";
    // zip adds to an archive that exists. Without the removal the second round would start from
    // the entries of the first.
    fs::remove(archive);
    const zqtest::CommandResult zip =
        zqtest::Run("cd " + Quoted(source) + " && zip " + options + " " + Quoted(archive) + " .");
    ASSERT_EQ(zip.exitCode, 0) << zip.output;
    auto reader = ZqIoUtils::OpenZipArchive(archive.string());
    const std::vector<std::string> names = reader->GetFileNames();
    // With -r zip records folders as entries of their own, with a slash at the end of the name.
    EXPECT_NE(std::find(names.begin(), names.end(), "sub/"), names.end());
    EXPECT_TRUE(reader->IsDirectory("sub/"));
    EXPECT_FALSE(reader->IsDirectory("sub/big.bin"));
    EXPECT_EQ(zqtest::BytesOf(*reader->ExtractFile("sub/big.bin")), big);
    EXPECT_EQ(zqtest::BytesOf(*reader->ExtractFile("notes.txt")), text);

    const fs::path extracted = folder / "notes.out";
    EXPECT_TRUE(reader->ExtractFileToPath("Notes.txt", extracted.string()));
    EXPECT_EQ(ZqTestTempFolder::ReadFile(extracted), text);
    // ExtractFileToPath also gives the file the modification time recorded in the archive, so it
    // is compared with the time of the source file.
    struct stat out {};
    ::stat(extracted.c_str(), &out);
    EXPECT_LE(std::abs(static_cast<long>(out.st_mtime - info.st_mtime)), 2);  // zip keeps two-second steps
  }
}

TEST(ZqZipArchiveTest, EntryFailingItsCrcIsAnErrorNeverData) {
  std::string archive = TwoEntryArchive(zqtest::RandomBytes(5000, 3), Text(20000, 4));
  const size_t at = DataOffsetOf(archive, "stored.bin");
  ASSERT_NE(at, std::string::npos);
  // An exclusive or with a value other than zero is sure to change the byte. Sizes and structure
  // stay intact, which leaves the CRC as the one thing that can reveal the change.
  archive[at + 100] = static_cast<char>(archive[at + 100] ^ 0x5a);
  auto reader = ZqIoUtils::OpenZipArchive(Block(archive));
  EXPECT_EQ(ZqErrorText([&] { reader->ExtractFile("stored.bin"); }), "failed to extract data");
  ZqTestTempFolder folder;
  const fs::path target = folder / "out.bin";
  EXPECT_EQ(ZqErrorText([&] { reader->ExtractFileToPath("stored.bin", target.string()); }),
            "Could not extract: stored.bin to " + target.string());
  EXPECT_FALSE(fs::exists(target));  // no bad data is left behind
  // The damage is confined to one entry, and the same reader still extracts the other after two
  // failures.
  EXPECT_EQ(zqtest::BytesOf(*reader->ExtractFile("deflated.txt")), Text(20000, 4));
}

TEST(ZqZipArchiveTest, EntryShorterThanItsRecordIsAnError) {
  std::string archive = TwoEntryArchive("abc", Text(20000, 4));
  // The record now promises 21000 bytes while the data inflates to 20000.
  PatchDirectorySize(archive, "deflated.txt", 20000 + 1000);
  auto reader = ZqIoUtils::OpenZipArchive(Block(archive));
  EXPECT_EQ(ZqErrorText([&] { reader->ExtractFile("deflated.txt"); }), "failed to extract data");
  ZqTestTempFolder folder;
  EXPECT_THROW(reader->ExtractFileToPath("deflated.txt", (folder / "x").string()), std::runtime_error);
  EXPECT_FALSE(fs::exists(folder / "x"));
}

TEST(ZqZipArchiveTest, FailuresCarryTheirKinds) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "text.zip", "this is plain text, not an archive\n");
  std::string corrupt = TwoEntryArchive(zqtest::RandomBytes(5000, 3), "abc");
  corrupt[DataOffsetOf(corrupt, "stored.bin") + 100] ^= 0x5a;
  // The actions below hold this reader by reference and use it when the loop calls them, so it has
  // to live as long as the table.
  auto reader = ZqIoUtils::OpenZipArchive(Block(corrupt));
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* expected;
  };
  const Case cases[] = {
      {"open plain text", [&] { ZqIoUtils::OpenZipArchive((folder / "text.zip").string()); }, "InvalidInput"},
      {"open a missing file", [&] { ZqIoUtils::OpenZipArchive((folder / "missing.zip").string()); }, "NotFound"},
      {"open a block of text", [&] { ZqIoUtils::OpenZipArchive(Block("PK not really")); }, "InvalidInput"},
      {"create in a missing folder", [&] { ZqIoUtils::CreateZipFileArchive((folder / "no/a.zip").string()); },
       "NotFound"},
      {"extract a missing entry", [&] { reader->ExtractFile("missing"); }, "NotFound"},
      {"extract a corrupt entry", [&] { reader->ExtractFile("stored.bin"); }, "InvalidInput"},
      {"extract a corrupt entry to a file",
       [&] { reader->ExtractFileToPath("stored.bin", (folder / "out.bin").string()); }, "InvalidInput"},
      {"extract into a missing folder",
       [&] { reader->ExtractFileToPath("deflated.txt", (folder / "no" / "out.txt").string()); }, "NotFound"},
      {"extract out of the folder", [&] { ZqIoUtils::GetExtractionPath(folder.Path(), "../x"); }, "InvalidInput"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorKindText(c.action), c.expected) << c.name;
  }
}

TEST(ZqZipArchiveTest, ClaimedSizeBeyondWhatTheArchiveCanHoldIsRefused) {
  std::string archive = TwoEntryArchive("abc", Text(20000, 4));
  // About 4 GiB claimed for a few kilobytes of deflated data, and a stored entry claiming more
  // than it stores.
  PatchDirectorySize(archive, "deflated.txt", 0xfffffff0u);
  // A stored entry takes as many bytes in the archive as it has content, so 3 stored bytes cannot
  // be 1000.
  PatchDirectorySize(archive, "stored.bin", 1000);
  auto reader = ZqIoUtils::OpenZipArchive(Block(archive));
  // Deflate expands at most about 1032 to 1, so a few kilobytes can give some megabytes but not 4
  // GiB. The time limit shows that the claim is turned down without working through such an
  // amount. steady_clock is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZqErrorText([&] { reader->ExtractFile("deflated.txt"); }), "failed to extract data");
  EXPECT_EQ(ZqErrorText([&] { reader->ExtractFile("stored.bin"); }), "failed to extract data");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(ZqZipArchiveTest, ExtractionPathsStayInsideTheTargetFolder) {
  const fs::path folder = "/target";
  // Two dots count only as a whole part of the path, so a..b, ..a and a part of three dots are
  // ordinary names.
  for (const std::string name : {"a.txt", "dir/b.txt", "dir/", "a..b", "..a/b", "x/.../y"}) {
    EXPECT_EQ(ZqIoUtils::GetExtractionPath(folder, name), folder / name) << name;
  }
  // A backslash counts as a separator too. The name a/.. is refused although it would end at the
  // target folder itself and not above it, and so is an empty name.
  for (const std::string name : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "..", "\\x", "a\\..\\..\\x"}) {
    EXPECT_EQ(ZqErrorText([&] { ZqIoUtils::GetExtractionPath(folder, name); }),
              "Zip entry name leaves the target folder: " + name)
        << name;
  }
}

TEST(ZqZipArchiveTest, ReadsWholeFilesAndStreams) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "file.txt").string();
  ZqIoUtils::WriteStringToFile("hello zip", path);
  EXPECT_EQ(ZqIoUtils::GetFileContentAsString(path), "hello zip");
  ZqIoUtils::WriteDataBlockToFile(Block("block bytes"), path);
  EXPECT_EQ(zqtest::BytesOf(*ZqIoUtils::GetFileContentAsDatablock(path)), "block bytes");

  // Five characters from 10 on are replaced by the first five digits, 01234, so the string keeps
  // its 50 characters and has a mark at a known offset.
  auto stream = ZqBufferIoStream::Open(std::string(50, 'x').replace(10, 5, "0123456789", 5));
  // The position is put away from 0 on purpose. Finding the mark at 10 shows that the helper reads
  // from the start of the stream, and the 7 afterwards shows that it puts the position back.
  stream->SetReadPosition(7);
  EXPECT_EQ(ZqIoUtils::GetStreamContentAsString(stream).substr(10, 5), "01234");
  EXPECT_EQ(stream->GetReadPosition(), 7);
  // 10 + 100 reaches past the 50 bytes and throws instead of giving a shorter block.
  EXPECT_THROW(ZqIoUtils::GetStreamContentAsDatablock(stream, 10, 100), ZqEndOfStreamException);
  // A length of -1 means up to the end, here 50 - 10 = 40 bytes.
  const auto tail = ZqIoUtils::GetStreamContentAsDatablock(stream, 10, -1);
  EXPECT_EQ(tail->Size(), 40u);
  EXPECT_EQ(zqtest::BytesOf(*tail).substr(0, 5), "01234");
  EXPECT_EQ(stream->GetReadPosition(), 7);
}

TEST(ZqZipArchiveTest, SpecialFilesAreReadToTheirEndAndCutAtTheFirstZero) {
  ZqTestTempFolder folder;
  const std::string text = Text(10000, 8);
  ZqTestTempFolder::WriteFile(folder / "special", text);
  EXPECT_EQ(ZqIoUtils::GetFileContentForSpecialFiles((folder / "special").string()), text);
  // The length is given because the constructor would otherwise stop at the zero: 6 + 1 + 5 = 12.
  ZqTestTempFolder::WriteFile(folder / "zero", std::string("before\0after", 12));
  EXPECT_EQ(ZqIoUtils::GetFileContentForSpecialFiles((folder / "zero").string()), "before");
  // Files under /proc report a size of 0 on Linux although they have content, so they must be read
  // until no more comes and not by their size.
  EXPECT_FALSE(ZqIoUtils::GetFileContentForSpecialFiles("/proc/self/status").empty());
}

}  // namespace

TEST(ZqZipArchiveTest, FailedExtractionKeepsThePreviousFile) {
  const std::string deflated = Text(20000, 4);
  std::string crc = TwoEntryArchive(zqtest::RandomBytes(5000, 3), deflated);
  // Only stored.bin is damaged in this archive. Its deflated.txt stays good and is used for the
  // successful extraction at the end.
  crc[DataOffsetOf(crc, "stored.bin") + 100] ^= 0x5a;
  std::string longer = TwoEntryArchive("abc", deflated);
  // The data inflates to 20000 bytes while the record says 19000, so the entry goes on past its
  // promised end.
  PatchDirectorySize(longer, "deflated.txt", 20000 - 1000);
  std::string shorter = TwoEntryArchive("abc", deflated);
  PatchDirectorySize(shorter, "deflated.txt", 20000 + 1000);
  std::string implausible = TwoEntryArchive("abc", deflated);
  PatchDirectorySize(implausible, "deflated.txt", 0xfffffff0u);
  const struct {
    const char* name;
    std::string archive;
    const char* entry;
  } cases[] = {
      {"failing its CRC", crc, "stored.bin"},
      {"longer than its record", longer, "deflated.txt"},
      {"shorter than its record", shorter, "deflated.txt"},
      {"claiming more than the archive can hold", implausible, "deflated.txt"},
  };
  for (const auto& c : cases) {
    ZqTestTempFolder folder;
    const fs::path target = folder / "out.bin";
    ZqTestTempFolder::WriteFile(target, "previous");
    auto reader = ZqIoUtils::OpenZipArchive(Block(c.archive));
    EXPECT_EQ(ZqErrorText([&] { reader->ExtractFileToPath(c.entry, target.string()); }),
              std::string("Could not extract: ") + c.entry + " to " + target.string())
        << c.name;
    EXPECT_EQ(ZqTestTempFolder::ReadFile(target), "previous") << c.name;
    // The target is the one file in the folder, so a temporary file left over from the failed
    // extraction would be counted too.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1) << c.name;
  }

  // A good entry replaces the file, which keeps its mode; nothing else is left in the folder.
  ZqTestTempFolder folder;
  const fs::path target = folder / "out.txt";
  ZqTestTempFolder::WriteFile(target, "previous");
  // The mode is 0640, which differs from the 0644 that a new file gets under the common umask 022,
  // so a file created anew without taking over the mode would be noticed.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(ZqIoUtils::OpenZipArchive(Block(crc))->ExtractFileToPath("deflated.txt", target.string()));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(target), deflated);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

// Entry kinds as python3's zipfile records them for each host system, beside what Info-ZIP's
// zip stores for a real tree with a link.
TEST(ZqZipArchiveTest, EntriesReportTheirKindsAndSizes) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZqTestTempFolder folder;
  const fs::path archive = folder / "kinds.zip";
  // In create_system 3 stands for Unix, where the upper 16 bits of external_attr hold the file
  // mode, and 0 for MS-DOS, where 0x10 in the low byte marks a folder. The entries mix these
  // signs, some of them in conflict, to settle which one decides.
  const std::string script = R"(
import sys, zipfile, stat
def add(z, name, data, system, attributes):
    info = zipfile.ZipInfo(name)
    info.create_system = system
    info.external_attr = attributes
    z.writestr(info, data)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    add(z, 'unix/file.txt', b'12345', 3, (stat.S_IFREG | 0o644) << 16)
    add(z, 'unix/dir/', b'', 3, (stat.S_IFDIR | 0o755) << 16 | 0x10)
    add(z, 'unix/link', b'../../etc/passwd', 3, (stat.S_IFLNK | 0o777) << 16)
    add(z, 'unix/fifo', b'', 3, (stat.S_IFIFO | 0o644) << 16)
    add(z, 'unix/modeless/', b'', 3, 0)
    add(z, 'unix/regular-slash/', b'', 3, (stat.S_IFREG | 0o644) << 16)
    add(z, 'dos/file.bin', b'abc', 0, 0x20)
    add(z, 'dos/attribute-folder', b'', 0, 0x10)
    add(z, 'dos/slash-folder/', b'', 0, 0)
    add(z, 'dos/link-bits-ignored', b'xy', 0, (stat.S_IFLNK | 0o777) << 16)
)";
  ZqTestTempFolder::WriteFile(folder / "make.py", script);
  const zqtest::CommandResult python =
      zqtest::Run("/usr/bin/python3 " + Quoted(folder / "make.py") + " " + Quoted(archive));
  ASSERT_EQ(python.exitCode, 0) << python.output;

  using Kind = ZqIoUtils::ArchiveReader::EntryKind;
  struct Expected {
    std::string name;
    Kind kind;
    uint64_t size;
  };
  // A slash at the end makes a folder even if the mode says regular file or is missing. Mode bits
  // are ignored for a DOS entry, so its link bits leave a plain file. A link's size is the length
  // of its target: ../../etc/passwd has 16 characters.
  const std::vector<Expected> expected = {
      {"unix/file.txt", Kind::File, 5},       {"unix/dir/", Kind::Folder, 0},
      {"unix/link", Kind::SymbolicLink, 16},  {"unix/fifo", Kind::Other, 0},
      {"unix/modeless/", Kind::Folder, 0},    {"unix/regular-slash/", Kind::Folder, 0},
      {"dos/file.bin", Kind::File, 3},        {"dos/attribute-folder", Kind::Folder, 0},
      {"dos/slash-folder/", Kind::Folder, 0}, {"dos/link-bits-ignored", Kind::File, 2},
  };
  auto reader = ZqIoUtils::OpenZipArchive(archive.string());
  const std::vector<ZqIoUtils::ArchiveReader::EntryInfo> entries = reader->GetEntries();
  // The loop indexes entries by the length of expected, so a wrong count has to end the test here.
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name) << i;
    EXPECT_EQ(entries[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
  }
  EXPECT_EQ(reader->GetFileNames().size(), entries.size());

  ZQ_REQUIRE_TOOL("zip");
  const fs::path tree = folder / "tree";
  fs::create_directories(tree / "sub");
  ZqTestTempFolder::WriteFile(tree / "sub" / "data.txt", "payload");
  fs::create_symlink("sub/data.txt", tree / "alias");
  const fs::path made = folder / "made.zip";
  // With -y zip stores the link itself. Without it alias would be packed as a copy of the file it
  // leads to.
  const zqtest::CommandResult zip = zqtest::Run("cd " + Quoted(tree) + " && zip -q -r -y " + Quoted(made) + " .");
  ASSERT_EQ(zip.exitCode, 0) << zip.output;
  std::vector<std::pair<std::string, Kind>> kinds;
  for (const auto& entry : ZqIoUtils::OpenZipArchive(made.string())->GetEntries()) {
    kinds.emplace_back(entry.name, entry.kind);
  }
  // zip takes the files in the order in which it finds them in the folder, so the list is sorted
  // before it is compared.
  std::sort(kinds.begin(), kinds.end());
  const std::vector<std::pair<std::string, Kind>> zipKinds = {
      {"alias", Kind::SymbolicLink}, {"sub/", Kind::Folder}, {"sub/data.txt", Kind::File}};
  EXPECT_EQ(kinds, zipKinds);
}

TEST(ZqZipArchiveTest, ContainedEntryNamesStayBelowTheFolderOnEverySystem) {
  for (const std::string name : {"a.txt", "dir/b.txt", "dir/", "a..b", "..a/b", "x/.../y", "x.zqclassifier/"}) {
    EXPECT_TRUE(ZqIoUtils::IsContainedEntryName(name)) << name;
  }
  // Here a\b is refused even without two dots, since a backslash separates folders on Windows. The
  // name dir/../ is refused for its middle part, although it leads back to the folder itself.
  for (const std::string name : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "..", "\\x", "a\\b", "dir/../"}) {
    EXPECT_FALSE(ZqIoUtils::IsContainedEntryName(name)) << name;
  }
  // The length keeps the zero and the b in the name. A function that takes a C string would stop
  // at the zero and see only a.
  EXPECT_FALSE(ZqIoUtils::IsContainedEntryName(std::string("a\0b", 3)));
}

}  // namespace zq_zip_archive_test
