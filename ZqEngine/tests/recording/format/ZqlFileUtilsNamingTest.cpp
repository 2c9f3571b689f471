// Recordings of every writable version read back through the version's reader, bundles, the
// streams lifetime manager, the standard names and the rename to them, and the search for
// recordings in a folder.
#include "Recording51TestSupport.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/StreamsLifetimeManager.h>
#include <core/module/ZqEngineModule.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/settings/ProcessingSettings.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/version/ZqBuildInfo.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zql_file_utils_naming_test {

namespace {

using namespace rec51;

// Writes the sample layout and blocks with the version's writer.
void WriteVersion(const std::string& path, FileVersion version, const std::vector<rec51::Block>& blocks) {
  // The layout is declared before the first block and the writer is closed at the end, so callers
  // find a finished recording. The empty map asks for no change of stream formats.
  const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(path, version, {});
  Declare(*writer);
  for (const rec51::Block& block : blocks) writer->AppendBlock(MakeBlock(block));
  writer->Close();
}

// Fills the lifetime manager's role and keeps what it was told.
class OpenedReaders : public ZqEngineModule, public StreamsLifetimeManager {
 public:
  static constexpr const char* kId = "com.brellix.test.OpenedReaders";
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return kId; }
  std::string GetModuleName() override { return "Opened readers"; }
  std::list<std::string> GetModuleRoles() override { return {StreamsLifetimeManager::kRoleId}; }
  // Keeps the shared pointer, so a reported reader stays alive as long as this module does, even
  // after the test has let go of its own. The lock is the one Opened takes.
  void StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) override {
    const std::lock_guard<std::mutex> lock(mutex);
    opened.emplace_back(path, std::move(streams));
  }
  // Returns a copy made under the lock, so a caller can walk through it while further reports come
  // in.
  std::vector<std::pair<std::string, std::shared_ptr<MultiplexedInputStreams>>> Opened() {
    const std::lock_guard<std::mutex> lock(mutex);
    return opened;
  }

 private:
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<MultiplexedInputStreams>>> opened;
};

// The settings of a product that wants the source identifier in its file names.
ProcessingSettings WithIdentifiers() {
  // Meant to be handed to ScopedProcessingSettings, which puts the settings in force until the end
  // of the enclosing scope. The other settings keep their defaults.
  ProcessingSettings settings;
  settings.sourceIdentifierInFileNames = true;
  return settings;
}

// GoogleTest builds a new fixture object for each test, so every test starts with a temporary
// folder of its own and cannot meet names that another test has taken.
class ZqlFileUtilsNamingTest : public ::testing::Test {
 protected:
  // Builds the expected name with the same time formatting as the timestamps themselves. The tests
  // thereby fix the layout, start, "_to_", end and then the rest, but not how a time is spelled.
  // The rest holds all that follows the end time, such as "_1a2b3c4d.veld".
  std::string Name(int64_t start, int64_t end, const std::string& rest) const {
    return ZqTimestamp(start).ToFileNameFriendlyUtcString(0) + "_to_" +
           ZqTimestamp(end).ToFileNameFriendlyUtcString(0) + rest;
  }
  ZqTestTempFolder folder;
};

TEST_F(ZqlFileUtilsNamingTest, EveryWritableVersionReadsBackItsBlocksAndIsReported) {
  ZqEngine engine(nullptr, false);
  auto module = std::make_unique<OpenedReaders>();
  // The raw pointer has to be taken before the move, which leaves the unique pointer empty. The
  // engine owns the module from then on, so this pointer must not be used after the engine is
  // gone.
  OpenedReaders* readers = module.get();
  engine.RegisterModule(std::move(module));
  engine.LoadModules(OpenedReaders::kId);

  const std::vector<rec51::Block> blocks = SampleBlocks(3);
  std::vector<std::string> paths;
  for (const FileVersion version : {FileVersion::Storage_Version_4_0, FileVersion::Storage_Version_4_0_Sliced,
                                    FileVersion::Storage_Version_4_1, FileVersion::Storage_Version_Int16,
                                    FileVersion::Storage_Version_5_1, FileVersion::Storage_Version_5_1_Sliced}) {
    // The version's text goes into the name because versions share extensions: 4.0 and 5.1 both
    // end in ".vel", and without the text the second would be written to the path of the first.
    const std::string path = (folder / ("take-" + ZqlFileUtils::FileVersionToString(version) +
                                        ZqlFileUtils::GetFileExtensionForVersion(version)))
                                 .string();
    WriteVersion(path, version, blocks);
    // Detection is checked apart from opening, so a failure tells whether the version was misread
    // or the reader went wrong.
    EXPECT_EQ(ZqlFileUtils::FindStorageVersion(path), version) << path;
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path, ZqPasswordOrDecryptionKey{}, {});
    EXPECT_EQ(reader->GetStreamGroupCount(), 2u) << path;
    EXPECT_EQ(reader->GetSourceAttributes().Get("Name").GetString(), "test source") << path;
    // Comparing inside EXPECT_TRUE keeps the full block lists out of the failure message, which
    // shows the path instead.
    EXPECT_TRUE(ReadAll(*reader) == blocks) << path;
    reader->Close();
    paths.push_back(path);
  }
  // Every reader that opened, under its path, and nothing for one that failed.
  ZqTestTempFolder::WriteFile(folder / "damaged.vel", "ZQLF\x05");
  // The damaged file holds the four magic bytes and one byte more, so it ends inside its version
  // number. Which error this gives is left open here; it matters that something is thrown and that
  // no reader is reported.
  EXPECT_NE(ZqThrownText([&] {
              ZqlFileUtils::GetCorrectInputStreamForFile((folder / "damaged.vel").string(), ZqPasswordOrDecryptionKey{},
                                                         {});
            }),
            kZqNothingThrown);
  std::vector<std::string> told;
  for (const auto& [path, streams] : readers->Opened()) {
    EXPECT_NE(streams, nullptr);
    told.push_back(path);
  }
  // Whole lists are compared, so this also proves the order of the reports, and that neither
  // writing a recording nor detecting its version reports anything.
  EXPECT_EQ(told, paths);
}

TEST_F(ZqlFileUtilsNamingTest, ABundleOpensTheRecordingListedLast) {
  ZqEngine engine(nullptr, false);
  auto module = std::make_unique<OpenedReaders>();
  OpenedReaders* readers = module.get();
  engine.RegisterModule(std::move(module));
  engine.LoadModules(OpenedReaders::kId);

  const std::filesystem::path bundle = folder / "take.zqbundle";
  std::filesystem::create_directories(bundle);
  // A bundle with a file that is no recording is treated like one without recordings: opening it
  // throws.
  ZqTestTempFolder::WriteFile(bundle / "labels.json", "{}");
  // The expected text begins with the signature of the function that throws, so changing its name
  // or parameters changes this text as well.
  EXPECT_EQ(ZqThrownText(
                [&] { ZqlFileUtils::GetCorrectInputStreamForFile(bundle.string(), ZqPasswordOrDecryptionKey{}, {}); }),
            "runtime_error: std::shared_ptr<MultiplexedInputStreams> (anonymous namespace)::OpenZqbundle(const "
            "std::string &, const MultiplexedInputStreams::PasswordOrDecryptionKey &, const std::function<bool "
            "(double)> &): ZqBundle did not contain any valid brellix recording.");

  WriteVersion((bundle / "one.vel").string(), FileVersion::Storage_Version_5_1, SampleBlocks(1));
  const auto single = ZqlFileUtils::GetCorrectInputStreamForFile(bundle.string(), ZqPasswordOrDecryptionKey{}, {});
  EXPECT_EQ(ReadAll(*single).size(), SampleBlocks(1).size());
  single->Close();

  WriteVersion((bundle / "two.vel").string(), FileVersion::Storage_Version_5_1, SampleBlocks(2));
  // The expected recording is worked out from the folder listing itself, as the order of that
  // listing is not assumed to be alphabetical. The last entry with a recording extension wins,
  // which passes over labels.json.
  std::string last;
  for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(bundle, false)) {
    if (ZqlFileUtils::HasRecordingExtension(entry)) last = (bundle / entry).string();
  }
  // The opening of the single recording has already been reported, so the check counts from here:
  // two more reports for two recordings.
  const size_t before = readers->Opened().size();
  const auto both = ZqlFileUtils::GetCorrectInputStreamForFile(bundle.string(), ZqPasswordOrDecryptionKey{}, {});
  const auto opened = readers->Opened();
  // An assertion that stops the test is needed here, because calling back() on an empty list would
  // be undefined behaviour.
  ASSERT_EQ(opened.size(), before + 2) << "both recordings opened";
  EXPECT_EQ(opened.back().first, last);
  // The number of blocks tells which recording was returned: one.vel was written from
  // SampleBlocks(1) and two.vel from SampleBlocks(2).
  EXPECT_EQ(ReadAll(*both).size(),
            last == (bundle / "two.vel").string() ? SampleBlocks(2).size() : SampleBlocks(1).size());
  both->Close();
}

TEST_F(ZqlFileUtilsNamingTest, StandardNamesAreTheTimesTheIdentifierAndTheExtension) {
  // The fields are given by position: start, end, identifier, version. The identifier is filled in
  // from the beginning, so the first names below show that it stays out unless it is asked for.
  const ZqlFileUtils::FileNamingMetadata metadata{ZqTimestamp(kBase), ZqTimestamp(kBase + 90 * kSecond), "1a2b3c4d",
                                                  FileVersion::Storage_Version_4_1};
  EXPECT_EQ(ZqlFileUtils::CalculateRecordingStandardFileName(metadata), Name(kBase, kBase + 90 * kSecond, ".veld"));
  auto int16 = metadata;
  int16.fileVersion = FileVersion::Storage_Version_Int16;
  EXPECT_EQ(ZqlFileUtils::CalculateRecordingStandardFileName(int16), Name(kBase, kBase + 90 * kSecond, ".zqlint16"));
  auto unknown = metadata;
  // A version without an extension makes naming throw, so no name without an ending is ever
  // returned for it.
  unknown.fileVersion = FileVersion::Unknown;
  EXPECT_EQ(ZqThrownText([&] { ZqlFileUtils::CalculateRecordingStandardFileName(unknown); }),
            "runtime_error: ZqlFileUtils::GetFileExtensionForVersion: File version not read");
  // Passing true asks for the identifier directly, without any setting. If the argument is left
  // out, the settings decide, as the checks at the end of this test show.
  EXPECT_EQ(ZqlFileUtils::CalculateRecordingStandardFileName(metadata, true),
            Name(kBase, kBase + 90 * kSecond, "_1a2b3c4d.veld"));
  // An identifier never takes the name out of its folder.
  auto slashed = metadata;
  // The slash turns into an underscore and the dots stay: "../up" becomes ".._up", and with the
  // joining underscore the name ends in "_.._up.veld".
  slashed.uniqueIdentifier = "../up";
  EXPECT_EQ(ZqlFileUtils::CalculateRecordingStandardFileName(slashed, true),
            Name(kBase, kBase + 90 * kSecond, "_.._up.veld"));

  // The settings in force decide, as the product's main module puts them.
  const ScopedProcessingSettings naming(WithIdentifiers());
  // The scoped settings last until the end of the test, so checks that expect names without an
  // identifier have to stand above them.
  EXPECT_EQ(ZqlFileUtils::CalculateRecordingStandardFileName(metadata),
            Name(kBase, kBase + 90 * kSecond, "_1a2b3c4d.veld"));
  auto anonymous = metadata;
  // An empty identifier takes its joining underscore with it: the name ends in ".veld", not in
  // "_.veld", although the setting is on.
  anonymous.uniqueIdentifier.clear();
  EXPECT_EQ(ZqlFileUtils::CalculateRecordingStandardFileName(anonymous), Name(kBase, kBase + 90 * kSecond, ".veld"));
}

TEST_F(ZqlFileUtilsNamingTest, ARecordingIsNamedFromItsContentsAndARenameNeverReplaces) {
  const std::vector<rec51::Block> blocks = SampleBlocks(4);
  // The time span of a recording ends at the timestamp of its last block, which gives the second
  // time in the expected names.
  const int64_t end = blocks.back().timestamp;
  const std::string path = (folder / "recording.vel").string();
  WriteVersion(path, FileVersion::Storage_Version_5_1, blocks);
  const std::string standard = Name(kBase, end, ".vel");
  // This overload takes a path and gets times and version from the recording itself, so the
  // present name "recording.vel" plays no part.
  EXPECT_EQ(ZqlFileUtils::CalculateRecordingStandardFileName(path), standard);

  const std::string renamed = ZqlFileUtils::RenameRecordingToStandardName(path);
  EXPECT_EQ(renamed, (folder / standard).string());
  EXPECT_FALSE(std::filesystem::exists(path));
  // The file that holds the name is the recording itself, so this is not a clash: the path comes
  // back unchanged and nothing is thrown.
  EXPECT_EQ(ZqlFileUtils::RenameRecordingToStandardName(renamed), renamed) << "already named";
  EXPECT_TRUE(std::filesystem::exists(renamed));

  // A second recording of the same times: its name is taken, so both stay as they are.
  const std::string second = (folder / "second.vel").string();
  WriteVersion(second, FileVersion::Storage_Version_5_1, blocks);
  // Both files are read before the refused rename and compared afterwards, so a replaced or partly
  // overwritten file would be noticed and not just a missing one.
  const std::vector<uint8_t> secondBytes = FileBytes(second);
  const std::vector<uint8_t> firstBytes = FileBytes(renamed);
  EXPECT_EQ(ZqThrownText([&] { ZqlFileUtils::RenameRecordingToStandardName(second); }),
            "runtime_error: ZqlFileUtils::RenameRecordingToStandardName: " + renamed + " exists, " + second +
                " keeps its name");
  EXPECT_EQ(FileBytes(second), secondBytes);
  EXPECT_EQ(FileBytes(renamed), firstBytes);

  // A sliced recording is a folder, renamed the same way.
  const std::string sliced = (folder / "sliced.vels").string();
  WriteVersion(sliced, FileVersion::Storage_Version_5_1_Sliced, blocks);
  EXPECT_EQ(ZqlFileUtils::RenameRecordingToStandardName(sliced), (folder / Name(kBase, end, ".vels")).string());
  const std::string slicedAgain = (folder / "again.vels").string();
  WriteVersion(slicedAgain, FileVersion::Storage_Version_5_1_Sliced, blocks);
  // Compares just the closing words, since the full message was checked above and the point here
  // is that folders are refused as files are.
  EXPECT_NE(ZqThrownText([&] { ZqlFileUtils::RenameRecordingToStandardName(slicedAgain); }).find(" keeps its name"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(slicedAgain));

  // With identifiers, the recording's own: the legacy one over its groups and streams here, as
  // it describes no array.
  const ScopedProcessingSettings naming(WithIdentifiers());
  // Calculating a name does not look at what is in the folder, so it works for this recording
  // although its plain standard name is taken.
  const std::string named = ZqlFileUtils::CalculateRecordingStandardFileName(second);
  // The 9 additional characters are the underscore and eight hexadecimal digits. The test stops if
  // the length is wrong, because the positions used below depend on it.
  ASSERT_EQ(named.size(), standard.size() + 9) << named;
  EXPECT_EQ(named.substr(0, standard.size() - 4), standard.substr(0, standard.size() - 4));
  // With a standard name of 40 characters the identified one has 49: the underscore stands at 36,
  // the digits at 37 to 44 and the dot at 45. The search starts at 40 - 3 = 37 and must find its
  // first character that is no digit at 49 - 4 = 45.
  EXPECT_EQ(named.find_first_not_of("0123456789abcdef", standard.size() - 3), named.size() - 4) << named;
}

// A finished recording is named from what it holds; one that cannot be read so, from the
// metadata. A taken name is never replaced: the next free "_<n>" before the extension is used.
TEST_F(ZqlFileUtilsNamingTest, AFinishedRecordingTakesTheFirstFreeStandardName) {
  const std::vector<rec51::Block> blocks = SampleBlocks(4);
  const int64_t end = blocks.back().timestamp;
  // Times the recordings do not hold: only the unreadable ones are named from them.
  const ZqlFileUtils::FileNamingMetadata metadata{ZqTimestamp(kBase + 3600 * kSecond),
                                                  ZqTimestamp(kBase + 3700 * kSecond), "1a2b3c4d",
                                                  FileVersion::Storage_Version_5_1};
  // Has no extension yet, because the cases put a number between the times and the extension.
  const std::string standard = Name(kBase, end, "");
  const std::string fromMetadata = Name(kBase + 3600 * kSecond, kBase + 3700 * kSecond, ".vel");
  // A dangling link holds the second free name.
  std::filesystem::create_symlink(folder / "nowhere", folder / (standard + "_2.vel"));
  struct Case {
    std::string written;   // the recording's file name, "" for a damaged file
    FileVersion version;   // of a written recording
    std::string expected;  // its name afterwards
  };
  // The cases share one folder and build on each other, so their order matters. The first takes
  // the plain name and the second "_1"; the third finds "_2" held by the link and gets "_3". Names
  // are compared with their extension, so the sliced recordings begin again at the plain name with
  // ".vels".
  const std::vector<Case> cases = {
      {"one.zqr", FileVersion::Storage_Version_5_1, standard + ".vel"},
      {"two.zqr", FileVersion::Storage_Version_5_1, standard + "_1.vel"},
      {"three.zqr", FileVersion::Storage_Version_5_1, standard + "_3.vel"},
      {"sliced.vels", FileVersion::Storage_Version_5_1_Sliced, standard + ".vels"},
      {"again.vels", FileVersion::Storage_Version_5_1_Sliced, standard + "_1.vels"},
      {"", FileVersion::Storage_Version_5_1, fromMetadata},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string path = (folder / c.written).string();
    // An empty name joined to the folder gives the folder itself, so the path has to be set anew
    // before the damaged file is written.
    if (c.written.empty()) {
      path = (folder / "damaged.zqr").string();
      ZqTestTempFolder::WriteFile(path, "ZQLF\x05");
    } else {
      WriteVersion(path, c.version, blocks);
    }
    EXPECT_EQ(ZqlFileUtils::RenameRecordingToFreeStandardName(path, metadata, true), (folder / c.expected).string());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(folder / c.expected));
  }
  // The check looks at the link itself. Calling exists() would follow it and report false because
  // its target is missing, even with the link still in place.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / (standard + "_2.vel")));
  // A recording that has its name keeps it.
  const std::string named = (folder / (standard + ".vel")).string();
  // Its own name does not count as taken. Otherwise this recording would move on to "_4", as "_1"
  // to "_3" are in use by now.
  EXPECT_EQ(ZqlFileUtils::RenameRecordingToFreeStandardName(named, metadata, false), named);
  // An encrypted one cannot be read without its password: the metadata name it, the identifier as
  // the product wants it.
  const std::string secret = (folder / "secret.zqr").string();
  {
    // The writer is used directly because WriteVersion has no way to pass a key. The scheme is set
    // after opening and before the layout and the blocks are written, and the inner scope ends the
    // writer before the rename.
    auto writer = std::make_shared<StreamsStorageWriter_5_1>();
    writer->Open(secret);
    writer->SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, TestKey());
    Declare(*writer);
    for (const rec51::Block& block : blocks) writer->AppendBlock(MakeBlock(block));
    writer->Close();
  }
  // Switched on here and not earlier, since the names expected by the cases above carry no
  // identifier.
  const ScopedProcessingSettings naming(WithIdentifiers());
  EXPECT_EQ(ZqlFileUtils::RenameRecordingToFreeStandardName(secret, metadata, false),
            (folder / Name(kBase + 3600 * kSecond, kBase + 3700 * kSecond, "_1a2b3c4d.vel")).string());
}

TEST_F(ZqlFileUtilsNamingTest, AFreeRecordingPathIsThePathOrTheFirstFreeNumberedOne) {
  const std::string path = (folder / "2024-03-18T10.00.00UTC_ab.zqr").string();
  // A path that nothing holds is returned as it is, without a number.
  EXPECT_EQ(ZqlFileUtils::FreeRecordingPath(path), path);
  ZqTestTempFolder::WriteFile(path, "x");
  // The number goes before the last dot. The dots inside the time "10.00.00" do not count as the
  // start of the extension.
  EXPECT_EQ(ZqlFileUtils::FreeRecordingPath(path), (folder / "2024-03-18T10.00.00UTC_ab_1.zqr").string());
  // A link that points nowhere still occupies its name, so "_1" is passed over and "_2" comes
  // next.
  std::filesystem::create_symlink(folder / "nowhere", folder / "2024-03-18T10.00.00UTC_ab_1.zqr");
  EXPECT_EQ(ZqlFileUtils::FreeRecordingPath(path), (folder / "2024-03-18T10.00.00UTC_ab_2.zqr").string());
  // Slash, space and colon each become one underscore, so the length stays the same; letters,
  // digits, hyphen, underscore and dot are kept.
  EXPECT_EQ(ZqlFileUtils::FileNameSafeIdentifier("site/array one:ab-1_2.3"), "site_array_one_ab-1_2.3");
}

TEST_F(ZqlFileUtilsNamingTest, AnEncryptedRecordingIsNotNamedAndStays) {
  const std::string path = (folder / "secret.vel").string();
  {
    auto writer = std::make_shared<StreamsStorageWriter_5_1>();
    writer->Open(path);
    writer->SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, TestKey());
    Declare(*writer);
    for (const rec51::Block& block : SampleBlocks(1)) writer->AppendBlock(MakeBlock(block));
    writer->Close();
  }
  // This rename gets no metadata to fall back on, unlike RenameRecordingToFreeStandardName, so a
  // recording that needs a key cannot be named and the call throws.
  EXPECT_EQ(ZqThrownText([&] { ZqlFileUtils::RenameRecordingToStandardName(path); }),
            "runtime_error: ZqlFileUtils::CalculateRecordingStandardFileName: encrypted files not supported");
  EXPECT_TRUE(std::filesystem::exists(path));
  // A single entry in the folder shows that the failed attempt left no second file beside the
  // original.
  EXPECT_EQ(ZqFileSystemUtils::ListFolderContents(folder.Path(), true).size(), 1u);
}

TEST_F(ZqlFileUtilsNamingTest, AFolderHoldsRecordingsByTheProductsEndingsOrTheFurtherOnes) {
  // An empty folder gives the false that the next checks start from.
  EXPECT_FALSE(ZqlFileUtils::FolderContainsRecordings(folder.Path().string(), {"zqr"}));
  ZqTestTempFolder::WriteFile(folder / "interrupted.zqr", "x");
  EXPECT_TRUE(ZqlFileUtils::FolderContainsRecordings(folder.Path().string(), {"zqr"}));
  // The same file no longer counts once its ending is not passed in: "zqr" is not among the
  // endings that are known without being named.
  EXPECT_FALSE(ZqlFileUtils::FolderContainsRecordings(folder.Path().string(), {}));
  // Further endings are given without the dot and match in their exact case, so neither ".zqr" nor
  // "ZQR" finds interrupted.zqr.
  EXPECT_FALSE(ZqlFileUtils::FolderContainsRecordings(folder.Path().string(), {".zqr", "ZQR"}));
  std::filesystem::create_directories(folder / "inner");
  ZqTestTempFolder::WriteFile(folder / "inner" / "take.vel", "x");
  ZqTestTempFolder::WriteFile(folder / ".hidden.vel", "x");
  EXPECT_FALSE(ZqlFileUtils::FolderContainsRecordings(folder.Path().string(), {})) << "no sub-folders, no hidden";
  // The search goes by the name alone: a plain file holding one letter counts as a recording
  // because of its ending.
  ZqTestTempFolder::WriteFile(folder / "take.zqbundle", "x");
  EXPECT_TRUE(ZqlFileUtils::FolderContainsRecordings(folder.Path().string(), {}));
}

// A copy's note names the product the settings in force give, and the engine's version alone
// without a product; no engine is asked.
TEST_F(ZqlFileUtilsNamingTest, ACopysNoteNamesTheProductOfTheSettingsInForce) {
  // Without an engine the product text can come from the settings alone, so the checks below would
  // prove little if one existed.
  ASSERT_FALSE(ZqEngine::HasInstance());
  EXPECT_EQ(ZqlFileUtils::ChangeNote("cut").Get("product").GetString(), zqf::GetVersion().ToString(ZqVersion::Full));
  ProcessingSettings product;
  product.productText = "MAST-9.8.7";
  {
    // Ends with the inner block, after which the earlier settings are in force again and the note
    // falls back to the engine's version.
    const ScopedProcessingSettings inForce(product);
    const ZqKeyValueList note = ZqlFileUtils::ChangeNote("cut");
    EXPECT_EQ(note.Get("product").GetString(), "MAST-9.8.7");
    EXPECT_EQ(note.Get("description").GetString(), "cut");
  }
  EXPECT_EQ(ZqlFileUtils::ChangeNote("cut").Get("product").GetString(), zqf::GetVersion().ToString(ZqVersion::Full));
}

}  // namespace

}  // namespace zql_file_utils_naming_test
