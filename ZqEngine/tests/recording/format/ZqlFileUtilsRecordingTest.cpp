/*
 * Tests the helpers that name, detect, open and create recordings, largely by running tables of
 * cases through a loop. Detection goes by the ending of a folder or by the first bytes of a file,
 * and the version it finds selects the reader that the registry supplies for opening. Writers are
 * chosen by the version the caller asks for. Tests that need a readable recording first make a
 * small one with WriteInt16Recording, and files are kept in temporary folders that belong to one
 * test or one case. The registry is shared by the whole process, so the test that adds a reader to
 * it takes it out again.
 */
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/StreamsStorageReaderInt16.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

namespace zql_file_utils_recording_test {

namespace {

// Makes the first bytes of a recording: four characters of magic, then major and minor as 16-bit
// numbers with the low byte first. Version 4, 2 becomes the bytes 04 00 02 00. The text after them
// keeps a reader from meeting the end of the file right behind the version. The magic must have at
// least four characters, as exactly four are copied.
std::string Prefix(const char* magic, uint16_t major, uint16_t minor) {
  std::string bytes(magic, 4);
  bytes.push_back(static_cast<char>(major & 0xFF));
  bytes.push_back(static_cast<char>(major >> 8));
  bytes.push_back(static_cast<char>(minor & 0xFF));
  bytes.push_back(static_cast<char>(minor >> 8));
  return bytes + "rest of the recording";
}

TEST(ZqlFileUtilsRecordingTest, VersionNamesAndExtensions) {
  struct Case {
    // A plain number, so the table can also hold values such as 7 and 13 that have neither a text
    // nor an extension of their own.
    int32_t version;
    const char* text;
    const char* extension;  // null: refused with the error below
    const char* error;
  };
  // The numbers are written out, so reordering the enumeration would fail here. Version 0 and the
  // values without a name share the text "Unknown" but are refused with different errors.
  const std::vector<Case> cases = {
      {0, "Unknown", nullptr, "ZqlFileUtils::GetFileExtensionForVersion: File version not read"},
      {1, "3.2", ".vel", nullptr},
      {2, "4.0", ".vel", nullptr},
      {3, "4.0_sliced", ".vels", nullptr},
      {4, "4.1", ".veld", nullptr},
      {5, "int16", ".zqlint16", nullptr},
      {6, "5.1", ".vel", nullptr},
      {7, "Unknown", nullptr, "ZqlFileUtils::GetFileExtensionForVersion: Unknown file version"},
      {8, "zqbundle", ".zqbundle", nullptr},
      {9, "zqsimulation", ".zqsimulation", nullptr},
      {10, "4.0_over_https", ".vel", nullptr},
      {11, "5.1_over_https", ".vel", nullptr},
      {12, "5.1_sliced", ".vels", nullptr},
      {13, "Unknown", nullptr, "ZqlFileUtils::GetFileExtensionForVersion: Unknown file version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const auto version = static_cast<FileVersion>(c.version);
    EXPECT_EQ(ZqlFileUtils::FileVersionToString(version), c.text);
    if (c.extension != nullptr) {
      EXPECT_EQ(ZqlFileUtils::GetFileExtensionForVersion(version), c.extension);
    } else {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqlFileUtils::GetFileExtensionForVersion(version); }), c.error);
    }
  }
}

TEST(ZqlFileUtilsRecordingTest, OnlyBundlesAreReadWhileWrittenAndCutAtTheirStart) {
  struct Case {
    std::string path;
    bool bundle;
  };
  // The ending is compared exactly, dot and case included. ".veld" alone qualifies, while "veld",
  // "take.VELD" and a path with a slash after the ending do not. None of these paths exists, so
  // the answer comes from the text alone.
  const std::vector<Case> cases = {
      {"take.veld", true},
      {"/recordings/2026/take.veld", true},
      {".veld", true},
      {"veld", false},
      {"take.vel", false},
      {"take.vels", false},
      {"take.veld/", false},
      {"take.VELD", false},
      {"take.veld.json", false},
      {"take.zqlint16", false},
      {"take.zqbundle", false},
      {"take.zqsimulation", false},
      {"", false},
      {"take.veld.vel", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqlFileUtils::RecordingSupportSimultaneousReadAndWrite(c.path), c.bundle) << c.path;
    EXPECT_EQ(ZqlFileUtils::RecordingSupportTruncation(c.path), c.bundle) << c.path;
  }
}

TEST(ZqlFileUtilsRecordingTest, VersionDetectionTable) {
  // How a case is laid out on disk: an empty folder, a single file, a file cut into slices, or a
  // folder with a sliced description inside.
  enum class Kind { Folder, File, SlicedFolder, DescribedFolder };
  struct Case {
    const char* name;
    Kind kind;
    std::string content;
    std::optional<FileVersion> version;  // empty: InvalidInputStreamsException with the text
    std::string error;
  };
  // The start shared by the detection errors. "<path>" stands for the case's real path, which is
  // not known until the temporary folder exists, and is filled in before the comparison.
  const std::string damaged =
      "static FileVersion ZqlFileUtils::FindStorageVersion(const std::string &) "
      "Unsupported fileformat or damaged file: ";
  // Among folders with a description, minor versions 1 and 2 are both reported as 4.1, and 3 is
  // refused. A single file with version 4.1 is refused as well, and a file named .zqlint16 is
  // judged by its content. The old format has its magic after four other bytes; its string is
  // given the length 8 because the zero bytes would otherwise end it early.
  const std::vector<Case> cases = {
      {"a.zqbundle", Kind::Folder, "", FileVersion::Storage_Version_ZqBundle, ""},
      {"a.zqlint16", Kind::Folder, "", FileVersion::Storage_Version_Int16, ""},
      {"a.zqsimulation", Kind::Folder, "", FileVersion::Storage_Version_ZqSimulation, ""},
      {"described-4-2", Kind::DescribedFolder, Prefix("ZQRD", 4, 2), FileVersion::Storage_Version_4_1, ""},
      {"described-4-1", Kind::DescribedFolder, Prefix("ZQRD", 4, 1), FileVersion::Storage_Version_4_1, ""},
      {"described-4-3", Kind::DescribedFolder, Prefix("ZQRD", 4, 3), std::nullopt, damaged + "<path>"},
      {"sliced-4-0.vels", Kind::SlicedFolder, Prefix("ZQLF", 4, 0), FileVersion::Storage_Version_4_0_Sliced, ""},
      {"sliced-5-1.vels", Kind::SlicedFolder, Prefix("ZQLF", 5, 1), FileVersion::Storage_Version_5_1_Sliced, ""},
      {"sliced-5-0.vels", Kind::SlicedFolder, Prefix("ZQLF", 5, 0), std::nullopt,
       damaged + "<path>" + damaged + "<path>"},
      {"old.vel", Kind::File, std::string("\x20\0\0\0ZQLF", 8), FileVersion::Storage_Version_3_2, ""},
      {"four.vel", Kind::File, Prefix("ZQLF", 4, 0), FileVersion::Storage_Version_4_0, ""},
      {"five.vel", Kind::File, Prefix("ZQLF", 5, 1), FileVersion::Storage_Version_5_1, ""},
      {"four-one.vel", Kind::File, Prefix("ZQLF", 4, 1), std::nullopt,
       "ZqlFileUtils::GetFileVersion Unsupported fileformat: <path> (ZQLF) (4,1)"},
      {"named.zqlint16", Kind::File, Prefix("ZQLF", 5, 1), FileVersion::Storage_Version_5_1, ""},
  };
  ZqTestTempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder / c.name;
    switch (c.kind) {
      // The folder stays empty, so its ending alone has to decide the version.
      case Kind::Folder:
        std::filesystem::create_directory(path);
        break;
      case Kind::File:
        ZqTestTempFolder::WriteFile(path, c.content);
        break;
      case Kind::SlicedFolder:
        // The content is first written as an ordinary file and then converted in place, so the
        // same path is a folder of slices afterwards.
        ZqTestTempFolder::WriteFile(path, c.content);
        ZqSlicedFileIoStream::ConvertToSliced(path, 1024);
        break;
      case Kind::DescribedFolder:
        std::filesystem::create_directory(path);
        // The version is in the description file, not in the folder's name, and that file is
        // itself stored in slices.
        ZqTestTempFolder::WriteFile(path / "meta.zqdesc", c.content);
        ZqSlicedFileIoStream::ConvertToSliced(path / "meta.zqdesc", 1024);
        break;
    }
    if (c.version) {
      EXPECT_EQ(ZqlFileUtils::FindStorageVersion(path.string()), *c.version);
      continue;
    }
    std::string expected = c.error;
    // Runs until no placeholder is left, because the error for sliced version 5.0 contains the
    // path twice. 6 is the length of "<path>".
    for (size_t at = expected.find("<path>"); at != std::string::npos; at = expected.find("<path>"))
      expected.replace(at, 6, path.string());
    EXPECT_EQ(ZqErrorText<InvalidInputStreamsException>([&] { ZqlFileUtils::FindStorageVersion(path.string()); }),
              expected);
  }
}

TEST(ZqlFileUtilsRecordingTest, FileErrorsPassThroughDetection) {
  ZqTestTempFolder folder;
  // Five bytes reach past the magic but not to the end of the version. The end-of-stream error
  // comes through as it is and is not turned into a format error.
  ZqTestTempFolder::WriteFile(folder / "short.vel", "ZQLF\x04");
  EXPECT_THROW(ZqlFileUtils::FindStorageVersion((folder / "short.vel").string()), ZqEndOfStreamException);
  // Handlers are tried in order, so the one for format errors has to come first; behind the
  // general one it would never run. Any other standard exception passes, and its exact type is
  // left open.
  try {
    ZqlFileUtils::FindStorageVersion((folder / "missing.vel").string());
    ADD_FAILURE() << "detected";
  } catch (const InvalidInputStreamsException&) {
    ADD_FAILURE() << "a missing file is no format error";
  } catch (const std::exception&) {
  }
  // Nothing listens on this loopback port: the resource cannot be fetched.
  ZqTestTempFolder::WriteFile(folder / "remote.vel", "https://127.0.0.1:1/take.vel\n");
  // A small file holding a web address is taken as a reference to a remote recording. Only the
  // start of the message is compared, since rfind with position 0 matches nowhere else, and the
  // rest depends on how the connection fails.
  EXPECT_EQ(ZqErrorText<InvalidInputStreamsException>([&] {
              ZqlFileUtils::FindStorageVersion((folder / "remote.vel").string());
            }).rfind("ZqlFileUtils::GetFileVersion failed to retrive remote resource: ", 0),
            0u);
}

TEST(ZqlFileUtilsRecordingTest, FormatMappingTable) {
  struct Case {
    std::string type;
    const char* formatKey;
    std::string value;
    std::optional<BlockSourceFormat::FormatType> format;
  };
  // Type, key and value have to fit together. "h264" in lower case is refused, and so is the array
  // audio key on a video stream or on a plain "Audio" stream. An empty format marks a combination
  // that must throw.
  const std::vector<Case> cases = {
      {"ArrayAudio", "ArrayAudioFormat", "Int16Interleaved", BlockSourceFormat::ArrayAudio::PcmSignedInt16},
      {"ArrayAudio", "ArrayAudioFormat", "Compressed", BlockSourceFormat::ArrayAudio::FLAC},
      {"VideoStream", "VideoFormat", "MotionJpeg", BlockSourceFormat::Video::JPEG},
      {"VideoStream", "VideoFormat", "H264", BlockSourceFormat::Video::H264},
      {"GeoPosition", "GeoPositionFormat", "GNSS_1_0", BlockSourceFormat::GeoPosition::GNSS_1_0},
      {"GeoPosition", "GeoPositionFormat", "Merrow1_0", BlockSourceFormat::GeoPosition::Merrow1_0},
      {"GeoPosition", "GeoPositionFormat", "Gpsd3_9", BlockSourceFormat::GeoPosition::Gpsd_Json_v_3_9},
      {"VideoStream", "VideoFormat", "h264", std::nullopt},
      {"VideoStream", "ArrayAudioFormat", "Int16Interleaved", std::nullopt},
      {"Audio", "ArrayAudioFormat", "Int16Interleaved", std::nullopt},
      {"ArrayAudioCompressed", "ArrayAudioFormat", "Compressed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    const ZqKeyValueList attributes{{"Type", c.type}, {c.formatKey, c.value}};
    if (c.format) {
      // Checks the mapping in both directions: the attributes give the format, and the format
      // gives back the attribute's value. Each reverse function accepts its own kind alone, so the
      // position formats make both of them throw.
      EXPECT_EQ(ZqlFileUtils::FormatFromStreamAttributes(attributes), *c.format);
      const bool video = c.type == "VideoStream";
      const bool audio = c.type == "ArrayAudio";
      if (video) {
        EXPECT_EQ(ZqlFileUtils::GetStreamFormatAttributeForVideoFormat(*c.format), c.value);
      } else {
        EXPECT_THROW(ZqlFileUtils::GetStreamFormatAttributeForVideoFormat(*c.format), std::runtime_error);
      }
      if (audio) {
        EXPECT_EQ(ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(*c.format), c.value);
      } else {
        EXPECT_THROW(ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(*c.format), std::runtime_error);
      }
    } else {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqlFileUtils::FormatFromStreamAttributes(attributes); }),
                "static BlockSourceFormat::FormatType ZqlFileUtils::FormatFromStreamAttributes(const "
                "ZqKeyValueList &) Failed to identify format from stream atributes.");
    }
  }
  // A type that is a number instead of text, and a list with no type at all, fail with the same
  // kind of error as an unknown combination.
  EXPECT_THROW(ZqlFileUtils::FormatFromStreamAttributes(ZqKeyValueList{{"Type", 3}}), std::runtime_error);
  EXPECT_THROW(ZqlFileUtils::FormatFromStreamAttributes(ZqKeyValueList{}), std::runtime_error);
  // Belonging to the video formats is not enough: RAW10 has no attribute value and is refused.
  EXPECT_THROW(ZqlFileUtils::GetStreamFormatAttributeForVideoFormat(BlockSourceFormat::Video::RAW10),
               std::runtime_error);
}

// Writes an int16 recording whose group 0 is empty and whose group 1 holds the given streams, so
// readers have to look past an empty first group. Counts are set before attributes. The function
// returns void because ASSERT_NE needs that, and a failed assertion leaves this function but not
// the calling test.
void WriteInt16Recording(const std::string& path, const std::vector<ZqKeyValueList>& streams) {
  const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(path, FileVersion::Storage_Version_Int16, {});
  ASSERT_NE(std::dynamic_pointer_cast<StreamsStorageWriterInt16>(writer), nullptr);
  writer->SetStreamGroupCount(2);
  writer->SetStreamCount(0, 0);
  writer->SetStreamCount(1, streams.size());
  for (size_t stream = 0; stream < streams.size(); ++stream)
    writer->SetStreamAttributes(StreamIdentifier{1, stream}, streams[stream]);
  writer->Close();
}

TEST(ZqlFileUtilsRecordingTest, ContentTestsLookAtEveryStreamType) {
  struct Case {
    const char* name;
    std::vector<ZqKeyValueList> streams;
    bool arrayAudio;
    bool omniAudio;
    bool video;
  };
  // The three flags stand for array audio, omni audio and video. A stream without a type is passed
  // over and does not end the search, so the video stream after it is still found. Compressed
  // array audio counts as array audio, and the type "Audio" as omni audio.
  const std::vector<Case> cases = {
      {"no streams", {}, false, false, false},
      {"untyped then video",
       {ZqKeyValueList{{"Kind", "x"}}, ZqKeyValueList{{"Type", "VideoStream"}}},
       false,
       false,
       true},
      {"compressed array audio", {ZqKeyValueList{{"Type", "ArrayAudioCompressed"}}}, true, false, false},
      {"array and omni audio",
       {ZqKeyValueList{{"Type", "ArrayAudio"}}, ZqKeyValueList{{"Type", "Audio"}}},
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / "c.zqlint16").string();
    WriteInt16Recording(path, c.streams);
    // Empty braces stand for the progress callback: a recording can be opened without one.
    const auto reader =
        ZqlFileUtils::GetCorrectInputStreamForFile(path, MultiplexedInputStreams::PasswordOrDecryptionKey{}, {});
    EXPECT_EQ(ZqlFileUtils::ContainsArrayAudio(reader), c.arrayAudio);
    EXPECT_EQ(ZqlFileUtils::ContainsOmniAudio(reader), c.omniAudio);
    EXPECT_EQ(ZqlFileUtils::ContainsVideo(reader), c.video);
  }
}

TEST(ZqlFileUtilsRecordingTest, InputStreamIsTheVersionsRegisteredReaderOpenedWithProgress) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "r.zqlint16").string();
  WriteInt16Recording(path, {ZqKeyValueList{{"Type", "ArrayAudio"}}});
  std::vector<double> progress;
  // The callback's result decides whether opening goes on: false continues, true cancels.
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(
      path, MultiplexedInputStreams::PasswordOrDecryptionKey{}, [&progress](double fraction) {
        progress.push_back(fraction);
        return false;
      });
  // The cast proves that the caller gets the int16 reader itself, even though the function returns
  // the general type.
  EXPECT_NE(std::dynamic_pointer_cast<StreamsStorageReaderInt16>(reader), nullptr);
  EXPECT_EQ(reader->GetStreamCount(1), 1u);
  // Stops the test if nothing was reported, because back() must not be called on an empty list.
  // The last report has to be exactly 1.0.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);

  // Cancelled through the progress callback.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              // Returning true at the first report cancels at once. Cancelling reaches the caller
              // as an exception and not as a null reader.
              ZqlFileUtils::GetCorrectInputStreamForFile(path, MultiplexedInputStreams::PasswordOrDecryptionKey{},
                                                         [](double) { return true; });
            }),
            "void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double) Aborted opening");

  // A version without a reader here.
  std::filesystem::create_directory(folder / "s.zqsimulation");
  // Makes sure the precondition holds: with a reader registered for this version, the call below
  // would no longer test a version that has none.
  ASSERT_FALSE(MultiplexedInputStreamsRegistry::HasReader(FileVersion::Storage_Version_ZqSimulation));
  EXPECT_THROW(ZqlFileUtils::GetCorrectInputStreamForFile((folder / "s.zqsimulation").string(),
                                                          MultiplexedInputStreams::PasswordOrDecryptionKey{}, {}),
               std::runtime_error);
}

// A reader of another family, registered the way that family does it, gets the key and the path.
// Its recording has no streams (opening looks at them for compressed array audio).
class RecordingReader : public MultiplexedInputStreams {
 public:
  // Reads the password while opening, which proves that it was handed over before Open was called.
  // The type test comes first because std::get throws if the variant holds something else; the &&
  // keeps it from being reached then.
  void Open(const std::string& path) override {
    openedPath = path;
    hadPasswordCallback = std::holds_alternative<PasswordCallback>(GetPasswordOrDecryptionKey()) &&
                          std::get<PasswordCallback>(GetPasswordOrDecryptionKey()) != nullptr;
  }
  uint64_t GetStreamGroupCount() override { return 0; }
  std::string openedPath;
  bool hadPasswordCallback = false;
};

TEST(ZqlFileUtilsRecordingTest, RegisteredReaderOfAnotherVersionIsOpened) {
  ZqTestTempFolder folder;
  std::filesystem::create_directory(folder / "s.zqsimulation");
  {
    // Constructing the registrar adds the factory under this version, and opening a folder with
    // the matching ending then calls it.
    const MultiplexedInputStreamsRegistry::Registrar registrar(FileVersion::Storage_Version_ZqSimulation,
                                                               [] { return std::make_shared<RecordingReader>(); });
    // Declared with the callback's exact type, so the argument becomes the callback alternative
    // that the reader looks for, not a key.
    const MultiplexedInputStreams::PasswordCallback password = [](std::string) { return std::string("secret"); };
    const auto reader = std::dynamic_pointer_cast<RecordingReader>(
        ZqlFileUtils::GetCorrectInputStreamForFile((folder / "s.zqsimulation").string(), password, {}));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->openedPath, (folder / "s.zqsimulation").string());
    EXPECT_TRUE(reader->hadPasswordCallback);
  }
  // Takes the reader out of the shared registry, since another test here requires that this
  // version has none, whichever of the two runs first.
  MultiplexedInputStreamsRegistry::Unregister(FileVersion::Storage_Version_ZqSimulation);
}

TEST(ZqlFileUtilsRecordingTest, OutputStreamRefusals) {
  struct Case {
    const char* name;
    bool existing;
    int32_t version;
    // Text instead of a format, so that an empty string can mean that no map entry is made.
    std::string arrayAudioTarget;  // the format map's target for "ArrayAudio"; "" for no map
    std::string error;             // "" for a writer
  };
  const std::string signature =
      "static std::shared_ptr<MultiplexedOutputStreams> ZqlFileUtils::GetCorrectOutputStreamForVersion(const "
      "std::string &, FileVersion, const std::map<std::string, BlockSourceFormat::FormatType> &)";
  // Versions that have a name but no writer give one error, numbers outside the known versions
  // another, and 3.2 a third. A path that exists already is refused even for int16, which can be
  // written otherwise. The last two cases set a target for array audio: FLAC is accepted, a video
  // format is not.
  const std::vector<Case> cases = {
      {"int16", false, 5, "", ""},
      {"existing folder", true, 5, "", signature + " Trying to write to existing path: '<path>'"},
      {"over https", false, 11, "", "StreamsStorageSynchronizer Unsupported fileformat"},
      {"bundle", false, 8, "", "StreamsStorageSynchronizer Unsupported fileformat"},
      {"unknown", false, 0, "", "StreamsStorageSynchronizer Unsupported fileformat"},
      {"invalid", false, 7, "", "StreamsStorageSynchronizer invalid file version"},
      {"beyond the table", false, 13, "", "StreamsStorageSynchronizer invalid file version"},
      {"5.1", false, 6, "", ""},
      {"5.1 sliced", false, 12, "", ""},
      {"4.0", false, 2, "", ""},
      {"4.0 sliced", false, 3, "", ""},
      {"4.1", false, 4, "", ""},
      {"3.2", false, 1, "",
       "ZqlFileUtils::GetCorrectOutputStreamForVersion: writing recordings of version 3.2 is not supported"},
      {"compressed", false, 6, "ArrayAudioFLAC", ""},
      {"array audio to video", false, 6, "VideoJPEG",
       "OutputStreamsCompressionAdapter: the target format \"VideoJPEG\" cannot encode streams of type "
       "\"ArrayAudio\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    // The name ends in .zqlint16 for every version, which shows that the version argument chooses
    // the writer and the ending has no say.
    const std::string path = (folder / "out.zqlint16").string();
    if (c.existing) std::filesystem::create_directory(path);
    std::map<std::string, BlockSourceFormat::FormatType> formats;
    // Left out if there is no target, so the map stays empty and no compression is asked for.
    if (!c.arrayAudioTarget.empty()) formats["ArrayAudio"] = BlockSourceFormat::FormatType(c.arrayAudioTarget);
    if (c.error.empty()) {
      const auto writer =
          ZqlFileUtils::GetCorrectOutputStreamForVersion(path, static_cast<FileVersion>(c.version), formats);
      EXPECT_NE(writer, nullptr);
      // The path exists as soon as the writer is returned, before any layout or block is written.
      EXPECT_TRUE(std::filesystem::exists(path));
      continue;
    }
    std::string expected = c.error;
    if (const size_t at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, path);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                ZqlFileUtils::GetCorrectOutputStreamForVersion(path, static_cast<FileVersion>(c.version), formats);
              }),
              expected);
    // Nothing is left at a new path after a refusal.
    EXPECT_EQ(std::filesystem::exists(path), c.existing);
  }
}

TEST(ZqlFileUtilsRecordingTest, ThePartitionsStorageTypeAndFileSizeLimitChooseTheFormat) {
  // The limit at which removable and SD card storage changes from sliced to single-file
  // recordings. At 9,999,999,999 the sliced version is chosen, at exactly 10,000,000,000 the
  // single file.
  constexpr uint64_t kLimit = 10'000'000'000ULL;
  const struct {
    ZqStorageType type;
    uint64_t fileSizeLimit;
    FileVersion expected;
  } cases[] = {
      {ZqStorageType::InternalDrive, 4'294'967'295ULL, FileVersion::Storage_Version_5_1},
      {ZqStorageType::NetworkDrive, 1, FileVersion::Storage_Version_5_1},
      {ZqStorageType::RemovableUSBStorage, 4'294'967'295ULL, FileVersion::Storage_Version_5_1_Sliced},
      {ZqStorageType::RemovableUSBStorage, kLimit - 1, FileVersion::Storage_Version_5_1_Sliced},
      {ZqStorageType::RemovableUSBStorage, kLimit, FileVersion::Storage_Version_5_1},
      {ZqStorageType::NonRemovableSDCardStorage, 0, FileVersion::Storage_Version_5_1_Sliced},
      {ZqStorageType::RemovableSDCardStorage, UINT64_MAX, FileVersion::Storage_Version_5_1},
  };
  // Internal and network drives get a single file whatever their limit is, even 1. For the other
  // types a limit of 0 is simply a small one and leads to slices.
  for (const auto& c : cases) {
    const ZqStorageManager::Partition partition{"/media/x", c.type, ZqStorageManager::PartitionUsageType::Recording,
                                                c.fileSizeLimit};
    EXPECT_EQ(ZqlFileUtils::GetStorageFormatForPartition(partition), c.expected)
        << static_cast<int>(c.type) << " " << c.fileSizeLimit;
  }
  // Both the named Unknown type and a number outside the list are refused, so a new storage type
  // needs a decision of its own before it can be used.
  for (ZqStorageType type : {ZqStorageType::Unknown, static_cast<ZqStorageType>(6)}) {
    EXPECT_EQ(ZqThrownText([&] {
                // The fields that are not given take their defaults. The limit plays no part in
                // this case, and the error names the partition's path.
                ZqlFileUtils::GetStorageFormatForPartition({"/media/odd", type});
              }),
              "invalid_argument: static FileVersion ZqlFileUtils::GetStorageFormatForPartition(const "
              "ZqStorageManager::Partition &)Unhandled storage type for path /media/odd");
  }
}

}  // namespace

}  // namespace zql_file_utils_recording_test
