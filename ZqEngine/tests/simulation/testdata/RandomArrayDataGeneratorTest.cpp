/*
 * Checks the generator that writes a random recording to a temporary folder and can play it back
 * as a source. Most tests build a generator, read its recording back through Read into a
 * Recording, and compare blocks, timestamps, attributes and samples with values worked out here.
 * The random sequence is reproducible, so Unfiltered can draw it again and serve as the reference
 * for plain and filtered data. A generator removes its folder when it is destroyed, so it has to
 * stay alive until its recording has been read. The fixture tests at the end also need the array
 * description resources.
 */
#include <core/simulation/testdata/RandomArrayDataGenerator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/math/linear/ZqVector.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "array/PositionedArray.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// A start other than zero, so timestamps counted from zero instead of from the start would show.
const ZqTimestamp kStart(2000.0);

// Gives each serial the index of its place in the list, with the same untouched transform and an
// empty outline for all.
std::shared_ptr<const ArrayGroup> Group(std::vector<std::string> serials) {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (size_t i = 0; i < serials.size(); ++i) {
    elements.emplace_back(int(i), serials[i], ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend),
                          ArrayDescription::ArrayOutline{});
  }
  return std::make_shared<const ArrayGroup>("Test group", std::move(elements),
                                            std::vector<ArrayGroup::SecondaryVideoSource>{});
}

// An array of `channels` microphones on a line, with blocks of `samplesPerChannel`.
std::shared_ptr<const ArrayConfiguration> Array(int channels, int samplesPerChannel, double rateHz = 44100.0) {
  std::vector<ZqPoint3<float>> positions;
  // The microphones stand 1 cm apart along x, so no two share a position.
  for (int c = 0; c < channels; ++c) positions.emplace_back(0.01f * float(c), 0.0f, 0.0f);
  return MakeArray(positions, rateHz, samplesPerChannel);
}

// Its serial matches the one in the group that Generator builds.
const ZqKeyValueList kGroupAttributes{{"Type", ZqValue("MicrophoneArray")}, {"ArraySerial", ZqValue("A-1")}};

// What a recording holds, read back with the reader its version calls for.
struct Recording {
  uint64_t groups = 0;
  ZqKeyValueList source;
  std::vector<ZqKeyValueList> groupAttributes;
  std::vector<ZqKeyValueList> streamAttributes;
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks;

  // The samples of every block of a group, in order.
  std::vector<int16_t> Samples(uint64_t group) const {
    std::vector<int16_t> samples;
    for (const auto& block : blocks) {
      // Blocks of different groups alternate in the recording. Skipping the others keeps the order
      // within the group, so the samples join up in time.
      if (block->blockIdentifier.streamIdentifier.groupIndex != group) continue;
      const auto* first = static_cast<const int16_t*>(block->data->Data());
      samples.insert(samples.end(), first, first + block->data->Size() / sizeof(int16_t));
    }
    return samples;
  }
};

Recording Read(const std::string& path) {
  const std::shared_ptr<MultiplexedInputStreams> reader =
      ZqlFileUtils::GetCorrectInputStreamForFile(path, MultiplexedInputStreams::PasswordOrDecryptionKey{}, {});
  Recording recording;
  recording.groups = reader->GetStreamGroupCount();
  recording.source = reader->GetSourceAttributes();
  for (uint64_t g = 0; g < recording.groups; ++g) {
    recording.groupAttributes.push_back(reader->GetGroupAttributes(g));
    // Every group is expected to hold a single stream, which is why its attributes are read from
    // stream 0 alone.
    EXPECT_EQ(reader->GetStreamCount(g), 1u);
    recording.streamAttributes.push_back(reader->GetStreamAttributes(StreamIdentifier{g, 0}));
  }
  // The reader reports the end by an exception, which is the normal way out of the endless loop.
  // Any other exception passes through and fails the calling test.
  try {
    for (;;) recording.blocks.push_back(reader->ReadNextBlock());
  } catch (const ZqEndOfStreamException&) {
  }
  return recording;
}

// The documented sequence: mt19937 seeded with 1, uniform integers from -32767 to 32767.
std::vector<int16_t> Unfiltered(size_t count) {
  // The standard fixes the numbers mt19937 yields but leaves the algorithm of
  // uniform_int_distribution to the library. The comparison therefore relies on this test and the
  // generator being built with the same standard library.
  std::mt19937 generator(1);
  std::uniform_int_distribution<int32_t> distribution(-32767, 32767);
  std::vector<int16_t> values;
  for (size_t i = 0; i < count; ++i) values.push_back(int16_t(distribution(generator)));
  return values;
}

// Mean power of the Hann-windowed samples over bins of 10 Hz within +-50 Hz of the frequency
// (the window keeps the power of the pass band from leaking into the stop bands).
double BandPower(const std::vector<int16_t>& samples, double frequencyHz, double rateHz) {
  double power = 0.0;
  int bins = 0;
  const double length = double(samples.size());
  // Both ends are included, which gives 11 frequencies. The sum is not scaled by the length, so
  // only results from equally long runs may be divided by each other.
  for (double f = frequencyHz - 50.0; f <= frequencyHz + 50.0; f += 10.0, ++bins) {
    std::complex<double> sum;
    for (size_t n = 0; n < samples.size(); ++n) {
      const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / length);
      sum += window * double(samples[n]) * std::polar(1.0, -2.0 * M_PI * f * double(n) / rateHz);
    }
    power += std::norm(sum);
  }
  return power / bins;
}

// Fixes what most tests have in common and turns a length in seconds into the end time. A negative
// length puts the end before the start, which the block test uses to get an empty recording.
std::shared_ptr<RandomArrayDataGenerator> Generator(std::shared_ptr<const ArrayConfiguration> array, double seconds,
                                                    const std::string& name = "", bool filter = false,
                                                    uint64_t groups = 1, float highpass = 100.0f,
                                                    float lowpass = 5000.0f) {
  return std::make_shared<RandomArrayDataGenerator>(Group({"A-1"}), std::move(array), kGroupAttributes, groups, kStart,
                                                    kStart + ZqTimeInterval::Seconds(seconds), name, filter, highpass,
                                                    lowpass);
}

TEST(RandomArrayDataGeneratorTest, WritesWholeBlocksOfTheDuration) {
  struct Case {
    int samplesPerChannel;
    double seconds;
    size_t blocks;
  };
  // 0.1 s at 44100 Hz: 4.3 blocks of 1024, 1.08 of 4096, 0.54 of 8192, truncated.
  for (const Case& c : {Case{1024, 0.1, 4}, Case{4096, 0.1, 1}, Case{8192, 0.1, 0}, Case{1024, -0.1, 0}}) {
    const auto generator = Generator(Array(3, c.samplesPerChannel), c.seconds, "", false, 2);
    const Recording recording = Read(generator->GetRandomDataFileName());
    const std::string what = std::to_string(c.samplesPerChannel) + " samples per channel, " + std::to_string(c.seconds);
    // The generator is asked for two groups, and each gets the full number of blocks.
    ASSERT_EQ(recording.blocks.size(), 2 * c.blocks) << what;
    for (size_t i = 0; i < recording.blocks.size(); ++i) {
      const BlockIdentifier& id = recording.blocks[i]->blockIdentifier;
      // The recording goes through all groups before it moves on in time. Block 5 is the third
      // block of group 1, and its time is 2 * 1024 / 44100 s, about 46.4 ms, after the start.
      EXPECT_EQ(id.streamIdentifier, (StreamIdentifier{i % 2, 0})) << what << ", block " << i;
      EXPECT_EQ(id.sampleTimestamp, kStart + ZqTimeInterval::Seconds(double(i / 2) * c.samplesPerChannel / 44100.0))
          << what << ", block " << i;
      // 3 channels of 1024 samples at 2 bytes make 6144 bytes.
      EXPECT_EQ(recording.blocks[i]->data->Size(), 3u * c.samplesPerChannel * 2) << what;
    }
  }
}

TEST(RandomArrayDataGeneratorTest, WritesTheAttributesAlsoWithoutBlocks) {
  const std::shared_ptr<const ArrayGroup> group = Group({"A-1"});
  // 0.1 s holds 4410 frames, fewer than one block of 8192, so nothing but the attributes is
  // written. The cutoffs can be 0 because filtering is off.
  RandomArrayDataGenerator generator(group, Array(2, 8192), kGroupAttributes, 2, kStart,
                                     kStart + ZqTimeInterval::Seconds(0.1), "empty", false, 0, 0);
  const Recording recording = Read(generator.GetRandomDataFileName());
  EXPECT_TRUE(recording.blocks.empty());
  EXPECT_EQ(recording.source, (ZqKeyValueList{{"Type", ZqValue("File")},
                                              {"FileVersion", ZqValue("zqlint16 1.0")},
                                              {"ArrayGroup", ZqValue(group->AsList())}}));
  ASSERT_EQ(recording.groups, 2u);
  for (uint64_t g = 0; g < 2; ++g) {
    EXPECT_EQ(recording.groupAttributes[g], kGroupAttributes);
    EXPECT_EQ(recording.streamAttributes[g],
              (ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}}));
  }
}

TEST(RandomArrayDataGeneratorTest, UnfilteredDataIsTheSeededSequenceOnEveryChannel) {
  const int channels = 3;
  const auto generator = Generator(Array(channels, 256), 0.05, "plain", false, 2);
  const Recording recording = Read(generator->GetRandomDataFileName());
  const size_t frames = 8 * 256;  // 0.05 s holds 8.6 blocks
  // One value is drawn per frame, not per channel, so 2048 draws cover the 2048 frames.
  const std::vector<int16_t> expected = Unfiltered(frames);
  for (uint64_t g = 0; g < 2; ++g) {
    const std::vector<int16_t> samples = recording.Samples(g);
    ASSERT_EQ(samples.size(), frames * channels);
    for (size_t s = 0; s < frames; ++s) {
      for (int c = 0; c < channels; ++c) {
        // Each group starts the sequence from its beginning, and every channel of a frame repeats
        // the same value.
        ASSERT_EQ(samples[s * channels + c], expected[s]) << "group " << g << ", frame " << s << ", channel " << c;
      }
    }
  }
  // Looks at the reference itself: 2048 draws should come close to both ends of the range, so a
  // much narrower sequence would not pass unnoticed.
  EXPECT_EQ(*std::min_element(expected.begin(), expected.end()) < -30000, true);
  EXPECT_EQ(*std::max_element(expected.begin(), expected.end()) > 30000, true);
}

TEST(RandomArrayDataGeneratorTest, FilteringKeepsTheBandBetweenTheCutoffs) {
  const double rateHz = 44100.0;
  const auto filtered = Generator(Array(1, 1024), 0.5, "band", true, 1, 1000.0f, 4000.0f);
  // The same random sequence without the filter. Dividing by its power cancels the uneven spectrum
  // of this particular draw and leaves the gain of the filter.
  const auto plain = Generator(Array(1, 1024), 0.5, "plain", false, 1, 1000.0f, 4000.0f);
  const std::vector<int16_t> band = Read(filtered->GetRandomDataFileName()).Samples(0);
  const std::vector<int16_t> white = Read(plain->GetRandomDataFileName()).Samples(0);
  ASSERT_EQ(band.size(), white.size());
  struct Case {
    double frequencyHz;
    double minGain;  // power of the filtered over the plain data
    double maxGain;
  };
  // 200 Hz and 12000 Hz lie well outside the band of 1000 to 4000 Hz and must be at least 40 dB
  // down. At 2000 Hz the loose bounds show that the band is passed.
  for (const Case& c : {Case{200.0, 0.0, 1e-4}, Case{2000.0, 0.1, 2.0}, Case{12000.0, 0.0, 1e-4}}) {
    const double gain = BandPower(band, c.frequencyHz, rateHz) / BandPower(white, c.frequencyHz, rateHz);
    EXPECT_GE(gain, c.minGain) << c.frequencyHz << " Hz";
    EXPECT_LE(gain, c.maxGain) << c.frequencyHz << " Hz";
  }
}

TEST(RandomArrayDataGeneratorTest, FilteredSamplesAreTheFilteredSequenceTruncated) {
  const double rateHz = 44100.0;
  const size_t frames = 4 * 1024;
  // 0.1 s gives 4 whole blocks of 1024, which is the length of the reference sequence.
  const auto generator = Generator(Array(2, 1024), 0.1, "band", true, 1, 300.0f, 2000.0f);
  const std::vector<int16_t> samples = Read(generator->GetRandomDataFileName()).Samples(0);
  ASSERT_EQ(samples.size(), 2 * frames);

  // The whole sequence through the low-pass, then the high-pass: Butterworth sections cascaded 13
  // times; each value truncated toward zero.
  const auto filter = [rateHz](double cutoffHz, bool highPass) {
    const ZqDsp::ButterworthSection section = ZqDsp::DesignButterworthSection(cutoffHz, rateHz, highPass);
    // The leading 1.0f is the normalised first denominator coefficient. The coefficients are cut
    // to float because the samples are compared exactly and rounding differences would show.
    return ZqFilter::CreateIirFilter(ZqVector<float>{float(section.b0), float(section.b1), float(section.b2)},
                                     ZqVector<float>{1.0f, float(section.a1), float(section.a2)}, 13);
  };
  const std::vector<int16_t> drawn = Unfiltered(frames);
  ZqVector<float> sequence(static_cast<int>(frames));
  for (size_t i = 0; i < frames; ++i) sequence[int(i)] = float(drawn[i]);
  // The sequence is filtered in one piece, so the recording can match only if the filter state
  // carries over from block to block. A restart at frame 1024 would change the samples that
  // follow. The order matters too, as float rounding depends on which filter runs first.
  filter(2000.0, false)->ApplyFilterInplace(sequence);
  filter(300.0, true)->ApplyFilterInplace(sequence);
  int differing = 0;
  for (size_t i = 0; i < frames; ++i) {
    const auto expected = int16_t(std::trunc(sequence[int(i)]));
    EXPECT_EQ(samples[2 * i], expected) << "frame " << i;
    EXPECT_EQ(samples[2 * i + 1], expected) << "frame " << i;
    // Counts frames where rounding would give another value, as with 2.7, which truncates to 2 but
    // rounds to 3. Without such frames the comparison above could not tell the two apart.
    differing += samples[2 * i] != int16_t(std::lround(sequence[int(i)]));
  }
  // Truncation, not rounding, shows in many frames.
  EXPECT_GT(differing, 100);
}

TEST(RandomArrayDataGeneratorTest, SameSizesGiveTheSameData) {
  const auto first = Generator(Array(2, 512), 0.1, "same", true);
  const auto second = Generator(Array(2, 512), 0.1, "same", true);
  // The same name still yields two files, as each generator has a folder of its own. Both
  // recordings can therefore exist at once.
  EXPECT_NE(first->GetRandomDataFileName(), second->GetRandomDataFileName());
  const Recording a = Read(first->GetRandomDataFileName());
  const Recording b = Read(second->GetRandomDataFileName());
  ASSERT_EQ(a.blocks.size(), b.blocks.size());
  // Two empty recordings would be equal as well and prove nothing.
  ASSERT_FALSE(a.blocks.empty());
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    ASSERT_EQ(a.blocks[i]->data->Size(), b.blocks[i]->data->Size());
    EXPECT_EQ(std::memcmp(a.blocks[i]->data->Data(), b.blocks[i]->data->Data(), a.blocks[i]->data->Size()), 0)
        << "block " << i;
  }
}

// An array connection as the health check hands it over.
class FakeArrayInput : public ArrayInputStreamGroup {
 public:
  FakeArrayInput(ZqKeyValueList attributes, std::shared_ptr<const ArrayConfiguration> configuration)
      : mAttributes(std::move(attributes)), mConfiguration(std::move(configuration)) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override { return mAttributes; }
  // Offers no streams: the attributes and the configuration are enough for Create to shape the
  // recording.
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return {}; }
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override { return mConfiguration; }

 private:
  ZqKeyValueList mAttributes;
  std::shared_ptr<const ArrayConfiguration> mConfiguration;
};

TEST(RandomArrayDataGeneratorTest, CreateShapesTheDataLikeTheFirstInput) {
  const ZqKeyValueList first{
      {"Type", ZqValue("MicrophoneArray")}, {"ArraySerial", ZqValue("live-1")}, {"ArraySampleRate", ZqValue(44100.0)}};
  const ZqKeyValueList second{{"Type", ZqValue("MicrophoneArray")}, {"ArraySerial", ZqValue("live-2")}};
  // The inputs differ in channel count and block size, so data shaped after the second one would
  // show in the sizes below.
  const std::vector<std::shared_ptr<ArrayInputStreamGroup>> inputs{
      std::make_shared<FakeArrayInput>(first, Array(4, 1024)), std::make_shared<FakeArrayInput>(second, Array(2, 512))};
  const auto generator = RandomArrayDataGenerator::Create(Group({"group-0", "group-1"}), inputs, kStart,
                                                          kStart + ZqTimeInterval::Seconds(0.1), "", false, 0, 0);
  const Recording recording = Read(generator->GetRandomDataFileName());
  ASSERT_EQ(recording.groups, 2u);
  // The attributes come from the first input, but the serial is replaced by the first one of the
  // array group. Both groups carry that same serial.
  const ZqKeyValueList expected{
      {"Type", ZqValue("MicrophoneArray")}, {"ArraySerial", ZqValue("group-0")}, {"ArraySampleRate", ZqValue(44100.0)}};
  EXPECT_EQ(recording.groupAttributes[0], expected);
  EXPECT_EQ(recording.groupAttributes[1], expected);
  // 4410 frames hold 4 blocks of 1024, and two groups make 8.
  ASSERT_EQ(recording.blocks.size(), 8u);
  // Block 1 belongs to the second group and still has the first input's 4 channels of 1024
  // samples.
  EXPECT_EQ(recording.blocks[1]->data->Size(), 4u * 1024 * 2);

  // Without an input there is no array to take the shape from, so Create throws instead of writing
  // an empty recording.
  EXPECT_EQ(ZqThrownText([&] {
              RandomArrayDataGenerator::Create(Group({"group-0"}), {}, kStart, kStart + ZqTimeInterval::Seconds(0.1),
                                               "", false, 0, 0);
            }),
            "runtime_error: static std::shared_ptr<RandomArrayDataGenerator> RandomArrayDataGenerator::Create("
            "std::shared_ptr<const ArrayGroup>, const std::vector<std::shared_ptr<ArrayInputStreamGroup>> &, "
            "ZqTimestamp, ZqTimestamp, const std::string &, bool, float, float): at least one ArrayConfiguration "
            "object needed");
}

TEST(RandomArrayDataGeneratorTest, NamesTheRecordingInsideItsOwnFolder) {
  const auto unnamed = Generator(Array(1, 1024), 0.1, "", false, 1, 100.0f, 5000.0f);
  const std::filesystem::path folder = unnamed->GetFolder();
  EXPECT_EQ(folder.parent_path(), std::filesystem::temp_directory_path());
  const std::filesystem::path file = unnamed->GetRandomDataFileName();
  EXPECT_EQ(file.parent_path(), folder);
  const std::string fileName = file.filename().string();
  // rfind with position 0 tests for a prefix. With no name given, the file name starts with the
  // two cutoffs, and what follows them is left open here.
  EXPECT_EQ(fileName.rfind("Random_data_100.000000_5000.000000_", 0), 0u) << fileName;
  EXPECT_EQ(file.extension(), ".zqlint16");
  // A recording is a directory on disk, although the functions speak of a file.
  EXPECT_TRUE(std::filesystem::is_directory(file));

  const auto named = Generator(Array(1, 1024), 0.1, "probe");
  EXPECT_EQ(std::filesystem::path(named->GetRandomDataFileName()), named->GetFolder() / "probe.zqlint16");
  EXPECT_NE(named->GetFolder(), folder);

  struct Case {
    // A std::string, because one case contains a zero byte. It is built with an explicit length of
    // 3, as a plain literal would end after "a", and the message shows the byte as \0.
    std::string name;
    const char* thrown;
  };
  const Case cases[] = {
      {"a/b", "invalid_argument: RandomArrayDataGenerator: invalid recording name \"a/b\""},
      {"/etc", "invalid_argument: RandomArrayDataGenerator: invalid recording name \"/etc\""},
      {"..", "invalid_argument: RandomArrayDataGenerator: invalid recording name \"..\""},
      {"x..y", "invalid_argument: RandomArrayDataGenerator: invalid recording name \"x..y\""},
      {std::string("a\0b", 3), "invalid_argument: RandomArrayDataGenerator: invalid recording name \"a\\0b\""},
      {"health check 1", "(nothing thrown)"},
  };
  for (const Case& c : cases) {
    // Names are judged in the constructor. A slash or two dots in a row are refused, the dots even
    // inside a word as in "x..y", while spaces are accepted.
    EXPECT_EQ(ZqThrownText([&] { Generator(Array(1, 1024), 0.01, c.name); }), c.thrown);
  }
}

TEST(RandomArrayDataGeneratorTest, DeletesOnlyItsOwnRecording) {
  ZqTestTempFolder outside;
  // Files where a recording of that name would have lain outside the private folder.
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  // The folder `outside` lends its name to make this one distinct, as the system's temporary
  // folder is shared with other processes.
  const std::filesystem::path sibling = temporary / ("probe-" + outside.Path().filename().string() + ".zqlint16");
  std::ofstream(sibling) << "keep";
  std::filesystem::path folder;
  std::filesystem::path file;
  {
    const auto generator = Generator(Array(1, 1024), 0.1, "probe-" + outside.Path().filename().string());
    folder = generator->GetFolder();
    file = generator->GetRandomDataFileName();
    EXPECT_TRUE(std::filesystem::is_directory(file));
    generator->DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(file));
    // DeleteFile takes away the recording and leaves the private folder, which lives as long as
    // the generator.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    generator->DeleteFile();  // nothing there: nothing happens
    // A plain file at the name is removed as well.
    std::ofstream(file) << "x";
    generator->DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(file));
    // A stray file, so that the destructor has to remove a folder that is not empty.
    std::ofstream(folder / "other") << "x";
  }
  // The generator went out of scope with the block above, and its folder went with it.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::is_regular_file(sibling));
  std::filesystem::remove(sibling);
}

TEST(RandomArrayDataGeneratorTest, LeavesNothingBehindWhenWritingFails) {
  // A temporary folder of its own: other tests make and remove their folders in the shared one.
  const ZqTestTempFolder temporary;
  // Must be set before a generator is made, because temp_directory_path reads TMPDIR on POSIX
  // systems. Being declared after the folder, the override is undone before the folder is removed.
  const ZqScopedEnvironment tmpdir("TMPDIR", temporary.Path().string());
  // A configuration whose description did not load cannot tell its channels.
  EXPECT_NE(ZqThrownText([] { Generator(std::make_shared<const ArrayConfiguration>(), 0.1); }), "(nothing thrown)");
  // Checks that a constructor that throws cleans up after itself, as no destructor runs for an
  // object that was not completed.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path()));
}

// The demo array's description folder.
class RandomArrayTestDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs after mFolders has been constructed, so the scoped XDG folders are in place when the
    // store is written.
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  }

  ZqScopedXdgFolders mFolders;
};

TEST_F(RandomArrayTestDataTest, DescribesTheArrayTypeItWasAskedFor) {
  const auto generator =
      RandomArrayDataGenerator::CreateTestData(Group({"S-1", "S-2"}), "VRC-Spiral64", ZqVersion("1.2.0"), 44100.0,
                                               kStart, kStart + ZqTimeInterval::Seconds(0.02), "", true, 100, 5000);
  const Recording recording = Read(generator->GetRandomDataFileName());
  ASSERT_EQ(recording.groups, 2u);
  // The array type, firmware version and rate are those passed to CreateTestData, and the serial
  // is the first of the group.
  const ZqKeyValueList expected{{"Type", ZqValue("MicrophoneArray")},
                                {"ArrayType", ZqValue("VRC-Spiral64")},
                                {"ArraySerial", ZqValue("S-1")},
                                {"ArrayFirmwareVersion", ZqValue(ZqVersion("1.2.0").ToString(ZqVersion::Full))},
                                {"ArraySampleRate", ZqValue(44100.0)}};
  EXPECT_EQ(recording.groupAttributes[0], expected);
  // The second group also carries "S-1", not "S-2".
  EXPECT_EQ(recording.groupAttributes[1], expected);
  // 0.02 s holds 3.4 blocks of 256 samples of the 64 microphones.
  ASSERT_EQ(recording.blocks.size(), 6u);
  // 64 microphones times 256 samples at 2 bytes make 32768 bytes.
  EXPECT_EQ(recording.blocks[0]->data->Size(), 64u * 256 * 2);
  // The written attributes describe the array again.
  EXPECT_EQ(ArrayConfiguration::Create(recording.groupAttributes[0])->GetMicrophoneElementCount(), 64);
}

// The blocks a stream published: sample timestamps and data.
struct Published {
  explicit Published(BlockInputStream& stream) : stream(stream) {
    // The callback captures `this`, so the object has to stay at its address while it is
    // subscribed. The mutex member already rules out copying and moving.
    stream.Subscribe(
        "test",
        [this](std::shared_ptr<StreamDataBlock> block) {
          // Blocks may arrive on another thread than the one that reads them in the test.
          const std::lock_guard<std::mutex> lock(mutex);
          blocks.push_back(block->GetStreamBlock());
        },
        BlockInputStream::Direct);
  }
  // Uses the name given to Subscribe. The destructor body runs before the members are destroyed,
  // so the subscription ends while the mutex and the list still exist.
  ~Published() { stream.UnSubscribe("test"); }
  BlockInputStream& stream;
  std::mutex mutex;
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks;
};

TEST_F(RandomArrayTestDataTest, PlaysTheRecordingAsASource) {
  const auto generator =
      RandomArrayDataGenerator::CreateTestData(Group({"S-1", "S-2"}), "VRC-Spiral64", ZqVersion("1.2.0"), 44100.0,
                                               kStart, kStart + ZqTimeInterval::Seconds(0.02), "", false, 0, 0);
  const Recording recording = Read(generator->GetRandomDataFileName());
  ASSERT_EQ(recording.blocks.size(), 6u);
  const std::shared_ptr<PlaybackStreamGroup> source = generator->GetRandomDataSource();
  const std::shared_ptr<PlaybackStreamGroup> another = generator->GetRandomDataSource();
  ASSERT_NE(source, nullptr);
  // Each call makes a new source, so playing one does not move another.
  EXPECT_NE(source, another);
  EXPECT_EQ(source->GetStartPosition(), kStart);
  // The end position is the timestamp of the last block, not the time its samples end: 2 * 256 /
  // 44100 s, about 11.6 ms, after the start.
  EXPECT_EQ(source->GetEndPosition(), recording.blocks.back()->blockIdentifier.sampleTimestamp);
  const auto groups = source->GetInputStreamGroups();
  ASSERT_EQ(groups.size(), 2u);
  std::vector<std::unique_ptr<Published>> published;
  for (const auto& group : groups) {
    ASSERT_EQ(group->GetBlockInputStreams().size(), 1u);
    // Subscribed before Start, so no block can be published unseen. Each object is held by pointer
    // and keeps its address when the vector grows.
    published.push_back(std::make_unique<Published>(*group->GetBlockInputStreams()[0]));
  }
  // Once the source holds data up to the last timestamp, every earlier block is read: the blocks
  // before the last one.
  const ZqTimeRange all(source->GetStartPosition(), source->GetEndPosition());
  source->Start();
  // Waits for the data before a frame is triggered, as reading goes on independently of the test.
  ASSERT_TRUE(source->AwaitData(all, false));
  // One nanosecond less than the end leaves out the last block of each group, whose timestamp is
  // the end itself.
  source->TriggerNextAudioFrame(ZqTimeRange(source->GetStartPosition(), source->GetEndPosition() - ZqTimeInterval(1)));
  for (uint64_t g = 0; g < 2; ++g) {
    const std::lock_guard<std::mutex> lock(published[g]->mutex);
    const auto& blocks = published[g]->blocks;
    // Of the 3 blocks recorded per group, those at steps 0 and 1 fall into the triggered range.
    ASSERT_EQ(blocks.size(), 2u) << "group " << g;
    for (size_t k = 0; k < blocks.size(); ++k) {
      // The recording alternates between the two groups, so block 1 of group 1 is found at index
      // 3.
      const auto& stored = recording.blocks[2 * k + g];
      EXPECT_EQ(blocks[k]->blockIdentifier, stored->blockIdentifier) << "group " << g << ", block " << k;
      ASSERT_EQ(blocks[k]->data->Size(), stored->data->Size());
      EXPECT_EQ(std::memcmp(blocks[k]->data->Data(), stored->data->Data(), stored->data->Size()), 0)
          << "group " << g << ", block " << k;
    }
  }
}

}  // namespace
