// Bundles cut from a recording written by the project's recording writer, read back by the
// recording reader, the playback group and the labels loader, their labels file checked by jq and
// python3-jsonschema against the committed schema, and their recording by sha256sum against a
// direct cut; bundles cut with its password from an enciphered recording of the demo array with
// its camera, their pictures counted by ffprobe; the API host's export onto a location that a
// read-only bind mount in a private mount namespace (unshare -rm) protects.

#include <core/detection/offline/ZqBundleExportUtils.h>
#include <core/detection/offline/ZqDetectionCalculator.h>

#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqBundle.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "classifierconfig/ClassifierConfigResources.h"
#include "recording/format/Recording51TestSupport.h"
#include "spatialscanner/ScannerTestSources.h"
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zq_bundle_export_test {

namespace bundle_export_test {

namespace fs = std::filesystem;
using namespace scanner_test;

constexpr double kRateHz = 44100.0;
const fs::path kSchema = fs::path(ZQ_SOURCE_DIR) / "ZqEngine" / "resources" / "zqlabels-schema.json";

// Five sources share one direction and one time span, with the fourth number running through 220,
// 440, 660, 880 and 1100. Because they coincide in direction, the labelling test expects them to
// come out as a single track.
std::vector<RecordedSound> Rotor(float azimuthDegrees, double seconds) {
  std::vector<RecordedSound> sounds;
  for (int harmonic = 1; harmonic <= 5; ++harmonic) {
    FarSource source{azimuthDegrees, 5.0f, false, 220.0 * harmonic, 62.0};
    sounds.push_back({SoundSourceObject(source), 0.0, seconds});
  }
  return sounds;
}

// Values are given by position, so a new member in the parameters has to be matched here. Tests
// that need a variant copy the result and change one member, as the failing export does with
// detectionType.
ZqDetectionCalculator::Parameters Sustained() {
  return {ZqDetectionCalculator::Sustained,
          DetectorAlertLevel{14},
          SpatialAudioScannerController::GetFullCoverageArea(),
          std::nullopt,
          std::nullopt,
          std::nullopt,
          ZqTimeInterval::Seconds(0.1),
          std::nullopt};
}

// The entries of a folder whose names end with the temporary bundle ending.
std::vector<std::string> Leftovers(const fs::path& folder) {
  // A folder that does not exist counts as having no leftovers, because an export may fail before
  // it creates its destination. The size check keeps substr in range and also passes over a file
  // called just ".tmp".
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") names.push_back(name);
  }
  return names;
}

// The digest of a recording from byte 256 on.
std::string Sha256AfterHeader(const fs::path& file) {
  // tail counts bytes from 1, so +257 starts at offset 256. sha256sum prints 64 hex digits
  // followed by a file name, and the digits alone are kept. Recordings that differ just in their
  // first 256 bytes therefore give equal digests.
  const zqtest::CommandResult result = zqtest::Run("tail -c +257 " + zqtest::Quoted(file.string()) + " | sha256sum");
  return result.output.substr(0, 64);
}

// The demo simulation's first three seconds, its camera's pictures at 64 x 48 five times a
// second, written as the recording manager writes an enciphered source: the 5.1 format under the
// test key, whose password is rec51::kPassword.
fs::path WriteEncipheredDemoRecording(const fs::path& folder) {
  // The simulation is copied because its description is rewritten below; the one in the source
  // tree stays as it is.
  const fs::path demo = folder / "Demo.zqsimulation";
  fs::copy(fs::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", demo, fs::copy_options::recursive);
  const SimulationFolder simulation(demo);
  ZqKeyValueList description = simulation.LoadDescription();
  description.AddOrOverwrite({"fileDuration", 3.0});
  // This is a separate list, so the changed picture size takes effect when it is put back into the
  // description two steps further on.
  ZqKeyValueList video = description.Get("video").GetKeyValueList();
  video.AddOrOverwrite({"dimensions", ZqValueList{ZqValue(64), ZqValue(48)}});
  description.AddOrOverwrite({"video", video});
  simulation.StoreDescription(description);
  // The reader opens the simulation after the description has been stored, so it sees the shorter
  // duration and the smaller pictures.
  const auto reader = std::make_shared<SimulatedMultiplexedInputStreams>();
  reader->Open(demo.string());
  const fs::path path =
      folder / ("protected" + ZqlFileUtils::GetFileExtensionForVersion(FileVersion::Storage_Version_5_1));
  const auto writer = std::make_shared<StreamsStorageWriter_5_1>();
  writer->Open(path.string());
  // The scheme and key are set before the first attribute or block reaches the writer.
  writer->SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, rec51::TestKey());
  ZqlFileUtils::CopyHeaderAttributes(reader, writer, {});
  // The reader reports its end by throwing, which is the one way out of this loop that leads on to
  // Close. Any other exception leaves the function and ends up as text in the fixture's sFailure.
  while (true) {
    try {
      writer->AppendBlock(reader->ReadNextBlock());
    } catch (const ZqEndOfStreamException&) {
      break;
    }
  }
  writer->Close();
  return path;
}

// The blocks of the streams of one type ("ArrayAudio", "VideoStream") as the project's reader
// hands them out, opened with the key.
struct StreamBlocks {
  // Both lists run in parallel: times[i] belongs to payloads[i], in the order in which the reader
  // delivered the blocks.
  std::vector<ZqTimestamp> times;
  std::vector<std::string> payloads;
};
StreamBlocks ReadStream(const fs::path& recording, const ZqPasswordOrDecryptionKey& key, const std::string& type) {
  // The reader is chosen to suit the file, so the same function reads the enciphered 5.1 source
  // and the plain recording cut from it.
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(recording.string(), key, {});
  StreamBlocks blocks;
  while (true) {
    // The block is declared outside the try so that it outlives it, and the handler covers nothing
    // but the read.
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader->ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    // Blocks are chosen by the type of their stream. Several streams of the same type would be
    // merged in file order.
    if (reader->GetStreamAttributes(block->blockIdentifier.streamIdentifier).Get("Type").GetString() != type) continue;
    blocks.times.push_back(block->blockIdentifier.sampleTimestamp);
    // The bytes are copied into a string, so they stay valid after the block is released and the
    // reader closed.
    blocks.payloads.emplace_back(static_cast<const char*>(block->data->Data()), block->data->Size());
  }
  reader->Close();
  return blocks;
}

// The blocks whose times lie in the range, ends included.
StreamBlocks Inside(const StreamBlocks& all, const ZqTimeRange& range) {
  // Blocks exactly on either end are kept. With pictures every 0.2 seconds and a range from 0.5 to
  // 2.1, those from 0.6 to 2.0 remain, which makes eight.
  StreamBlocks inside;
  for (size_t i = 0; i < all.times.size(); ++i) {
    if (all.times[i] < range.GetStart() || all.times[i] > range.GetEnd()) continue;
    inside.times.push_back(all.times[i]);
    inside.payloads.push_back(all.payloads[i]);
  }
  return inside;
}

// Each test starts from its own three-second recording of one array, with the Rotor sounds at 20
// degrees, in its own temporary folder.
class ZqBundleExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both sets of resources are put in place before the recording is written and opened.
    ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
    ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                            ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                        ClassifierConfigResources::kNotWritten);
    mRecording = WriteRecording(mFolder.Path(), kRateHz, {{ZqPoint3<float>(0, 0, 0), "BDL-1"}}, Rotor(20.0f, 3.0), 3.0);
    // The start is read from the recording, and Range counts its seconds from there, so no test
    // depends on absolute times.
    const auto group = PlaybackStreamGroup::Open(mRecording.string(), NoPassword(), {}, {}, std::nullopt);
    mStart = group->GetStartPosition();
    // The folder is only named here, not created. The direct exports make it themselves; the API
    // host test creates it first.
    mDestination = mFolder.Path() / "bundles";
  }

  ZqTimeRange Range(double from, double to) const {
    return ZqTimeRange(mStart + ZqTimeInterval::Seconds(from), mStart + ZqTimeInterval::Seconds(to));
  }

  // Members are destroyed in reverse order, so the world declared first outlives the folder and
  // the recording in it.
  ScannerWorld mWorld{false};
  ZqTestTempFolder mFolder;
  fs::path mRecording;
  fs::path mDestination;
  ZqTimestamp mStart;
};

TEST_F(ZqBundleExportTest, ABundleHoldsTheCutUnderItsStandardNameAndPlaysFromTheRangesStart) {
  const ZqTimeRange range = Range(0.5, 2.0);
  const fs::path bundle = ZqBundleExportUtils::ExportToBundle(mRecording, mDestination, range, NoPassword());
  EXPECT_EQ(bundle.extension(), ".zqbundle");
  EXPECT_TRUE(Leftovers(mDestination).empty());
  const fs::path recording = ZqBundleExportUtils::GetRecordingPathInBundle(bundle);
  // The expected name is calculated from the recording itself. The bundle then has to carry the
  // same name with its own ending.
  EXPECT_EQ(recording.filename().string(), ZqlFileUtils::CalculateRecordingStandardFileName(recording.string()));
  fs::path stem = recording.filename();
  EXPECT_EQ(bundle.filename(), stem.replace_extension("zqbundle"));

  const auto played = PlaybackStreamGroup::Open(bundle.string(), NoPassword(), {}, {}, std::nullopt);
  // The start may miss the requested one by up to 0.1 seconds either way, but the end may not pass
  // the end of the range.
  EXPECT_LE((played->GetStartPosition() - range.GetStart()).GetSeconds(), 0.1);
  EXPECT_GE((played->GetStartPosition() - range.GetStart()).GetSeconds(), -0.1);
  EXPECT_LE(played->GetEndPosition(), range.GetEnd());

  const fs::path direct = mFolder.Path() / "direct.zql";
  // This cut asks for format 4.0, so the comparison below also requires the export to write that
  // format for a plain source.
  ZqlFileUtils::SplitFile(
      mRecording.string(), direct.string(), FileVersion::Storage_Version_4_0, range.GetStart(), range.GetEnd(),
      NoPassword(), [](double, const std::string&) {}, [] { return false; }, BlockSourceFormat::Unknown,
      BlockSourceFormat::Unknown, {});
  // The same range cut directly holds the same bytes after the header, which stamps its write time.
  EXPECT_EQ(fs::file_size(recording), fs::file_size(direct));
  EXPECT_EQ(Sha256AfterHeader(recording), Sha256AfterHeader(direct));

  // The same range again gets -2, then -3.
  const fs::path second = ZqBundleExportUtils::ExportToBundle(mRecording, mDestination, range, NoPassword());
  const fs::path third = ZqBundleExportUtils::ExportToBundle(mRecording, mDestination, range, NoPassword());
  // The first bundle carries no number, which makes it the base for the names of the later ones.
  const std::string base = bundle.stem().string();
  EXPECT_EQ(second.filename().string(), base + "-2.zqbundle");
  EXPECT_EQ(third.filename().string(), base + "-3.zqbundle");

  // An empty list of ranges is not an error and yields no bundle.
  EXPECT_TRUE(ZqBundleExportUtils::ExportToBundles(mRecording, mDestination, {}, NoPassword()).empty());
}

TEST_F(ZqBundleExportTest, TheRecordingInABundleIsItsFirstVisibleRecording) {
  const fs::path bundle = mFolder.Path() / "hand.zqbundle";
  fs::create_directories(bundle);
  // The folder is still empty here. The message has to name the bundle, so a caller can tell which
  // one it was.
  EXPECT_EQ(ZqErrorText([&] { ZqBundleExportUtils::GetRecordingPathInBundle(bundle); }),
            "Bundle does not contain any recording: " + bundle.string());
  // Both other files sort before take.zql: the dot comes first, then n, then t. Taking simply the
  // first entry by name would therefore pick the wrong file. The contents are a single letter, so
  // the choice can rest on names alone.
  std::ofstream(bundle / ".hidden.zql") << "x";
  std::ofstream(bundle / "notes.txt") << "x";
  std::ofstream(bundle / "take.zql") << "x";
  EXPECT_EQ(ZqBundleExportUtils::GetRecordingPathInBundle(bundle), bundle / "take.zql");
}

TEST_F(ZqBundleExportTest, LabelledBundlesCarryTheDetectionsTracksAndPassTheSchema) {
  // The range stops at 2.9, just short of the recording's three seconds.
  const fs::path bundle = ZqBundleExportUtils::ExportToBundleAndAddLabels(mRecording, mDestination, Range(0.0, 2.9),
                                                                          Sustained(), NoPassword());
  EXPECT_TRUE(Leftovers(mDestination).empty());
  const fs::path labelsPath = bundle / ZqBundle::GetAnnotationFileName();
  ASSERT_TRUE(fs::exists(labelsPath));
  const ZqLabels labels = LoadZqLabelsFile(labelsPath.string());
  // The five coinciding sources count as one detection, not five.
  ASSERT_EQ(labels.tracks.size(), 1u);
  ASSERT_EQ(labels.tracks[0].labels.intervals.count("sustained"), 1u);
  EXPECT_FALSE(labels.tracks[0].labels.intervals.at("sustained").empty());
  // At least two points give the track a span in time; the API host test below takes its range
  // from the first and last of them.
  EXPECT_GE(labels.tracks[0].trackPath.timestamps.size(), 2u);
  for (const ZqAngle<double>& azimuth : labels.tracks[0].trackPath.relativeAzimuths) {
    // Directions from 14 to 26 degrees pass, around the 20 at which the sources were placed.
    EXPECT_NEAR(azimuth.Deg(), 20.0, 6.0);
  }
  const auto group = PlaybackStreamGroup::Open(ZqBundleExportUtils::GetRecordingPathInBundle(bundle).string(),
                                               NoPassword(), {}, {}, std::nullopt);
  EXPECT_EQ(labels.fileId.source, group->GetUniqueIdentifier());

  // Appending keeps what is there, in call order.
  ZqBundleExportUtils::AddTracksToBundle(bundle, {labels.tracks[0]});
  const ZqLabels twice = LoadZqLabelsFile(labelsPath.string());
  // Adding a track that is already there does not merge the two: one plus one makes two. The
  // file's identification stays that of the first writing.
  ASSERT_EQ(twice.tracks.size(), 2u);
  EXPECT_EQ(twice.fileId.source, labels.fileId.source);

  // The checks through the project's own loader come first, so they have run before any external
  // tool is asked for.
  ZQ_REQUIRE_TOOL("jq");
  // With -e, jq's exit code follows the value of the filter, so a false result ends non-zero.
  EXPECT_EQ(zqtest::Run("jq -e '.tracks | length == 2' " + zqtest::Quoted(labelsPath.string())).exitCode, 0);
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  // validate raises an exception at a violation, which ends python with a non-zero exit code and
  // leaves the reason in the output.
  const zqtest::CommandResult check = zqtest::Run(
      "/usr/bin/python3 -c 'import json, sys, jsonschema; "
      "jsonschema.Draft7Validator(json.load(open(sys.argv[1]))).validate(json.load(open(sys.argv[2])))' " +
      zqtest::Quoted(kSchema.string()) + " " + zqtest::Quoted(labelsPath.string()));
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(ZqBundleExportTest, AnEmptyTrackListStillWritesTheRecordingsIdentification) {
  const fs::path bundle = ZqBundleExportUtils::ExportToBundle(mRecording, mDestination, Range(0.0, 1.0), NoPassword());
  // With no tracks the call still has an effect: it creates the labels file with the
  // identification in it.
  ZqBundleExportUtils::AddTracksToBundle(bundle, {});
  const ZqLabels labels = LoadZqLabelsFile((bundle / ZqBundle::GetAnnotationFileName()).string());
  EXPECT_TRUE(labels.tracks.empty());
  const auto group = PlaybackStreamGroup::Open(ZqBundleExportUtils::GetRecordingPathInBundle(bundle).string(),
                                               NoPassword(), {}, {}, std::nullopt);
  EXPECT_EQ(labels.fileId.source, group->GetUniqueIdentifier());
  // Start and end are those of the one-second cut in the bundle, not those of the three-second
  // recording it came from.
  EXPECT_EQ(labels.fileId.start, group->GetStartPosition());
  EXPECT_EQ(labels.fileId.end, group->GetEndPosition());
}

TEST_F(ZqBundleExportTest, AFailedExportLeavesNoTemporaryFolderAndNoUnlabelledBundle) {
  // A cut that fails: the source is missing.
  EXPECT_ANY_THROW(
      ZqBundleExportUtils::ExportToBundle(mFolder.Path() / "missing.zql", mDestination, Range(0, 1), NoPassword()));
  EXPECT_TRUE(Leftovers(mDestination).empty());

  // Labelling that fails after the cut leaves no bundle under its final name.
  ZqDetectionCalculator::Parameters unknown = Sustained();
  // The calculator does not know type 2 and refuses it with its own message, which the export has
  // to pass on unchanged.
  unknown.detectionType = 2;
  EXPECT_EQ(ZqErrorText([&] {
              ZqBundleExportUtils::ExportToBundleAndAddLabels(mRecording, mDestination, Range(0, 1), unknown,
                                                              NoPassword());
            }),
            ZqDetectionCalculator::kUnknownDetectionType);
  // This asks for more than the absence of leftovers: the folder must exist, because is_empty
  // throws otherwise, and it must hold no bundle under a final name either.
  EXPECT_TRUE(fs::is_empty(mDestination));

  // A list that fails in its second range names it and keeps the first bundle: the recording
  // lost its last part.
  const fs::path whole = ZqBundleExportUtils::GetRecordingPathInBundle(
      ZqBundleExportUtils::ExportToBundle(mRecording, mFolder.Path() / "whole", Range(0, 3), NoPassword()));
  // The copy keeps the ending of the original, so it still looks like a recording of the same
  // format.
  const fs::path damaged = mFolder.Path() / ("damaged" + whole.extension().string());
  fs::copy_file(whole, damaged);
  // Six tenths of three seconds are roughly the first 1.8 seconds. The first range, ending at 0.5,
  // can still be cut, while the one from 2.5 to 2.9 lies in the part that is gone.
  fs::resize_file(damaged, fs::file_size(damaged) * 6 / 10);
  const ZqTimeRange lost = Range(2.5, 2.9);
  try {
    ZqBundleExportUtils::ExportToBundles(damaged, mDestination, {Range(0, 0.5), lost}, NoPassword());
    FAIL() << "no failure";
  } catch (const ZqBundleExportUtils::ExportError& error) {
    // Handlers are tried in order, so the specific one stands before the general one. Any other
    // exception type ends in the failure below.
    const std::string expected =
        "Export of the range " + lost.GetStart().ToIso8601(9) + " to " + lost.GetEnd().ToIso8601(9) + " failed: ";
    // rfind with position 0 tests for a prefix. What follows "failed: " depends on the cause and
    // is left open, but it is shown if the test fails.
    EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
    // The error carries the bundles finished before the failure, so the caller can still find the
    // one for the first range.
    ASSERT_EQ(error.GetWrittenBundles().size(), 1u);
    EXPECT_TRUE(fs::is_directory(error.GetWrittenBundles()[0]));
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  EXPECT_TRUE(Leftovers(mDestination).empty());
}

// The API host's one-shot export: one labelled bundle per detection, the paths printed as JSON.
TEST_F(ZqBundleExportTest, TheApiHostExportsABundlePerDetectionOfARecording) {
  ZQ_REQUIRE_TOOL("jq");
  const std::string host = zqtest::Quoted(ZQ_API_HOST_PATH) + " --detection-bundles ";
  const fs::path printed = mFolder.Path() / "printed.json";
  fs::create_directories(mDestination);
  // The type is appended as it stands: it brings its own leading blank, and an empty one leaves
  // the argument out.
  const auto exportWith = [&](const fs::path& recording, const fs::path& destination, const std::string& type) {
    // The order of the redirections matters. Errors are first sent to where output went, and only
    // then does output move to the file. The result therefore holds the error text alone, and the
    // printed file the JSON alone.
    return zqtest::RunRedirected(
        host + zqtest::Quoted(recording.string()) + " " + zqtest::Quoted(destination.string()) + type,
        " 2>&1 > " + zqtest::Quoted(printed.string()));
  };
  const auto jq = [&](const std::string& filter, const fs::path& file) {
    return zqtest::Run("jq -e " + zqtest::Quoted(filter) + " " + zqtest::Quoted(file.string()));
  };

  zqtest::CommandResult result = exportWith(mRecording, mDestination, " sustained");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // jq parses the whole file, so stray text among the printed paths would make this fail as well.
  ASSERT_EQ(jq("length == 1 and (.[0] | endswith(\".zqbundle\"))", printed).exitCode, 0);
  std::string bundle = zqtest::Run("jq -r '.[0]' " + zqtest::Quoted(printed.string())).output;
  // jq ends its line with a newline, which would become part of the path. Should the output be
  // nothing but newlines, npos + 1 wraps to 0 and the string becomes empty.
  bundle.erase(bundle.find_last_not_of('\n') + 1);
  EXPECT_EQ(fs::path(bundle).parent_path(), mDestination);
  const fs::path labels = fs::path(bundle) / ZqBundle::GetAnnotationFileName();
  EXPECT_EQ(jq(".tracks | length == 1", labels).exitCode, 0) << labels;
  EXPECT_EQ(jq(".tracks[0].labels.sustained | length >= 1", labels).exitCode, 0)
      << zqtest::Run("cat " + zqtest::Quoted(labels.string())).output;

  // A silent recording: no detection, no bundle.
  const fs::path quiet = mFolder.Path() / "quiet";
  const fs::path silent = mFolder.Path() / "silent";
  fs::create_directories(quiet);
  fs::create_directories(silent);
  // The source's last number is -40, against 62 for the sounds of Rotor, which leaves the
  // calculator nothing to detect.
  const fs::path recording =
      WriteRecording(silent, kRateHz, {{ZqPoint3<float>(0, 0, 0), "BDL-1"}},
                     {{SoundSourceObject(FarSource{0.0f, 0.0f, false, 1000.0, -40.0}), 0.0, 1.0}}, 1.0);
  // No type is given here, and the host still runs to a normal end.
  result = exportWith(recording, quiet, "");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // Finding nothing is a success that prints an empty list, so a program reading the output gets
  // valid JSON in this case too.
  EXPECT_EQ(jq(". == []", printed).exitCode, 0);
  EXPECT_TRUE(fs::is_empty(quiet));

  // Each row spoils one argument and keeps the others usable: the type, then the recording, then
  // the destination, which is an existing file instead of a folder.
  const struct {
    fs::path recording;
    fs::path destination;
    std::string type;
    std::string error;
  } refusals[] = {
      {recording, quiet, " rotor", "Unknown detection type"},
      {mFolder.Path() / "missing.zql", quiet, "", "No such recording: " + (mFolder.Path() / "missing.zql").string()},
      {recording, printed, "", "The destination is not a folder: " + printed.string()},
  };
  for (const auto& refusal : refusals) {
    result = exportWith(refusal.recording, refusal.destination, refusal.type);
    EXPECT_EQ(result.exitCode, 1) << refusal.error;
    // The text is compared up to its newline, so nothing may follow the message on its line.
    EXPECT_NE(result.output.find("zq-api-host: " + refusal.error + "\n"), std::string::npos) << result.output;
  }
  EXPECT_TRUE(fs::is_empty(quiet));
}

// The API host's export onto a destination that a read-only bind mount protects, in a private
// mount namespace: the failure names the range of the detection, and nothing is left there.
TEST_F(ZqBundleExportTest, TheApiHostsExportOntoAReadOnlyLocationFailsNamingTheRangeAndLeavesNothing) {
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("mount");
  const std::string host = zqtest::Quoted(ZQ_API_HOST_PATH);
  // Where it may write, the detection's range is the span of its track.
  const fs::path writable = mFolder.Path() / "writable";
  fs::create_directories(writable);
  // This first run supplies the expected text. The detection's times are not known beforehand, so
  // they are taken from the labels of a bundle written where writing works.
  zqtest::CommandResult result =
      zqtest::RunRedirected(host + " --detection-bundles " + zqtest::Quoted(mRecording.string()) + " " +
                                zqtest::Quoted(writable.string()) + " sustained",
                            " 2>&1");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::string> written = ZqFileSystemUtils::ListFolderContents(writable, false);
  ASSERT_EQ(written.size(), 1u);
  const ZqLabels labels = LoadZqLabelsFile((writable / written[0] / ZqBundle::GetAnnotationFileName()).string());
  ASSERT_EQ(labels.tracks.size(), 1u);
  const std::vector<ZqTimestamp>& times = labels.tracks[0].trackPath.timestamps;
  // The range runs from the first to the last time of the track, printed with nine decimals as in
  // the export's message.
  const std::string range = times.front().ToIso8601(9) + " to " + times.back().ToIso8601(9);

  const fs::path protectedFolder = mFolder.Path() / "protected";
  // The folder must exist before it can be mounted on itself. unshare -r makes the user root
  // inside the new namespace, which mount requires, and private propagation keeps the mount from
  // showing outside. In the shell text $0 is the folder, $1 the host and $2 the recording.
  fs::create_directories(protectedFolder);
  // In the namespace the folder is mounted on itself read-only; a probe shows that it is.
  result = zqtest::RunRedirected(
      "unshare -rm --propagation private sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
      "! (: > \"$0/probe\") 2>/dev/null && exec \"$1\" --detection-bundles \"$2\" \"$0\" sustained' " +
          zqtest::Quoted(protectedFolder.string()) + " " + host + " " + zqtest::Quoted(mRecording.string()),
      " 2>&1");
  // The exit code alone would not prove much: if the probe could be written, the chain would stop
  // with 1 before starting the host. The message below shows that the host ran and failed.
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("zq-api-host: Export of the range " + range + " failed: "), std::string::npos)
      << result.output;
  // This looks from outside the namespace at the same directory, since it was bound onto itself.
  EXPECT_TRUE(fs::is_empty(protectedFolder)) << "no \".zqbundle.tmp\" folder, no bundle";
}

// An enciphered recording of the demo array with its camera, written once for the tests below.
class ZqBundleExportOfAnEncipheredRecordingTest : public ::testing::Test {
 protected:
  // googletest calls this once before the first test of the suite, so the slow writing is not
  // repeated. The folder and path are static for that reason, and the tests just read the
  // recording.
  static void SetUpTestSuite() {
    sFolder = new ZqTestTempFolder();
    // The simulation reads the demo array's description from the resources.
    const ScannerWorld world(false);
    // Without the resources no recording is written and sFailure is not assigned. SetUp therefore
    // checks the resources before it looks at sFailure.
    if (!world.ResourcesWritten()) return;
    // An exception is turned into text here and reported by SetUp in each test, with its cause.
    sFailure = ZqErrorText([] { sRecording = WriteEncipheredDemoRecording(sFolder->Path()); });
  }
  static void TearDownTestSuite() { delete sFolder; }
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
    // A fatal failure in SetUp keeps the test body from running, so no test works with a recording
    // that was not finished.
    ASSERT_EQ(sFailure, kZqNoException);
    const auto group = PlaybackStreamGroup::Open(sRecording.string(), Password(), {}, {}, std::nullopt);
    ASSERT_TRUE(group);
    mStart = group->GetStartPosition();
  }
  static ZqPasswordOrDecryptionKey Password() { return rec51::Password(rec51::kPassword); }
  // Neither end on a camera frame (five a second from the start).
  ZqTimeRange Range() const {
    // Frames fall at 0.4 and 0.6 and at 2.0 and 2.2, so each end lies midway between two of them.
    // A frame kept or lost at an edge then shows clearly.
    return ZqTimeRange(mStart + ZqTimeInterval::Seconds(0.5), mStart + ZqTimeInterval::Seconds(2.1));
  }

  static ZqTestTempFolder* sFolder;
  static fs::path sRecording;
  static std::string sFailure;
  ScannerWorld mWorld{false};
  // Unlike in the fixture above, this is a temporary folder of its own for each test, and it
  // exists from the start.
  ZqTestTempFolder mDestination;
  ZqTimestamp mStart;
};

ZqTestTempFolder* ZqBundleExportOfAnEncipheredRecordingTest::sFolder = nullptr;
fs::path ZqBundleExportOfAnEncipheredRecordingTest::sRecording;
std::string ZqBundleExportOfAnEncipheredRecordingTest::sFailure;

TEST_F(ZqBundleExportOfAnEncipheredRecordingTest, ItIsCutWithItsPasswordIntoABundleThatTheReaderOpensWithIt) {
  // Were the source not enciphered, the rest of this test would show nothing about passwords.
  ASSERT_TRUE(ZqlFileUtils::IsEncryptedRecording(sRecording));
  const ZqTimeRange range = Range();
  // Without the password the cut fails, naming the range, and leaves nothing.
  try {
    ZqBundleExportUtils::ExportToBundles(sRecording, mDestination.Path(), {range}, NoPassword());
    ADD_FAILURE() << "cut without the password";
  } catch (const ZqBundleExportUtils::ExportError& error) {
    EXPECT_EQ(std::string(error.what())
                  .rfind("Export of the range " + range.GetStart().ToIso8601(9) + " to " + range.GetEnd().ToIso8601(9) +
                             " failed: ",
                         0),
              0u)
        << error.what();
    EXPECT_TRUE(error.GetWrittenBundles().empty());
  }
  // The folder is checked as a whole, so neither a temporary folder nor a bundle may remain.
  EXPECT_TRUE(fs::is_empty(mDestination.Path()));

  const fs::path bundle = ZqBundleExportUtils::ExportToBundle(sRecording, mDestination.Path(), range, Password());
  EXPECT_TRUE(Leftovers(mDestination.Path()).empty());
  const fs::path recording = ZqBundleExportUtils::GetRecordingPathInBundle(bundle);
  EXPECT_FALSE(ZqlFileUtils::IsEncryptedRecording(recording)) << "a bundle's recording is never enciphered";
  // The password is passed although the bundle's recording is plain; the group has to open all the
  // same.
  const auto played = PlaybackStreamGroup::Open(bundle.string(), Password(), {}, {}, std::nullopt);
  ASSERT_TRUE(played);
  const auto source = PlaybackStreamGroup::Open(sRecording.string(), Password(), {}, {}, std::nullopt);
  // The cut keeps the identifier of its source, so the two can be matched.
  EXPECT_EQ(played->GetUniqueIdentifier(), source->GetUniqueIdentifier());
  EXPECT_LE(std::abs((played->GetStartPosition() - range.GetStart()).GetSeconds()), 0.1);
  EXPECT_LE(played->GetEndPosition(), range.GetEnd());
  // The array's audio is the deciphered audio of the range, block for block.
  const StreamBlocks expected = Inside(ReadStream(sRecording, Password(), "ArrayAudio"), range);
  const StreamBlocks cut = ReadStream(recording, Password(), "ArrayAudio");
  // Two empty lists would compare equal, so a minimum is required first.
  ASSERT_GT(expected.times.size(), 10u);
  EXPECT_EQ(cut.times, expected.times);
  // Comparing inside EXPECT_TRUE keeps raw audio bytes out of the test output when the payloads
  // differ.
  EXPECT_TRUE(cut.payloads == expected.payloads);
}

TEST_F(ZqBundleExportOfAnEncipheredRecordingTest, TheVideoOfItsBundleHoldsOnlyTheCamerasFramesInsideTheRange) {
  ZQ_REQUIRE_TOOL("ffprobe");
  const ZqTimeRange range = Range();
  const StreamBlocks all = ReadStream(sRecording, Password(), "VideoStream");
  const StreamBlocks expected = Inside(all, range);
  ASSERT_GE(expected.times.size(), 5u);
  // More than two frames must lie outside the range; otherwise a cut that kept every picture could
  // pass.
  ASSERT_GT(all.times.size(), expected.times.size() + 2) << "frames before and after the range";

  const fs::path bundle = ZqBundleExportUtils::ExportToBundle(sRecording, mDestination.Path(), range, Password());
  const StreamBlocks frames =
      ReadStream(ZqBundleExportUtils::GetRecordingPathInBundle(bundle), Password(), "VideoStream");
  // The equality after the loop already covers this, but here a frame outside the range is
  // reported by its own time.
  for (const ZqTimestamp& time : frames.times) {
    EXPECT_GE(time, range.GetStart()) << time.ToIso8601(9);
    EXPECT_LE(time, range.GetEnd()) << time.ToIso8601(9);
  }
  EXPECT_EQ(frames.times, expected.times);
  // The pictures as stored, one after the other: ffprobe decodes every one of them.
  const fs::path dump = mDestination / "frames.mjpeg";
  {
    // The block closes the file, so everything is written out before ffprobe reads it. JPEG
    // pictures simply placed one after the other form a valid MJPEG stream.
    std::ofstream out(dump, std::ios::binary);
    for (const std::string& picture : frames.payloads) out << picture;
  }
  // count_frames makes ffprobe decode the stream to count it instead of relying on a stored
  // number, so a broken picture would lower the count or give an error.
  const zqtest::CommandResult probe = zqtest::RunForOutput(
      "ffprobe -v error -f mjpeg -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height "
      "-of csv=p=0 " +
      zqtest::Quoted(dump.string()));
  ASSERT_EQ(probe.exitCode, 0) << probe.output;
  // Width and height are the 64 x 48 set in the simulation's description. With eight frames in the
  // range the line reads 64,48,8.
  EXPECT_EQ(probe.output, "64,48," + std::to_string(expected.times.size()) + "\n");
}

}  // namespace bundle_export_test

}  // namespace zq_bundle_export_test
