// The offline sound maps and beams over a live recording of the simulated demo array with a 1 kHz
// tone up left, made once per build by the real recording manager.
#include <modules/diagnostics/ZqAudioImageCalculator.h>
#include <modules/diagnostics/ZqBeamCalculator.h>
#include <modules/diagnostics/ZqMicrophoneTest.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/speech/SpeechMutingNode.h>
#include <core/classifier/ZqClassifierFactory.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <modules/storage/StorageModule.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqVersion.h>

#include "classifierconfig/ClassifierConfigResources.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ZqAudioImageCalculator::AudioImageParameters;
using ZqBeamCalculator::BeamParameters;

// The tone lies at (-5, 3) on the default image plane z = 10: column 5 of 21, row 2 of 11.
constexpr const char* kToneUpLeft = R"({
    "array": "VRC-Spiral64",
    "sampleRate": "44100",
    "fileDuration": 30,
    "ambientNoiseLevel": 30,
    "pointSources": [
      {"position": {"point": [-2.5, 1.5, 5]}, "soundSource": {"type": "sin", "spl": 70, "frequency": 1000},
       "label": "1 kHz tone"}
    ]
  })";
// The position of the simulated source itself. Doubled, it is (-5, 3, 10), the point on the image
// plane named above.
const ZqPoint3<float> kAtTone{-2.5f, 1.5f, 5.0f};
constexpr long long kGapRecordingStartNs = 1'767'225'600'000'000'000;  // 2026-01-01T00:00:00Z

// The demo array's group attributes as a recording stores them.
ZqKeyValueList kSpiral64Attributes() {
  // Used both to create the configuration and as the group attributes of the written file, so the
  // block size and channel count used for writing match what a reader derives from the file.
  return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                        {"ArrayType", ZqValue("VRC-Spiral64")},
                        {"ArraySerial", ZqValue("GAPS-1")},
                        {"ArrayFirmwareVersion", ZqValue(ZqVersion("1.2.0").ToString(ZqVersion::Full))},
                        {"ArraySampleRate", ZqValue(44100.0)}};
}
// The tone's position mirrored in x and y at the same depth. Both points are equally far from the
// origin, so beams to them differ in direction and not in distance.
const ZqPoint3<float> kAway{2.5f, -1.5f, 5.0f};

// The tests share static state that is filled once. With a cached recording, `readers` and `copy`
// are set and no demo runs; without a cache, `demo` stays alive and serves instead. `recording`
// holds the path in either case. A failure is kept in `setUp`, which SetUp() presents to each
// test.
class ZqOfflineCalculatorsTest : public testing::Test {
 protected:
  // The recording is made once per build of this program (in the test cache): each test process
  // reads a copy of its own, without a demo running beside the calculators. Made in place where
  // there is no cache.
  static void SetUpTestSuite() {
    constexpr const char* kPrefix = "offline-calculators-recording-";
    // The build that writes it names it: a rebuilt recording manager makes a new one.
    const std::string name = kPrefix + ZqTestCache::Hash(kToneUpLeft + ZqTestCache::BuildStamp());
    // The callback fills the folder it is given and returns true only if a recording was made and
    // copied without error. The demo is closed after the copy and not before, since the recording
    // is the demo's until then.
    const std::optional<std::filesystem::path> cached =
        ZqTestCache::Entry(name, [&name](const std::filesystem::path& into) {
          const std::string made = Record();
          // The overload with an error code does not throw, so a failed copy becomes a false
          // result of the callback.
          std::error_code copied;
          if (!made.empty()) {
            std::filesystem::copy(made, into / std::filesystem::path(made).filename(),
                                  std::filesystem::copy_options::recursive, copied);
          }
          demo.reset();
          // Recordings of earlier builds go.
          std::error_code ignored;
          // Given an error code, an unreadable folder yields an iterator that is already at its
          // end, and the loop does nothing. Failing to remove an old entry does not spoil the new
          // one.
          for (const auto& old : std::filesystem::directory_iterator(into.parent_path(), ignored)) {
            const std::string oldName = old.path().filename().string();
            // Three conditions protect other entries: the name must have this prefix, must contain
            // no dot, and must not be the entry being made now.
            if (oldName.starts_with(kPrefix) && oldName.find('.') == std::string::npos && oldName != name) {
              std::filesystem::remove_all(old.path(), ignored);
            }
          }
          return !made.empty() && !copied;
        });
    // If the callback's own attempt already failed, `setUp` holds the reason and recording is not
    // tried again. Otherwise the recording is made here and its demo is kept running, since it
    // provides the engine that the calculators need.
    if (!cached) {
      if (setUp.IsDone()) recording = Record();
      if (setUp.IsDone() && recording.empty()) setUp = ZqSetUp::Failed("the recording manager recorded nothing");
      return;
    }
    setUp = ZqSetUp::Done();
    // What the calculators read besides the recording: an engine and the array's description.
    readers = std::make_unique<Readers>();
    // `readers` is made first because its scoped folders must be in force when the array's
    // resources are written and the engine is created.
    if (!ZqSpiral64Resources::WriteStore(true)) {
      setUp = ZqSetUp::NotProvided(ZqSpiral64Resources::kNotWritten);
      return;
    }
    // Without a cache folder the plans are simply not kept. The place is set before the engine is
    // made and before any calculation runs transforms.
    if (const auto plans = ZqTestCache::Folder()) {
      ZqFft::ZqRealFourierTransform::KeepPlansIn(*plans / ZqFft::ZqRealFourierTransform::kPlansFileName);
    }
    readers->engine = std::make_unique<ZqEngine>(nullptr, false);
    readers->engine->ModulesFinishedLoaded();
    copy = std::make_unique<ZqTestTempFolder>();
    if (!ZqTestCache::CopyInto(*cached, copy->Path())) {
      setUp = ZqSetUp::Failed("the cached recording could not be copied");
      return;
    }
    // The copy holds a single entry, the one file or folder that the callback stored, so the loop
    // leaves its path in `recording`.
    for (const auto& entry : std::filesystem::directory_iterator(copy->Path())) recording = entry.path().string();
  }
  // Static members would otherwise live until the program exits. The engines go first and the
  // folder with the copied recording last.
  static void TearDownTestSuite() {
    demo.reset();
    readers.reset();
    copy.reset();
  }

  // A 1.5 s recording of the demo array by the real recording manager; its path, or nothing with
  // the reason in `setUp`. The array is paced contiguously: a machine too busy to keep up with
  // the audio clock records the same blocks, later.
  static std::string Record() {
    const ArraySimulatorImpl::ScopedContiguousPacing everyBlock;
    demo = std::make_unique<session_test::HeadlessDemoSession>();
    demo->demoConfig = kToneUpLeft;
    demo->addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      return std::vector<std::string>{StorageModule::kModuleId};
    };
    setUp = demo->Open();
    // The reason is already in `setUp`, so the empty path needs no message of its own.
    // SetUpTestSuite relies on this to tell a demo that did not open from a recording that came
    // out empty.
    if (!setUp.IsDone()) return {};
    auto* storage = FindModule<StorageModule>(*demo->engine);
    const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    if (!ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; })) {
      setUp = ZqSetUp::Failed("the recording manager did not take the array");
      return {};
    }
    demo->SelectArray();
    std::vector<std::string> recorded;
    // at(0) is the demo array, as the wait above ended with exactly one source.
    return ZqMicrophoneTest::CaptureRecording(manager, storage->GetRecordingArchive(),
                                              manager->GetStreamGroupSources().at(0), ZqTimeInterval::Seconds(1.5),
                                              recorded);
  }

  // Checking the stored result here stops a test before its body would try to open a recording
  // that is not there.
  void SetUp() override { ZQ_REQUIRE_SET_UP(setUp); }

  // Opens the recording anew on each call, so no calculation inherits a playback position or
  // selection from an earlier one.
  static std::shared_ptr<PlaybackStreamGroup> Open() {
    return PlaybackStreamGroup::Open(recording, MultiplexedInputStreams::PasswordOrDecryptionKey(), {}, {},
                                     std::nullopt);
  }
  // The default range reaches from the distant past to the distant future and so covers the whole
  // recording, whatever its date.
  static ZqKeyValueList Images(const AudioImageParameters& params, ZqTimestamp start = ZqTimestamp::DistantPast(),
                               ZqTimestamp end = ZqTimestamp::DistantFuture()) {
    return ZqAudioImageCalculator::CalculateAudioImages(Open(), params, start, end);
  }
  static std::unique_ptr<ZqBeamCalculator::BeamResult> Beam(const BeamParameters& parameters) {
    return ZqBeamCalculator::CalculateBeam(Open(), parameters);
  }

  // The folders are declared before the engine, which places them first in construction and last
  // in destruction: the engine never outlives them.
  struct Readers {
    ZqScopedXdgFolders folders;
    std::unique_ptr<ZqEngine> engine;
  };

  static inline std::unique_ptr<session_test::HeadlessDemoSession> demo;
  static inline std::unique_ptr<Readers> readers;
  static inline std::unique_ptr<ZqTestTempFolder> copy;
  // Begins as done, and a step that fails replaces it. SetUpTestSuite reads it after Entry() to
  // decide whether recording in place is worth trying.
  static inline ZqSetUp setUp = ZqSetUp::Done();
  static inline std::string recording;
};

// The listening path mutes what its voice activity classifier takes for speech, and a steady
// tone can pass for it; this classifier hears none, so that the beams stay open.
class NoSpeechHeard : public ZqClassifierFactory {
 public:
  // Carries the name of the voice activity configuration and the label "Speech", so that it can
  // stand where the muting node expects its usual classifier.
  ZqClassifierConfigName GetConfigName() const override {
    return TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{});
  }
  std::unique_ptr<ZqClassifier> CreateClassifier(DropCallback, DropCallback) const override {
    return std::make_unique<Silent>();
  }
  std::vector<std::string> GetOutputLabels() const override { return {"Speech"}; }

 private:
  class Silent : public ZqClassifier {
   public:
    // Drops the samples and emits nothing. A listener can connect to the signal below but never
    // receives a result, so no speech is ever reported.
    void Classify(ZqTimestamp, std::span<const float>) override {}
    ZqSignal<ResultSignature>& GetResultSignal() override { return mResults; }

   private:
    ZqSignal<ResultSignature> mResults;
  };
};

// Sums in double to keep precision over tens of thousands of samples. An empty list gives 0 and no
// division by zero; {3, 4} gives sqrt(25 / 2), about 3.54.
double Rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The bytes of a WAV file's "data" chunk.
std::string WavData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A RIFF file opens with 12 bytes: "RIFF", a size and "WAVE". Chunks follow, each with a 4-byte
  // name and a 4-byte size. The condition makes sure that such a header still fits before it is
  // read.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, size);
    // Chunks are padded to an even length and the padding is not part of the stored size. A chunk
    // of 5 bytes at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    at += 8 + size + (size & 1);
  }
  return {};
}

TEST_F(ZqOfflineCalculatorsTest, TheRecordingHoldsEveryArrayAudioBlockFromItsStart) {
  // The demo array's blocks of 256 samples follow one another from the first on: none is missing
  // where the recording begins, nor later.
  const std::shared_ptr<PlaybackStreamGroup> group = Open();
  std::vector<long long> starts;
  // Collects the time stamps of the audio blocks over the full range of the recording, in the
  // order in which they are delivered.
  group
      ->NewSelection(group->GetIdentifiersForStreamsOfType("ArrayAudio"), group->GetStartPosition(),
                     group->GetEndPosition())
      ->ProcessBlocks(
          [&starts](StreamDataBlockPtr block) { starts.push_back(block->GetSampleTimestamp().GetNanoSeconds()); });
  // 1.5 s at 44100 Hz make about 258 blocks of 256 samples. The floor of 200 also keeps the loop
  // below from passing on an empty list.
  ASSERT_GT(starts.size(), 200u);
  // Whole nanoseconds: 256 / 44100 s become 5,804,988 ns. The tolerance of a tenth is about 0.58
  // ms, while one missing block would double the step.
  const long long blockNs = 256LL * 1'000'000'000LL / 44100;
  // The gaps are gathered as text and compared once, so a failure lists them all together.
  std::vector<std::string> gaps;
  for (size_t i = 1; i < starts.size(); ++i) {
    const long long step = starts[i] - starts[i - 1];
    if (std::llabs(step - blockNs) > blockNs / 10) {
      gaps.push_back("block " + std::to_string(i) + " " + std::to_string(step) + " ns after the one before");
    }
  }
  EXPECT_EQ(gaps, std::vector<std::string>{});
}

TEST_F(ZqOfflineCalculatorsTest, EveryMapOfTheRecordingPeaksAtTheToneUpLeft) {
  const ZqKeyValueList result = Images(AudioImageParameters());
  const ZqKeyValueList meta = result.Get("meta").GetKeyValueList();
  ASSERT_EQ(meta.Get("width").GetInt(), 21);
  ASSERT_EQ(meta.Get("height").GetInt(), 11);
  const ZqValueList coords = meta.Get("coords").GetValueList();
  ASSERT_EQ(coords.Size(), 231u);
  EXPECT_EQ(coords[0].GetKeyValueList().Get("z").GetDouble(), 10.0);
  const ZqValueList images = result.Get("images").GetValueList();
  ASSERT_GE(images.Size(), 2u);
  for (size_t m = 0; m < images.Size(); ++m) {
    const ZqValueList levels = images[m].GetValueList();
    ASSERT_EQ(levels.Size(), 231u);
    // Finds the index of the loudest point; on a tie the earlier one stays.
    size_t best = 0;
    for (size_t i = 1; i < levels.Size(); ++i) {
      if (levels[i].GetDouble() > levels[best].GetDouble()) best = i;
    }
    // The levels run row by row, so the index modulo 21 is the column and the index divided by 21
    // the row. The tone's own point is 2 * 21 + 5 = 47. The centre is column 10 and row 5, which
    // makes these bounds strictly left of it and above it.
    EXPECT_LT(best % 21, 10u) << "map " << m;
    EXPECT_LT(best / 21, 5u) << "map " << m;
    // The plot point of the maximum looks towards the tone.
    const ZqKeyValueList point = coords[best].GetKeyValueList();
    EXPECT_LT(point.Get("x").GetDouble(), 0.0);
    EXPECT_GT(point.Get("y").GetDouble(), 0.0);
  }

  // Each map is the average at its own time, not the last one.
  EXPECT_NE(images[0], images[images.Size() - 1]);

  // Interpolated maps, and "meta" describes them.
  AudioImageParameters refined;
  // A factor of 2 doubles both sides, 21 x 11 to 42 x 22. It refines the space and not the time,
  // so the number of maps stays the same.
  refined.interpolationFactor = 2;
  const ZqKeyValueList twice = Images(refined);
  EXPECT_EQ(twice.Get("meta").GetKeyValueList().Get("width").GetInt(), 42);
  EXPECT_EQ(twice.Get("meta").GetKeyValueList().Get("height").GetInt(), 22);
  EXPECT_EQ(twice.Get("images").GetValueList().Size(), images.Size());

  // A range shorter than one map gives none.
  const std::shared_ptr<PlaybackStreamGroup> group = Open();
  const ZqTimestamp start = group->GetStartPosition();
  // One millisecond is shorter than even a single audio block of about 5.8 ms. Both the maps and
  // their description are then empty, and no error is raised.
  const ZqKeyValueList none = Images(AudioImageParameters(), start, start + ZqTimeInterval::Seconds(0.001));
  EXPECT_EQ(none.Get("meta").GetKeyValueList().Size(), 0u);
  EXPECT_EQ(none.Get("images").GetValueList().Size(), 0u);
}

TEST_F(ZqOfflineCalculatorsTest, DumpedMapsReadByNumpyEqualTheReturnedOnes) {
  AudioImageParameters params;
  // Unequal sides, and other than the defaults, so that the file size and the shape below depend
  // on these parameters being used.
  params.width = 15;
  params.height = 9;
  const ZqValueList images = Images(params).Get("images").GetValueList();
  ASSERT_GT(images.Size(), 0u);

  ZqTestTempFolder folder;
  // When dumping, the call returns a note on where and how the maps were written and not the maps.
  // The reference maps therefore come from the separate run above with otherwise equal parameters.
  params.dumpImages = true;
  params.dumpFolder = (folder / "maps").string();
  const ZqKeyValueList dumped = Images(params);
  EXPECT_EQ(dumped, (ZqKeyValueList{{"msg", ZqValue("images dumped to files")},
                                    {"folder", ZqValue(params.dumpFolder)},
                                    {"fileNameRegexp", ZqValue("audio_image_\\d")},
                                    {"dataType", ZqValue("float32")}}));
  for (size_t m = 0; m < images.Size(); ++m) {
    const std::string file = params.dumpFolder + "/audio_image_" + std::to_string(m);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    // Bare float32 values without a header: 15 * 9 * 4 = 540 bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 15u * 9u * sizeof(float));
  }
  // The files count from 0, so the name with the index images.Size() would be one map too many.
  EXPECT_FALSE(std::filesystem::exists(params.dumpFolder + "/audio_image_" + std::to_string(images.Size())));

  // Asked for this late so that the checks above have run even where numpy is not installed.
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ZqTestTempFolder::WriteFile(folder / "returned.json", ZqValue(images).ToJson(false));
  // Both sides are compared as float32 and must match exactly, so the JSON text has to carry
  // enough digits to restore each value. sys.exit with a text prints it and ends with code 1,
  // which the check on the exit code reports.
  const std::string script =
      "import json, sys, numpy\n"
      "maps = json.load(open(sys.argv[1]))\n"
      "for n, levels in enumerate(maps):\n"
      "    dumped = numpy.fromfile(sys.argv[2] + '/audio_image_%d' % n, numpy.float32).reshape(9, 15)\n"
      "    returned = numpy.array(levels, numpy.float32).reshape(9, 15)\n"
      "    if not numpy.array_equal(dumped, returned):\n"
      "        sys.exit('map %d differs by %g' % (n, abs(dumped - returned).max()))\n";
  ZqTestTempFolder::WriteFile(folder / "compare.py", script);
  const zqtest::CommandResult compared =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted((folder / "compare.py").string()) + " " +
                  zqtest::Quoted((folder / "returned.json").string()) + " " + zqtest::Quoted(params.dumpFolder));
  EXPECT_EQ(compared.exitCode, 0) << compared.output;
}

TEST_F(ZqOfflineCalculatorsTest, MapRequestsOutsideTheBandFail) {
  // The error text begins with the full signature of the calculating function, so a change to its
  // parameters has to be followed here.
  const std::string signature =
      "ZqKeyValueList ZqAudioImageCalculator::CalculateAudioImages(std::shared_ptr<PlaybackStreamGroup>, "
      "ZqAudioImageCalculator::AudioImageParameters, ZqTimestamp, ZqTimestamp)";
  struct Case {
    ZqSoundVisualization::VisualizationMode mode;
    float narrowband, lower, upper;
    std::string error;
  };
  // Half the sample rate is 22050 Hz, so 30000 Hz is out of range. The third case has its lower
  // limit above its upper one. The last keeps the two in order, 30000 below 40000, and so gets
  // past that check to the one against half the sample rate.
  const Case cases[] = {
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon, -1, -1, -1,
       ": selectedNarrowbandFrequency was out of range"},
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon, 30000, -1, -1,
       ": selectedNarrowbandFrequency was out of range"},
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, -1, 100, -1,
       ": params.lowerCutoff > params.upperCutoff"},
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, -1, 30000, 40000, ": params.lowerCutoff > fs/2"},
  };
  for (const Case& c : cases) {
    AudioImageParameters params;
    params.visMode = c.mode;
    params.selectedNarrowbandFrequency = c.narrowband;
    params.lowerCutoffFrequency = c.lower;
    params.upperCutoffFrequency = c.upper;
    EXPECT_EQ(ZqErrorText([&] { Images(params); }), signature + c.error);
  }
}

TEST_F(ZqOfflineCalculatorsTest, ABeamAtTheToneIsLouderThanOneAwayAndItsWavFilesHoldItsSamples) {
  ZQ_REQUIRE_TOOL("soxi");
  ZQ_REQUIRE_TOOL("ffprobe");
  // Stays in force to the end of the test, so the beams written to files below are made under the
  // same conditions as the ones compared with them.
  const SpeechMutingNode::ScopedFactoryOverride noSpeech(
      [](const ZqClassifierConfigName&, size_t, double, bool) { return std::make_unique<NoSpeechHeard>(); });
  BeamParameters at;
  at.focalPoint = kAtTone;
  const auto toward = Beam(at);
  BeamParameters away;
  away.focalPoint = kAway;
  const auto aside = Beam(away);
  // More than one second out of the recorded 1.5 s.
  ASSERT_GT(toward->samples.size(), 44100u);
  // A factor of 4 in amplitude is about 12 dB.
  EXPECT_GT(Rms(toward->samples), 4.0 * Rms(aside->samples));
  EXPECT_NEAR(toward->sampleRate, 44100.0, 1.0);
  const std::shared_ptr<PlaybackStreamGroup> group = Open();
  const ZqTimestamp streamStart = group->GetStartOfStream("ArrayAudio");
  // The offsets count from the start of the audio stream, so start and first offset must name the
  // same instant.
  EXPECT_EQ(toward->startTime, streamStart + toward->firstSampleOffset);
  // The last offset belongs to the last sample and not to its end, so N samples span N - 1
  // periods. The tolerance comes to 1 ns per sample, which leaves room for a period rounded to
  // whole nanoseconds: 22676 instead of 22675.74.
  EXPECT_NEAR(static_cast<double>((toward->lastSampleOffset - toward->firstSampleOffset).GetNanoSeconds()),
              static_cast<double>(toward->samples.size() - 1) * 1e9 / 44100.0, 1e3 * toward->samples.size() * 1e-3);

  ZqTestTempFolder folder;
  struct Format {
    uint32_t code;
    std::string name;
  };
  for (const Format& format : {Format{1, "int16"}, Format{2, "float32"}}) {
    // Copied from the first request, so the beam is the same one and just its destination differs.
    // The samples then go to the file and the returned list is empty.
    BeamParameters written = at;
    written.fileDumpFormat = format.code;
    written.fileDumpPath = (folder / ("beam-" + format.name + ".wav")).string();
    const auto result = Beam(written);
    EXPECT_TRUE(result->samples.empty());
    EXPECT_EQ(result->startTime, toward->startTime) << format.name;
    EXPECT_EQ(result->firstSampleOffset, toward->firstSampleOffset) << format.name;
    EXPECT_EQ(result->lastSampleOffset, toward->lastSampleOffset) << format.name;
    const std::string data = WavData(written.fileDumpPath);
    const size_t width = format.code == 1 ? 2 : 4;
    ASSERT_EQ(data.size(), toward->samples.size() * width) << format.name;
    // Counts the deviations and checks the total once, so that a bad file does not print a message
    // for each of its many samples.
    size_t differing = 0;
    for (size_t i = 0; i < toward->samples.size(); ++i) {
      if (format.code == 1) {
        int16_t value = 0;
        std::memcpy(&value, data.data() + 2 * i, 2);
        // A 16-bit value may be one step off, because scaling by 32767 has to round or cut. The
        // float32 samples below must be identical.
        if (std::abs(value - toward->samples[i] * 32767.0f) > 1.0f) ++differing;
      } else {
        float value = 0;
        std::memcpy(&value, data.data() + 4 * i, 4);
        if (value != toward->samples[i]) ++differing;
      }
    }
    EXPECT_EQ(differing, 0u) << format.name;

    // The files have one channel, so the number of frames equals the number of samples.
    const std::string frames = std::to_string(toward->samples.size());
    const std::string file = zqtest::Quoted(written.fileDumpPath);
    EXPECT_EQ(zqtest::RunForOutput("soxi -r " + file).output, "44100\n") << format.name;
    EXPECT_EQ(zqtest::RunForOutput("soxi -s " + file).output, frames + "\n") << format.name;
    EXPECT_EQ(zqtest::RunForOutput("soxi -c " + file).output, "1\n") << format.name;
    const zqtest::CommandResult probe = zqtest::RunForOutput(
        "ffprobe -v error -show_entries stream=sample_rate,duration_ts,codec_name -of default=nw=1 " + file);
    EXPECT_EQ(probe.exitCode, 0) << format.name;
    EXPECT_EQ(probe.output, std::string("codec_name=") + (format.code == 1 ? "pcm_s16le" : "pcm_f32le") +
                                "\nsample_rate=44100\nduration_ts=" + frames + "\n");
    // Python's wave module is meant for integer PCM, so the float32 file is left to the other
    // tools.
    if (format.code == 1) {
      const zqtest::CommandResult wave = zqtest::RunForOutput(
          "/usr/bin/python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
          "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes())' " +
          file);
      EXPECT_EQ(wave.output, "44100 1 2 " + frames + "\n");
    }
  }
}

// A stretch of the recording without blocks gives a beam of as many silent samples: the output
// holds every sample period from its first sample to its last, the blocks after the gap in their
// place. One gap is of whole blocks, the other ends a part of a block off the blocks' grid.
TEST_F(ZqOfflineCalculatorsTest, ABeamOverGapsInTheRecordingIsSilentForTheGapsLength) {
  constexpr int kSamples = 256;
  constexpr int kBlocks = 200;
  const long long blockNs = kSamples * 1'000'000'000LL / 44100;
  struct Gap {
    int from;           // the first block left out
    int to;             // the first block stored again
    long long extraNs;  // moves the blocks from `to` on later still
  };
  // The first gap drops blocks 60 to 69 and keeps to the grid. The second drops 130 to 139 and
  // moves what follows by 3/8 of a block, 2,176,870 ns or 96 samples.
  const Gap gaps[] = {{60, 70, 0}, {130, 140, blockNs * 3 / 8}};
  ZqTestTempFolder folder;
  const std::string path = (folder / "gaps.zqlint16").string();
  const auto configuration = ArrayConfiguration::Create(kSpiral64Attributes());
  // The time stamps and buffer sizes below are all worked out from kSamples, so the array's real
  // block size has to agree with it.
  ASSERT_EQ(configuration->GetSamplesPerChannel(), kSamples);
  const int channels = configuration->GetNumberOfChannels();
  {
    // The writer lives in a scope of its own and is closed and gone before the file is opened for
    // reading.
    StreamsStorageWriterInt16 writer;
    writer.Open(path);
    // The file's structure is laid down before the first block: one group with one stream,
    // addressed as {0, 0} both here and in each block.
    writer.SetStreamGroupCount(1);
    writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}, {"FileVersion", ZqValue("zqlint16 1.0")}});
    writer.SetStreamCount(0, 1);
    writer.SetGroupAttributes(0, kSpiral64Attributes());
    writer.SetStreamAttributes(
        StreamIdentifier{0, 0},
        ZqKeyValueList{{"Type", ZqValue("ArrayAudio")},
                       {"ArrayAudioFormat", ZqValue(ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(
                                                BlockSourceFormat::ArrayAudio::PcmSignedInt16))}});
    long long shiftNs = 0;
    for (int b = 0; b < kBlocks; ++b) {
      bool missing = false;
      for (const Gap& gap : gaps) {
        missing = missing || (b >= gap.from && b < gap.to);
        // The range left out is half-open, so block `to` is stored again and is the first to carry
        // the extra shift. The shift adds up and stays for all later blocks.
        if (b == gap.to) shiftNs += gap.extraNs;
      }
      if (missing) continue;
      const auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(channels) * kSamples * sizeof(int16_t));
      auto* values = static_cast<int16_t*>(data->Data());
      for (int f = 0; f < kSamples; ++f) {
        // Time is counted over all blocks, including those left out, so after the first gap the
        // tone goes on in the phase it would have had.
        const double t = static_cast<double>(b * kSamples + f) / 44100.0;
        const auto value = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * t));
        // Samples are interleaved, one value per channel for each frame. All channels get the same
        // value, so there is no delay between the microphones.
        for (int c = 0; c < channels; ++c) values[f * channels + c] = value;
      }
      // Block 70, for example, lies 70 * 5,804,988 = 406,349,160 ns after the start. Block 140 has
      // the extra 2,176,870 ns on top.
      const ZqTimestamp time(kGapRecordingStartNs + b * blockNs + shiftNs);
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, time}, data}));
    }
    writer.Close();
  }
  const std::shared_ptr<PlaybackStreamGroup> group =
      PlaybackStreamGroup::Open(path, MultiplexedInputStreams::PasswordOrDecryptionKey(), {}, {}, std::nullopt);
  const SpeechMutingNode::ScopedFactoryOverride noSpeech(
      [](const ZqClassifierConfigName&, size_t, double, bool) { return std::make_unique<NoSpeechHeard>(); });
  const auto result = ZqBeamCalculator::CalculateBeam(group, BeamParameters());
  ASSERT_FALSE(result->samples.empty());
  // Taken from the result and not from 44100, since the sample rate it reports may be slightly off
  // the nominal one.
  const double periodNs = 1e9 / result->sampleRate;
  const long long spanNs = (result->lastSampleOffset - result->firstSampleOffset).GetNanoSeconds();
  // The blocks' 68 ns a block less than 256 periods add up to less than a period.
  EXPECT_NEAR(static_cast<double>(result->samples.size()), std::round(static_cast<double>(spanNs) / periodNs) + 1, 1.0);
  // The beam runs from the first block to the end of the last.
  const long long lastBlockEndNs = (kBlocks - 1) * blockNs + gaps[1].extraNs + blockNs;
  EXPECT_NEAR(static_cast<double>(result->firstSampleOffset.GetNanoSeconds()), 0.0, blockNs);
  // The last sample begins one period before the end of the last block. Two blocks of slack are
  // allowed here, and one at the start.
  EXPECT_NEAR(static_cast<double>(result->lastSampleOffset.GetNanoSeconds()),
              static_cast<double>(lastBlockEndNs) - periodNs, 2.0 * blockNs);
  // Silence within each gap (its edges left to the filters, whose tails ring on at -40 dB), the
  // tone after it.
  for (const Gap& gap : gaps) {
    // Turns a time since the start of the stream into the nearest index in the beam. When the beam
    // starts at 0, the time of block 60 gives 60 * 256 = 15360.
    const auto at = [&](long long ns) {
      return static_cast<size_t>(
          std::llround(static_cast<double>(ns - result->firstSampleOffset.GetNanoSeconds()) / periodNs));
    };
    // The second gap begins after the first one's extra shift, so that shift has to be added to
    // its times. It is 0 with the values above.
    const long long shiftBefore = gap.from > gaps[0].to ? gaps[0].extraNs : 0;
    // One block is cut off at each end of the gap. Of the first gap's 2560 samples this leaves
    // 2048 to check, of the second gap's 2656 it leaves 2144.
    const size_t from = at(gap.from * blockNs + shiftBefore) + kSamples;
    const size_t to = at(gap.to * blockNs + shiftBefore + gap.extraNs) - kSamples;
    ASSERT_LT(to, result->samples.size()) << gap.from;
    ASSERT_LT(from, to) << gap.from;
    // Starts two blocks after the signal returns, to give the filters time to settle, and measures
    // one block, close to six periods of the tone.
    const size_t after = at(gap.to * blockNs + shiftBefore + gap.extraNs) + 2 * kSamples;
    ASSERT_LT(after + kSamples, result->samples.size()) << gap.from;
    const double tone = Rms({result->samples.begin() + static_cast<std::ptrdiff_t>(after),
                             result->samples.begin() + static_cast<std::ptrdiff_t>(after + kSamples)});
    // Without a lower bound for the tone, a beam that is silent throughout could not be told from
    // one with proper gaps.
    EXPECT_GT(tone, 0.01) << "after the gap from block " << gap.from;
    // Less than 5 % of the tone's level, or about -26 dB.
    EXPECT_LT(Rms({result->samples.begin() + static_cast<std::ptrdiff_t>(from),
                   result->samples.begin() + static_cast<std::ptrdiff_t>(to)}),
              0.05 * tone)
        << "gap from block " << gap.from;
  }
}

TEST_F(ZqOfflineCalculatorsTest, ATrackOfTwoPointsBoundsTheBeamsRange) {
  const std::shared_ptr<PlaybackStreamGroup> group = Open();
  const ZqTimestamp streamStart = group->GetStartOfStream("ArrayAudio");
  BeamParameters parameters;
  parameters.track = {{streamStart + ZqTimeInterval::Seconds(0.3), kAtTone},
                      {streamStart + ZqTimeInterval::Seconds(0.8), kAway}};
  const auto result = Beam(parameters);
  ASSERT_FALSE(result->samples.empty());
  EXPECT_GE(result->firstSampleOffset.GetNanoSeconds(), ZqTimeInterval::Seconds(0.3).GetNanoSeconds());
  EXPECT_LE(result->lastSampleOffset.GetNanoSeconds(), ZqTimeInterval::Seconds(0.8).GetNanoSeconds());
  // The 0.5 s between the two points are 22050 samples, and 5 % of a second, 2205 samples, may be
  // missing or extra.
  EXPECT_NEAR(static_cast<double>(result->samples.size()), 0.5 * 44100, 0.05 * 44100);

  // A track before the recording: no output, and the times say so.
  parameters.track = {{streamStart - ZqTimeInterval::Seconds(2.0), kAtTone},
                      {streamStart - ZqTimeInterval::Seconds(1.0), kAway}};
  const auto none = Beam(parameters);
  EXPECT_TRUE(none->samples.empty());
  // With no sample to report, the start is the latest possible time and the end the earliest. The
  // first offset thus lies after the last, which no real beam gives.
  EXPECT_EQ(none->startTime, ZqTimestamp::DistantFuture());
  EXPECT_EQ(none->firstSampleOffset, ZqTimestamp::DistantFuture() - streamStart);
  EXPECT_EQ(none->lastSampleOffset, ZqTimestamp::DistantPast() - streamStart);
}

TEST_F(ZqOfflineCalculatorsTest, SoloMicrophonesAndUnknownConfigurationsAndFormats) {
  const auto configurations = Open()->GetArrayConfigurations();
  ASSERT_EQ(configurations.size(), 1u);
  // The name is read from the recording's own configuration, so the solo case does not depend on
  // how the array names its microphones.
  const std::string first =
      ArrayConfiguration::ExtractMicrophoneElementVectors(configurations).at(0).at(0).name.GetText();

  // A valid request that is shown to work first. Each case below copies it and changes it, so the
  // error can be put down to that change.
  BeamParameters solo;
  solo.beamType = ZqBeamTypes::SM;
  solo.selectSoloMicrophone = BeamParameters::SoloMicrophone{0, first};
  EXPECT_FALSE(Beam(solo)->samples.empty());

  struct Case {
    std::function<void(BeamParameters&)> change;
    std::string error;
  };
  // Two of the cases reach into selectSoloMicrophone without a check. They may, because the
  // request they are applied to always has one set.
  const Case cases[] = {
      {[](BeamParameters& p) { p.fileDumpFormat = 3; }, "Invalid wave format"},
      {[](BeamParameters& p) { p.selectSoloMicrophone->arrayIndex = 1; },
       "In set solo element: Selected array group consisted of only 1 arrays"},
      {[](BeamParameters& p) { p.selectSoloMicrophone->elementName = "no such microphone"; },
       "In set solo element: Unable to find element name no such microphone"},
      {[](BeamParameters& p) {
         p.beamType = ZqBeamTypes::DAS;
         p.beamformerConfigName = "no such configuration";
       },
       "Failed to load beamformer config: no such configuration"},
      {[](BeamParameters& p) {
         p.beamType = ZqBeamTypes::ANC;
         p.autoPositionReferenceBeam = false;
       },
       "AdaptiveNoiseCancellingNode autoPositionReferenceBeam does not match the requested value. Please check the "
       "beamformer type and parameters. This should be constructed correctly."},
  };
  for (const Case& c : cases) {
    BeamParameters parameters = solo;
    c.change(parameters);
    EXPECT_EQ(ZqErrorText([&] { Beam(parameters); }), c.error);
  }
  // The presets' own error for a name they do not have.
  BeamParameters preset;
  preset.equalizerPreset = "no such preset";
  // Only a part of the message is compared, unlike the cases above, which must match in full.
  EXPECT_NE(ZqErrorText([&] { Beam(preset); }).find("no preset found (looked for no such preset)"), std::string::npos);
}

// The API host runs both calculations from its command line and prints what they return.
TEST_F(ZqOfflineCalculatorsTest, TheApiHostCalculatesMapsAndBeamsOfARecording) {
  ZqTestTempFolder folder;
  AudioImageParameters params;
  params.width = 7;
  params.height = 5;
  // The parameters go through their own conversion to a key-value list, so the host reads the same
  // request that Images() gets below.
  ZqTestTempFolder::WriteFile(folder / "maps.json", ZqValue(static_cast<ZqKeyValueList>(params)).ToJson(false));
  const std::string host = ZQ_API_HOST_PATH;
  const std::string printed = (folder / "printed.json").string();
  // The output goes to a file and the error stream is dropped, so that the file holds the JSON and
  // no log lines.
  ASSERT_EQ(zqtest::RunRedirected(zqtest::Quoted(host) + " --audio-images " + zqtest::Quoted(recording) + " " +
                                      zqtest::Quoted((folder / "maps.json").string()),
                                  " > " + zqtest::Quoted(printed) + " 2>/dev/null")
                .exitCode,
            0);
  const auto read = [](const std::string& path) {
    return ZqJsonParser::ParseAsZqValue(std::make_shared<ZqFileIoStream>(path, ZqStream::Read), -1)->GetKeyValueList();
  };
  // The host measures FFT plans of its own, so its levels may differ in the last digits.
  const ZqKeyValueList printedMaps = read(printed);
  const ZqKeyValueList maps = Images(params);
  EXPECT_EQ(printedMaps.Get("meta"), maps.Get("meta"));
  const ZqValueList printedImages = printedMaps.Get("images").GetValueList();
  const ZqValueList images = maps.Get("images").GetValueList();
  ASSERT_EQ(printedImages.Size(), images.Size());
  size_t differing = 0;
  for (size_t m = 0; m < images.Size(); ++m) {
    const ZqValueList a = printedImages[m].GetValueList();
    const ZqValueList b = images[m].GetValueList();
    ASSERT_EQ(a.Size(), 35u);
    ASSERT_EQ(b.Size(), 35u);
    for (size_t i = 0; i < a.Size(); ++i) {
      // The tolerance is relative: a level of 50 may differ by 0.005, while a level of 0 has to
      // match exactly.
      if (std::abs(a[i].GetDouble() - b[i].GetDouble()) > 1e-4 * std::abs(b[i].GetDouble())) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);

  BeamParameters beam;
  // The position is given to the host as a track with a single point.
  beam.track = {{ZqTimestamp(), kAtTone}};
  beam.fileDumpFormat = 2;
  beam.fileDumpPath = (folder / "beam.wav").string();
  ZqTestTempFolder::WriteFile(folder / "beam.json", ZqValue(ZqBeamCalculator::Serialize(beam)).ToJson(false));
  ASSERT_EQ(zqtest::RunRedirected(zqtest::Quoted(host) + " --beam " + zqtest::Quoted(recording) + " " +
                                      zqtest::Quoted((folder / "beam.json").string()),
                                  " > " + zqtest::Quoted(printed) + " 2>/dev/null")
                .exitCode,
            0);
  const ZqKeyValueList result = read(printed);
  EXPECT_NEAR(result.Get("sampleRate").GetDouble(), 44100.0, 1.0);
  // The samples were written to the WAV file, so the printed result has none and the file is
  // checked by its size instead.
  EXPECT_EQ(result.Get("samples").GetValueList().Size(), 0u);
  const double seconds = result.Get("lastSampleOffset").GetDouble() - result.Get("firstSampleOffset").GetDouble();
  // One period in whole nanoseconds: 1e9 / 44100 = 22675.74 becomes 22676.
  const double period = 1e-9 * static_cast<double>(std::llround(1e9 / 44100.0));
  // The offsets mark the first and last sample, so the number of samples is one more than the
  // periods between them. Each float32 sample takes 4 bytes.
  EXPECT_EQ(WavData(beam.fileDumpPath).size(), 4u * static_cast<size_t>(std::llround(seconds / period) + 1));

  EXPECT_NE(zqtest::Run(zqtest::Quoted(host) + " --beam " + zqtest::Quoted((folder / "none").string())).exitCode, 0);
}

// A map's size and interpolation in the host's parameter file are whole numbers of their ranges;
// others are refused naming the key and the range before the recording is read (a side of 5e9
// points was cut to 32 bits, and sides of 100,000 asked for the memory of 10^10 points).
TEST_F(ZqOfflineCalculatorsTest, TheApiHostRefusesMapSizesOutsideTheirRanges) {
  ZqTestTempFolder folder;
  const std::string host = ZQ_API_HOST_PATH;
  // A complete and valid set of parameters. Each case replaces one value in it, so the refusal
  // must come from that value.
  const ZqKeyValueList written = static_cast<ZqKeyValueList>(AudioImageParameters());
  // `value` is JSON text put into the document as it stands. The escaped quotes make some values
  // strings, and the others are numbers.
  struct Case {
    const char* key;
    const char* value;
    const char* range;
  } cases[] = {
      {"width", "-7", "2 to 4096"},
      {"width", "0", "2 to 4096"},
      {"width", "1", "2 to 4096"},
      {"height", "4097", "2 to 4096"},
      {"height", "5000000000", "2 to 4096"},
      {"width", "1e+300", "2 to 4096"},
      {"width", "7.5", "2 to 4096"},
      {"height", "\"nan\"", "2 to 4096"},
      {"height", "\"inf\"", "2 to 4096"},
      {"width", "\"0x10\"", "2 to 4096"},
      {"width", "\"seven\"", "2 to 4096"},
      {"interpolationFactor", "0", "1 to 16"},
      {"interpolationFactor", "-2", "1 to 16"},
      {"interpolationFactor", "17", "1 to 16"},
  };
  for (const Case& c : cases) {
    std::string document = ZqValue(written).ToJson(false);
    const std::string key = std::string("\"") + c.key + "\":";
    // The edit is made in the text because a numeric field could not hold values such as "seven".
    // It replaces what stands between the key's colon and the next comma or closing brace, for
    // example "width":21 becomes "width":-7.
    const size_t at = document.find(key) + key.size();
    document.replace(at, document.find_first_of(",}", at) - at, c.value);
    ZqTestTempFolder::WriteFile(folder / "maps.json", document);
    const zqtest::CommandResult run =
        zqtest::Run(zqtest::Quoted(host) + " --audio-images " + zqtest::Quoted(recording) + " " +
                    zqtest::Quoted((folder / "maps.json").string()));
    // Exactly 1 is asked for, so a host that ends with any other code does not count as having
    // refused the value.
    EXPECT_EQ(run.exitCode, 1) << c.key << " " << c.value;
    // The message repeats the value as it was written in the file, with the quotes of a string.
    EXPECT_NE(run.output.find(std::string("zq-api-host: AudioImageParameters: \"") + c.key + "\" " + c.value +
                              " is no whole number from " + c.range),
              std::string::npos)
        << run.output;
  }
}

// The host's beams take the factory equaliser presets of its data folder: at the 1 kHz tone the
// high-pass of "High frequencies" (above 1.18 kHz, steep) leaves far less than "No filter". The
// equaliser's filter tables and the built-in voice activity configuration of the beams' speech
// muting, which leaves the steady tone alone, are installed as ./run installs them.
TEST_F(ZqOfflineCalculatorsTest, TheApiHostsBeamsTakeItsFactoryEqualiserPresets) {
  std::string written;
  ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("", &written)) << ZqEqualizerFilterTables::kNotWritten << written;
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                      ClassifierConfigResources::kNotWritten);
  ZqTestTempFolder folder;
  const std::string host = ZQ_API_HOST_PATH;
  // Returns nothing if the host failed. It uses ADD_FAILURE because the ASSERT macros return
  // without a value, which a lambda with a result does not allow.
  const auto rms = [&](const std::string& preset) -> std::optional<double> {
    BeamParameters beam;
    beam.track = {{ZqTimestamp(), kAtTone}};
    beam.equalizerPreset = preset;
    // The files are named after the preset, so the two runs do not overwrite each other. The log
    // is kept apart from the printed JSON and is shown if the run fails.
    const std::filesystem::path parameters = folder / (preset + ".json");
    const std::filesystem::path printed = folder / (preset + ".printed.json");
    const std::filesystem::path log = folder / (preset + ".log");
    ZqTestTempFolder::WriteFile(parameters, ZqValue(ZqBeamCalculator::Serialize(beam)).ToJson(false));
    const auto run = zqtest::RunRedirected(
        zqtest::Quoted(host) + " --beam " + zqtest::Quoted(recording) + " " + zqtest::Quoted(parameters.string()),
        " > " + zqtest::Quoted(printed.string()) + " 2> " + zqtest::Quoted(log.string()));
    if (run.exitCode != 0) {
      ADD_FAILURE() << preset << ": " << ZqTestTempFolder::ReadFile(log);
      return std::nullopt;
    }
    const ZqValueList samples =
        ZqJsonParser::ParseAsZqValue(std::make_shared<ZqFileIoStream>(printed.string(), ZqStream::Read), -1)
            ->GetKeyValueList()
            .Get("samples")
            .GetValueList();
    if (samples.Size() == 0) ADD_FAILURE() << preset << ": no samples. " << ZqTestTempFolder::ReadFile(log);
    double sum = 0.0;
    // The filters' onset is left out.
    const size_t from = samples.Size() / 4;
    for (size_t i = from; i < samples.Size(); ++i) sum += samples[i].GetDouble() * samples[i].GetDouble();
    return samples.Size() > from ? std::sqrt(sum / static_cast<double>(samples.Size() - from)) : 0.0;
  };
  const std::optional<double> flat = rms("No filter");
  const std::optional<double> highs = rms("High frequencies");
  // Both values are dereferenced below, and the level without a filter is also a divisor, so it
  // has to be above 0.
  ASSERT_TRUE(flat && highs);
  ASSERT_GT(*flat, 0.0);
  // -20 dB means that less than a tenth of the amplitude is left.
  EXPECT_LT(20.0 * std::log10(*highs / *flat), -20.0) << *flat << " " << *highs;
}

}  // namespace
