/*
 * Checks ArrayConfiguration in three stages, then AudioConfiguration briefly. The first tests
 * build configurations from small hand-made descriptions and cover rates, block sizes, disabled
 * microphones, the update signal and the monitor reference. The next passes the block size
 * directly, without the product's settings. The Create tests start from stream-group attributes,
 * as a recording stores them, and change one attribute at a time to see the exact error. Errors
 * are compared as text through ZqThrownText, which puts the exception type before the message.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqSpiral64Resources.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace array_configuration_test {

namespace {

using Name = ArrayDescription::MicrophoneName;
using NameSet = ArrayConfiguration::MicrophoneNameSet;

// Thrown by the accessors that need a loaded description; the unchecked accessors answer without
// it.
constexpr const char* kNotLoaded = "runtime_error: ArrayConfiguration has not loaded ArrayDescription";
// Only the start of the message: the tests append the refused rate and "Hz", for example
// "48000Hz".
constexpr const char* kNoBlockSize =
    "runtime_error: void ArrayConfiguration::InitiateArrayConfig() Could not determine processing block size for "
    "beamformer samplerate ";

// A loaded description of the named microphones on channels 0, 1, ...; those in `unused` are
// marked as not in use.
ArrayDescription Description(const std::vector<std::string>& names, const std::vector<std::string>& unused = {}) {
  ArrayDescription description;
  // The count is set before the elements, which are then filled in by index from 0 to count - 1.
  description.SetElementCount(static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    // Microphones stand 0.1 apart on the x axis, so the third one is at 0.2. The index doubles as
    // the channel number.
    description.InitiateElement(static_cast<int64_t>(i), Name(names[i]), 0.1f * static_cast<float>(i), 0.0f, 0.0f, {});
  }
  description.SetSampleSize(2);
  // Marks the description as loaded. A default ArrayDescription lacks this, and the tests use one
  // wherever they need a configuration that is not loaded.
  description.SetGood(true);
  if (!unused.empty()) {
    description.SetAudioCalibration(std::make_shared<const ZqAudioCalibration>(unused));
    // Setting the calibration only stores it; applying it is a separate step, and the order
    // matters because there must be something to apply.
    description.ApplyAudioCalibration();
  }
  return description;
}

// As a set, the result ignores order and repeats, so {"M3", "M0"} compares equal to {"M0", "M3"}.
NameSet Names(const std::vector<std::string>& texts) {
  NameSet names;
  for (const std::string& text : texts) {
    names.insert(Name(text));
  }
  return names;
}

// The product's block sizes: the defaults unless the test chooses others.
class ArrayConfigurationTest : public ::testing::Test {
 protected:
  void UseBlockSizes(uint32_t blockSize33075, uint32_t blockSize44100) {
    ProcessingSettings settings;
    settings.blockSize33075 = blockSize33075;
    settings.blockSize44100 = blockSize44100;
    // The old settings object is destroyed before the new one is built. Assigning directly would
    // build the new one first and leave two alive at once, with the old one's destructor running
    // last.
    mSettings.reset();
    mSettings = std::make_unique<ScopedProcessingSettings>(settings);
  }

  // Null until UseBlockSizes is called, and destroyed with the fixture, so chosen sizes last for
  // one test.
  std::unique_ptr<ScopedProcessingSettings> mSettings;
};

// The two lower rates are doubled for the beamformer and the others are kept. The block size
// belongs to the beamformer rate, and the samples per channel are that size divided by the factor:
// 22050 Hz becomes 44100 Hz with blocks of 256, so the array delivers 128 samples per block.
TEST_F(ArrayConfigurationTest, DerivesTheBeamformerRateAndBlockFromTheArrayRate) {
  struct Case {
    double arrayRate;
    int factor;
    double beamformerRate;
    int processingBlockSize;
    int samplesPerChannel;
    long long periodNs;
  };
  // The period is that of the array rate, rounded to the nearest nanosecond: 1e9 / 44100 = 22675.7
  // gives 22676, and 1e9 / 33075 = 30234.3 gives 30234.
  for (const Case& c : {Case{44100.0, 1, 44100.0, 256, 256, 22676}, Case{33075.0, 1, 33075.0, 192, 192, 30234},
                        Case{22050.0, 2, 44100.0, 256, 128, 45351}, Case{16537.5, 2, 33075.0, 192, 96, 60469}}) {
    const ArrayConfiguration configuration(Description({"A", "B"}), c.arrayRate);
    EXPECT_EQ(configuration.GetArraySampleRate(), c.arrayRate);
    EXPECT_EQ(configuration.GetBeamformerUpsamplingFactor(), c.factor) << c.arrayRate;
    EXPECT_EQ(configuration.GetBeamformerSampleRate(), c.beamformerRate) << c.arrayRate;
    EXPECT_EQ(configuration.GetProcessingBlockSize(), c.processingBlockSize) << c.arrayRate;
    EXPECT_EQ(configuration.GetSamplesPerChannel(), c.samplesPerChannel) << c.arrayRate;
    EXPECT_EQ(configuration.GetAudioSamplePeriod().GetNanoSeconds(), c.periodNs) << c.arrayRate;
    // The static function must agree with the value a configuration reports for the same rate.
    EXPECT_EQ(ArrayConfiguration::GetSamplePeriodForArraySampleRate(c.arrayRate).GetNanoSeconds(), c.periodNs);
  }
}

TEST_F(ArrayConfigurationTest, TakesTheBlockSizesOfTheProduct) {
  // The odd 201 is chosen to show the rounding: at 22050 Hz it is divided by 2 and the half is
  // dropped, giving 100.
  UseBlockSizes(150, 201);
  struct Case {
    double arrayRate;
    int processingBlockSize;
    int samplesPerChannel;
  };
  for (const Case& c :
       {Case{44100.0, 201, 201}, Case{33075.0, 150, 150}, Case{22050.0, 201, 100}, Case{16537.5, 150, 75}}) {
    const ArrayConfiguration configuration(Description({"A"}), c.arrayRate);
    EXPECT_EQ(configuration.GetProcessingBlockSize(), c.processingBlockSize) << c.arrayRate;
    EXPECT_EQ(configuration.GetSamplesPerChannel(), c.samplesPerChannel) << c.arrayRate;
  }
}

// A rate is refused when the beamformer rate derived from it has no block size. 11025 Hz is not
// doubled, as the message names 11025 and not 22050, and 44100.5 shows that a rate merely close to
// a known one does not match.
TEST_F(ArrayConfigurationTest, RefusesBeamformerRatesWithoutBlockSize) {
  struct Case {
    double arrayRate;
    const char* written;
  };
  // 48000 Hz is a supported array rate, but no beamformer runs at it.
  for (const Case& c : {Case{48000.0, "48000Hz"}, Case{11025.0, "11025Hz"}, Case{44100.5, "44100.5Hz"},
                        Case{0.1, "0.10000000000000001Hz"}, Case{0.0, "0Hz"}}) {
    EXPECT_EQ(ZqThrownText([&] { ArrayConfiguration(Description({"A"}), c.arrayRate); }),
              std::string(kNoBlockSize) + c.written);
    // Even an empty description gives the rate error, so the rate is judged first and the missing
    // description surfaces later, when an accessor needs it.
    EXPECT_EQ(ZqThrownText([&] { ArrayConfiguration(ArrayDescription(), c.arrayRate); }),
              std::string(kNoBlockSize) + c.written)
        << "initiation does not look at the description";
  }
}

// Five array rates are supported but only two beamformer rates, so being in the first list does
// not mean that a configuration can be built without giving a block size.
TEST_F(ArrayConfigurationTest, ListsTheSupportedRates) {
  EXPECT_EQ(ArrayConfiguration::GetSupportedArraySampleRates(),
            (std::vector<double>{48000.0, 44100.0, 33075.0, 22050.0, 16537.5}));
  EXPECT_EQ(ArrayConfiguration::GetSupportedBeamformerSampleRates(), (std::vector<double>{44100.0, 33075.0}));
  // Ties the list to the period lookup: a rate added to the list without a period would fail here.
  for (const double rate : ArrayConfiguration::GetSupportedArraySampleRates()) {
    EXPECT_GT(ArrayConfiguration::GetSamplePeriodForArraySampleRate(rate).GetNanoSeconds(), 0) << rate;
  }
  EXPECT_EQ(ZqThrownText([] { ArrayConfiguration::GetSamplePeriodForArraySampleRate(8000.0); }),
            "runtime_error: static ZqTimeInterval ArrayDescription::AudioNetworkProtocol::"
            "GetSamplePeriodForArraySampleRate(double) invalid samplerate 8000.000000");
}

// Compares three states: built without arguments, built with a rate but an empty description, and
// fully loaded. Accessors that depend on the description must throw in the first two and work in
// the third.
TEST_F(ArrayConfigurationTest, AnswersDescriptionQuestionsOnlyWhenLoaded) {
  const ArrayConfiguration placeholder;
  const ArrayConfiguration notLoaded(ArrayDescription(), 44100.0);
  const ArrayConfiguration loaded(Description({"A", "B", "C"}), 44100.0);

  EXPECT_FALSE(placeholder.Good());
  EXPECT_EQ(placeholder.GetArraySampleRate(), 0.0);
  EXPECT_EQ(placeholder.GetProcessingBlockSize(), 0);
  EXPECT_EQ(placeholder.GetSamplesPerChannel(), 0);
  EXPECT_FALSE(notLoaded.Good());
  // The block size comes from the rate alone, so it is known although the description is not
  // loaded.
  EXPECT_EQ(notLoaded.GetProcessingBlockSize(), 256);
  EXPECT_TRUE(loaded.Good());

  // Pairs each checked accessor with its name, which is printed on failure. A new accessor that
  // needs a loaded description belongs in this table.
  const std::vector<std::pair<const char*, std::function<void(const ArrayConfiguration&)>>> checked = {
      {"CheckArrayDescriptionPresence", [](const ArrayConfiguration& c) { c.CheckArrayDescriptionPresence(); }},
      {"GetMicrophoneElements", [](const ArrayConfiguration& c) { c.GetMicrophoneElements(); }},
      {"GetNumberOfChannels", [](const ArrayConfiguration& c) { c.GetNumberOfChannels(); }},
      {"GetMicrophoneElementCount", [](const ArrayConfiguration& c) { c.GetMicrophoneElementCount(); }},
      {"GetAudioNetworkProtocol", [](const ArrayConfiguration& c) { c.GetAudioNetworkProtocol(); }},
      {"GetConfigSubPath", [](const ArrayConfiguration& c) { c.GetConfigSubPath(); }},
      {"GetStateInfo", [](const ArrayConfiguration& c) { c.GetStateInfo(); }},
      {"ExtractMicrophoneElementVectors",
       [](const ArrayConfiguration& c) {
         // Borrowed, not owned: the configuration outlives the call.
         ArrayConfiguration::ExtractMicrophoneElementVectors(
             {std::shared_ptr<const ArrayConfiguration>(&c, [](auto*) {})});
       }},
  };
  for (const auto& [name, call] : checked) {
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // by its name alone.
    EXPECT_EQ(ZqThrownText([&, &call = call] { call(placeholder); }), kNotLoaded) << name;
    EXPECT_EQ(ZqThrownText([&, &call = call] { call(notLoaded); }), kNotLoaded) << name;
    EXPECT_EQ(ZqThrownText([&, &call = call] { call(loaded); }), "(nothing thrown)") << name;
  }

  // The unchecked accessors answer for every configuration.
  EXPECT_FALSE(placeholder.GetArrayDescription().Good());
  EXPECT_EQ(placeholder.GetBinaryRepresentation(), nullptr);
  EXPECT_TRUE(placeholder.GetUnusedMicrophones().empty());
  EXPECT_TRUE(placeholder.GetDisabledMicrophones().empty());
  EXPECT_EQ(placeholder.GetManagingMicrophoneMonitor(), nullptr);

  EXPECT_TRUE(loaded.CheckArrayDescriptionPresence());
  EXPECT_EQ(loaded.GetNumberOfChannels(), 3);
  EXPECT_EQ(loaded.GetMicrophoneElementCount(), 3);
  EXPECT_EQ(loaded.GetMicrophoneElements().size(), 3u);
  EXPECT_EQ(loaded.GetMicrophoneElements()[2].name, Name("C"));
  // The sub path stays empty because this description was made by hand and not read from an array
  // type's folder.
  EXPECT_EQ(loaded.GetConfigSubPath(), "");
  EXPECT_EQ(loaded.GetBinaryRepresentation(), nullptr);
}

TEST_F(ArrayConfigurationTest, KeepsItsOwnCopyOfTheDescription) {
  ArrayDescription description = Description({"A", "B"});
  const ArrayConfiguration configuration(description, 33075.0);
  // Overwrites the caller's object after construction. The configuration must still report two
  // channels, not the single "X".
  description = Description({"X"});
  EXPECT_EQ(configuration.GetNumberOfChannels(), 2);
  EXPECT_EQ(configuration.GetMicrophoneElements()[0].name, Name("A"));
}

// The disabled set is the union of unused and auto-disabled microphones, while the state list
// holds indices of auto-disabled ones only. With M1 and M2 unused and M2 and M3 auto-disabled,
// three microphones are disabled but the state lists 2 and 3.
TEST_F(ArrayConfigurationTest, CombinesUnusedAndAutoDisabledMicrophones) {
  struct Case {
    std::vector<std::string> unused;
    std::vector<std::string> autoDisabled;
    std::vector<std::string> disabled;
    std::vector<long long> stateIndices;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {}},
      {{"M1"}, {}, {"M1"}, {}},
      {{}, {"M3", "M0"}, {"M0", "M3"}, {0, 3}},
      // Both unused and auto-disabled: listed once.
      {{"M1", "M2"}, {"M2", "M3"}, {"M1", "M2", "M3"}, {2, 3}},
      // A name the description does not hold is kept, but has no index to report.
      {{}, {"Ghost", "M1"}, {"Ghost", "M1"}, {1}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ArrayConfiguration configuration(Description({"M0", "M1", "M2", "M3"}, c.unused), 44100.0);
    // Unused microphones come from the description's calibration and auto-disabled ones from this
    // call; the checks below make sure that setting one group leaves the other as it was.
    configuration.SetAutoDisabledMicrophones(Names(c.autoDisabled));
    EXPECT_EQ(configuration.GetUnusedMicrophones(), Names(c.unused)) << "case " << i;
    EXPECT_EQ(configuration.GetAutoDisabledMicrophones(), Names(c.autoDisabled)) << "case " << i;
    EXPECT_EQ(configuration.GetDisabledMicrophones(), Names(c.disabled)) << "case " << i;
    // Built as a value list so that an empty expectation is compared with an empty list and not
    // with a missing key.
    ZqValueList indices;
    for (long long index : c.stateIndices) {
      indices.Add(ZqValue(index));
    }
    EXPECT_EQ(configuration.GetStateInfo().Get("AutoDisabledMicrophonesList"), ZqValue(indices)) << "case " << i;
  }
}

TEST_F(ArrayConfigurationTest, ReportsItsStateInDescriptionOrder) {
  // Names out of text order, so that the set's order differs from the description's.
  ArrayConfiguration configuration(Description({"Z", "B", "Y", "A"}), 22050.0);
  // Z, B, Y and A have indices 0 to 3, so the expected list is 0, 2, 3. Walking the name set in
  // text order (A, Y, Z) would give 3, 2, 0.
  configuration.SetAutoDisabledMicrophones(Names({"A", "Z", "Y"}));
  const ZqKeyValueList info = configuration.GetStateInfo();
  std::vector<std::string> keys;
  for (const auto& pair : info) {
    keys.push_back(pair.Key());
  }
  // The order of the keys is part of the check, which is why they are gathered by iteration
  // instead of being looked up.
  EXPECT_EQ(keys, (std::vector<std::string>{"ArrayType", "ArraySampleRate", "AutoDisabledMicrophonesList"}));
  EXPECT_EQ(info.Get("ArrayType").GetString(), "");
  EXPECT_EQ(info.Get("ArraySampleRate").GetDouble(), 22050.0);
  std::vector<long long> indices;
  for (const ZqValue& value : info.Get("AutoDisabledMicrophonesList").GetValueList()) {
    indices.push_back(value.GetInt());
  }
  EXPECT_EQ(indices, (std::vector<long long>{0, 2, 3}));
}

TEST_F(ArrayConfigurationTest, SignalsEverySettingOfTheAutoDisabledMicrophones) {
  ArrayConfiguration configuration(Description({"M0", "M1"}), 44100.0);
  // Declared outside the inner block, so that they outlive the connection whose slot writes to
  // them.
  std::vector<ArrayConfiguration*> senders;
  std::vector<NameSet> seen;
  {
    const ZqScopedConnection connection = configuration.ConnectToUpdateSignal([&](ArrayConfiguration* sender) {
      senders.push_back(sender);
      // The lock is released: the slot may read the configuration back.
      seen.push_back(sender->GetDisabledMicrophones());
      sender->GetStateInfo();
    });
    configuration.SetAutoDisabledMicrophones(Names({"M1"}));
    // Setting the same names again must signal again, since the configuration does not compare old
    // and new sets.
    configuration.SetAutoDisabledMicrophones(Names({"M1"}));
    configuration.SetAutoDisabledMicrophones({});
  }
  configuration.SetAutoDisabledMicrophones(Names({"M0"}));  // after the connection went
  // Three entries for four calls: the last call came after the scoped connection had ended and was
  // not heard.
  EXPECT_EQ(senders, (std::vector<ArrayConfiguration*>(3, &configuration)));
  EXPECT_EQ(seen, (std::vector<NameSet>{Names({"M1"}), Names({"M1"}), {}}));
  EXPECT_EQ(configuration.GetAutoDisabledMicrophones(), Names({"M0"}));
}

TEST_F(ArrayConfigurationTest, DisconnectsItsSlotsWhenDestroyed) {
  // Declared outside the inner block so that the connection outlives the configuration and can be
  // asked about it afterwards.
  ZqScopedConnection connection;
  {
    ArrayConfiguration configuration(Description({"M0"}), 44100.0);
    connection = configuration.ConnectToUpdateSignal([](ArrayConfiguration*) {});
    EXPECT_TRUE(connection.Connected());
  }
  EXPECT_FALSE(connection.Connected());
}

// The array-health monitor is only held here; a stand-in object of another type serves as one.
std::shared_ptr<MicrophoneMonitor> StandInMonitor() {
  auto owner = std::make_shared<int>(0);
  // Shares ownership with the int but points to it as a monitor. The pointer may be compared and
  // counted, never dereferenced, since no MicrophoneMonitor lives there. Once the local owner is
  // gone on return, the caller holds the only reference.
  return std::shared_ptr<MicrophoneMonitor>(owner, reinterpret_cast<MicrophoneMonitor*>(owner.get()));
}

// Goes through the four states of the reference: unset, set, cleared by a null pointer, and
// expired because the monitor went away.
TEST_F(ArrayConfigurationTest, HoldsItsManagingMonitorWeakly) {
  ArrayConfiguration configuration(Description({"M0"}), 44100.0);
  EXPECT_EQ(configuration.GetManagingMicrophoneMonitor(), nullptr);
  auto monitor = StandInMonitor();
  configuration.SetManagingMicrophoneMonitor(monitor);
  EXPECT_EQ(configuration.GetManagingMicrophoneMonitor(), monitor);
  EXPECT_EQ(monitor.use_count(), 1) << "only a weak reference is kept";
  configuration.SetManagingMicrophoneMonitor(nullptr);
  EXPECT_EQ(configuration.GetManagingMicrophoneMonitor(), nullptr);
  configuration.SetManagingMicrophoneMonitor(monitor);
  // Drops the last owner while the configuration still refers to the monitor; the getter must then
  // give null and not a dangling pointer.
  monitor.reset();
  EXPECT_EQ(configuration.GetManagingMicrophoneMonitor(), nullptr);
}

// The monitor reference is guarded like the microphone sets: a monitor set or cleared while an
// array-health thread reads it is no data race (the thread sanitizer build checks it).
TEST_F(ArrayConfigurationTest, LetsTheMonitorChangeWhileOtherThreadsRead) {
  ArrayConfiguration configuration(Description({"M0", "M1"}), 44100.0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // The results are ignored on purpose, as the point is only that reads overlap with the writes
    // below.
    while (!done) {
      configuration.GetManagingMicrophoneMonitor();
      configuration.GetDisabledMicrophones();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    configuration.SetManagingMicrophoneMonitor(i % 2 == 0 ? StandInMonitor() : nullptr);
    configuration.SetAutoDisabledMicrophones(i % 3 == 0 ? Names({"M1"}) : NameSet{});
  }
  // Must come before the join, or the reader would loop on and the join would not return.
  done = true;
  reader.join();
  // The last round has i = 1999, which is odd, so the final call set null.
  EXPECT_EQ(configuration.GetManagingMicrophoneMonitor(), nullptr);
}

TEST_F(ArrayConfigurationTest, ExtractsTheElementVectorsInInputOrder) {
  auto first = std::make_shared<const ArrayConfiguration>(Description({"A", "B"}), 44100.0);
  // "C" is marked unused in its own description, so its element must come out with enabled set to
  // false.
  auto second = std::make_shared<const ArrayConfiguration>(Description({"C"}, {"C"}), 33075.0);
  // The same configuration is passed twice and must give two vectors: the result follows the input
  // position by position, without merging repeats.
  const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors({second, first, second});
  ASSERT_EQ(vectors.size(), 3u);
  EXPECT_EQ(vectors[0].size(), 1u);
  EXPECT_EQ(vectors[0][0].name, Name("C"));
  EXPECT_FALSE(vectors[0][0].enabled);
  EXPECT_EQ(vectors[1].size(), 2u);
  EXPECT_EQ(vectors[1][1].name, Name("B"));
  EXPECT_EQ(vectors[1][1].index, 1);
  // An empty input gives an empty result and is not an error.
  EXPECT_TRUE(ArrayConfiguration::ExtractMicrophoneElementVectors({}).empty());

  auto notLoaded = std::make_shared<const ArrayConfiguration>();
  // One configuration that is not loaded fails the whole call, even though the first one is fine.
  EXPECT_EQ(ZqThrownText([&] { ArrayConfiguration::ExtractMicrophoneElementVectors({first, notLoaded}); }), kNotLoaded);
  // An empty pointer is refused, not followed.
  EXPECT_EQ(ZqThrownText([&] {
              // The message gives the position of the null pointer, counted from zero, hence index
              // 1.
              ArrayConfiguration::ExtractMicrophoneElementVectors({first, nullptr});
            }),
            "invalid_argument: static std::vector<ArrayDescription::MicrophoneElementVector> "
            "ArrayConfiguration::ExtractMicrophoneElementVectors(const std::vector<std::shared_ptr<const "
            "ArrayConfiguration>> &): no configuration at index 1");
}

// A block size given by the caller replaces the lookup, so 48000 Hz and even 12345 Hz are
// accepted. The doubling still applies: at 22050 Hz a block of 1025 gives 1025 / 2 = 512 samples
// per channel, rounded down.
TEST(ArrayConfigurationWithBlockSizeTest, TakesTheCallersBlockSizeAtAnyRateWithoutEngine) {
  struct Case {
    double arrayRate;
    int blockSize;
    int samplesPerChannel;
  };
  for (const Case& c : {Case{48000.0, 1025, 1025}, Case{44100.0, 512, 512}, Case{22050.0, 1025, 512},
                        Case{16537.5, 512, 256}, Case{12345.0, 7, 7}}) {
    const ArrayConfiguration configuration(Description({"A", "B"}, {"B"}), c.arrayRate, c.blockSize);
    EXPECT_EQ(configuration.GetProcessingBlockSize(), c.blockSize) << c.arrayRate;
    EXPECT_EQ(configuration.GetSamplesPerChannel(), c.samplesPerChannel) << c.arrayRate;
    EXPECT_EQ(configuration.GetUnusedMicrophones(), Names({"B"})) << c.arrayRate;
  }
  // Zero and a negative size are both refused, since a block must hold at least one sample.
  for (const int blockSize : {0, -4}) {
    EXPECT_EQ(ZqThrownText([&] { ArrayConfiguration(Description({"A"}), 44100.0, blockSize); }),
              "invalid_argument: ArrayConfiguration: processing block size must be positive, not " +
                  std::to_string(blockSize));
  }
  // Construction succeeds with an empty description and the throw comes from GetNumberOfChannels,
  // as it does when the block size is looked up.
  EXPECT_EQ(ZqThrownText([] { ArrayConfiguration(ArrayDescription(), 48000.0, 16).GetNumberOfChannels(); }),
            kNotLoaded);
}

// --- Create: the stream-group attributes of a recorded array -------------------------------

constexpr const char* kSerial = "VRC-Spiral64-0042";

ZqKeyValueList Attributes(std::initializer_list<ZqKeyValuePair> pairs) { return ZqKeyValueList(pairs); }

// The calibration class writes the list itself, so the tests need not repeat its layout; only the
// case with malformed calibration spells out a key.
ZqKeyValueList Calibration(const std::vector<std::string>& disabled) {
  return ZqAudioCalibration(disabled).Serialize();
}

// The demo array's description folder in the platform's array-processing folder.
class ArrayConfigurationCreateTest : public ArrayConfigurationTest {
 protected:
  // GoogleTest runs this before each test, so the description folder is requested before Create is
  // given an array type.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  }

  // Holds the four attributes needed to build from a type. Part number and calibration are
  // optional and are added by the cases. Each call returns a fresh list, which a test may change
  // freely.
  ZqKeyValueList TypeAttributes() const {
    return Attributes({{"ArraySampleRate", ZqValue(44100.0)},
                       {"ArraySerial", ZqValue(kSerial)},
                       {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                       {"ArrayType", ZqValue("VRC-Spiral64")}});
  }
};

TEST_F(ArrayConfigurationCreateTest, BuildsFromTheArrayType) {
  struct Case {
    const char* name;
    ZqKeyValueList extra;
    std::vector<std::string> unused;
  };
  // The calibration names Mic07 before Mic05 while the expectation has them the other way round;
  // both become sets, so the order does not matter.
  const std::vector<Case> cases = {
      {"plain", {}, {}},
      {"with part number", Attributes({{"ArrayPartNumber", ZqValue("QRA-640")}}), {}},
      {"with calibration",
       Attributes({{"AudioCalibration", ZqValue(Calibration({"Mic07", "Mic05"}))}}),
       {"Mic05", "Mic07"}},
  };
  for (const Case& c : cases) {
    const auto configuration =
        ArrayConfiguration::Create(ZqKeyValueList::Extend(TypeAttributes(), c.extra, false, false));
    ASSERT_TRUE(configuration) << c.name;
    EXPECT_TRUE(configuration->Good()) << c.name;
    EXPECT_EQ(configuration->GetNumberOfChannels(), 64) << c.name;
    EXPECT_EQ(configuration->GetArraySampleRate(), 44100.0) << c.name;
    EXPECT_EQ(configuration->GetSamplesPerChannel(), 256) << c.name;
    EXPECT_EQ(configuration->GetConfigSubPath(), "drivers/net/Array/VRC-Spiral64/") << c.name;
    EXPECT_EQ(configuration->GetArrayDescription().GetArraySerial(), kSerial) << c.name;
    // No device block was given, so there is none to return, although the description was loaded.
    EXPECT_EQ(configuration->GetBinaryRepresentation(), nullptr) << c.name;
    EXPECT_EQ(configuration->GetUnusedMicrophones(), Names(c.unused)) << c.name;
    EXPECT_EQ(configuration->GetStateInfo().Get("ArrayType").GetString(), "VRC-Spiral64") << c.name;
  }
}

TEST_F(ArrayConfigurationCreateTest, ReadsTheSampleRateFromANumberOrText) {
  // The third text is the same rate in exponent form: 1.65375e4 = 16537.5. It is doubled to 33075
  // Hz, whose block of 192 gives 96 samples per channel.
  for (const ZqValue& rate : {ZqValue(16537.5), ZqValue("16537.5"), ZqValue(std::string("1.65375e4"))}) {
    ZqKeyValueList attributes = TypeAttributes();
    attributes.AddOrOverwrite(ZqKeyValuePair("ArraySampleRate", rate));
    const auto configuration = ArrayConfiguration::Create(attributes);
    EXPECT_EQ(configuration->GetArraySampleRate(), 16537.5);
    EXPECT_EQ(configuration->GetBeamformerSampleRate(), 33075.0);
    EXPECT_EQ(configuration->GetSamplesPerChannel(), 96);
  }
}

// Type and part number are given values that would fail if used: an unknown type name and a number
// where text is expected. Success therefore proves that the block alone was read.
TEST_F(ArrayConfigurationCreateTest, BuildsFromTheDeviceConfigurationBlock) {
  const auto block = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(block, ZqSpiral64Resources::kNotWritten);
  // The block wins over a type that is also present; type and part number are not read.
  const auto configuration =
      ArrayConfiguration::Create(Attributes({{"ArraySampleRate", ZqValue(22050.0)},
                                             {"ArraySerial", ZqValue(kSerial)},
                                             {"ArrayFirmwareVersion", ZqValue("9.9.9")},
                                             {"AudioCalibration", ZqValue(Calibration({"Mic63"}))},
                                             {"ArrayDeviceConfiguration", ZqValue(block)},
                                             {"ArrayType", ZqValue("NoSuchType")},
                                             {"ArrayPartNumber", ZqValue(12.0)}}));
  EXPECT_TRUE(configuration->Good());
  EXPECT_EQ(configuration->GetNumberOfChannels(), 64);
  // 22050 Hz is doubled to 44100 Hz, and its block of 256 divided by 2 gives 128.
  EXPECT_EQ(configuration->GetSamplesPerChannel(), 128);
  // Compares pointers: the configuration hands back the very block it was given, not a copy of its
  // bytes.
  EXPECT_EQ(configuration->GetBinaryRepresentation(), block);
  EXPECT_EQ(configuration->GetConfigSubPath(), "");
  EXPECT_EQ(configuration->GetUnusedMicrophones(), Names({"Mic63"}));
  EXPECT_EQ(configuration->GetStateInfo().Get("ArrayType").GetString(), "");

  // The same block through the constructor gives the same configuration.
  const ArrayConfiguration direct(block, 22050.0, kSerial, ZqVersion("9.9.9"),
                                  std::make_shared<const ZqAudioCalibration>(std::vector<std::string>{"Mic63"}));
  EXPECT_EQ(direct.GetMicrophoneElements().size(), configuration->GetMicrophoneElements().size());
  // One position from the middle of the array is compared as well, because equal counts alone
  // would not show that the same geometry was read.
  EXPECT_EQ(direct.GetMicrophoneElements()[10].position.x, configuration->GetMicrophoneElements()[10].position.x);
  EXPECT_EQ(direct.GetUnusedMicrophones(), configuration->GetUnusedMicrophones());
}

// Starts each case from valid attributes, applies one change and compares the error. A value of
// the wrong kind is reported with the attribute's name at the end, while a missing key is already
// named by the lookup itself.
TEST_F(ArrayConfigurationCreateTest, RefusesBadAttributesWithTheFaultNamed) {
  const auto block = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(block, ZqSpiral64Resources::kNotWritten);
  // The thrown text: exactly `begins`, or `begins` ... `ends` where the middle is the reader's.
  struct Case {
    const char* name;
    std::function<void(ZqKeyValueList&)> change;
    std::string begins;
    // An empty text means that the whole message must equal `begins`.
    std::string ends;
  };
  // These helpers return functions that keep the key as a plain pointer, which is enough because
  // the keys are string literals.
  const auto remove = [](const char* key) { return [key](ZqKeyValueList& list) { list.Remove(key); }; };
  const auto set = [](const char* key, ZqValue value) {
    return [key, value](ZqKeyValueList& list) { list.AddOrOverwrite(ZqKeyValuePair(key, value)); };
  };
  const auto missing = [](const char* key) {
    return std::string("invalid_argument: ZqKeyValueList::Get() Invalid key: ") + key;
  };
  // The suffix added to errors that arise while one attribute is read; errors from building the
  // array do not carry it.
  const auto in = [](const char* key) { return std::string(" (stream-group attribute \"") + key + "\")"; };
  const std::vector<Case> cases = {
      {"no rate", remove("ArraySampleRate"), missing("ArraySampleRate"), ""},
      {"no serial", remove("ArraySerial"), missing("ArraySerial"), ""},
      {"no firmware", remove("ArrayFirmwareVersion"), missing("ArrayFirmwareVersion"), ""},
      {"no firmware beside a block",
       [&](ZqKeyValueList& list) {
         // The firmware version is required even when a block is present, unlike the type.
         list.Remove("ArrayFirmwareVersion");
         list.Add(ZqKeyValuePair("ArrayDeviceConfiguration", ZqValue(block)));
       },
       missing("ArrayFirmwareVersion"), ""},
      {"no type and no block", remove("ArrayType"), missing("ArrayType"), ""},
      {"rate of another kind", set("ArraySampleRate", ZqValue(true)), "runtime_error: auto ZqValue::ConvertToDouble()",
       "Cannot convert Boolean value to double." + in("ArraySampleRate")},
      {"rate text", set("ArraySampleRate", ZqValue("fast")), "runtime_error: auto ZqValue::ConvertToDouble()",
       "Failed to parse string fast as double: bad lexical cast: source type value could not be interpreted as "
       "target" +
           in("ArraySampleRate")},
      {"serial number", set("ArraySerial", ZqValue(42.0)),
       "runtime_error: ZqValue trying to get Number as String" + in("ArraySerial"), ""},
      {"firmware number", set("ArrayFirmwareVersion", ZqValue(1.0)),
       "runtime_error: ZqValue trying to get Number as String" + in("ArrayFirmwareVersion"), ""},
      {"firmware text", set("ArrayFirmwareVersion", ZqValue("one")), "invalid_argument: ", in("ArrayFirmwareVersion")},
      {"firmware number too large", set("ArrayFirmwareVersion", ZqValue("99999999999.0.0")),
       "runtime_error: ", in("ArrayFirmwareVersion")},
      {"type number", set("ArrayType", ZqValue(3.0)),
       "runtime_error: ZqValue trying to get Number as String" + in("ArrayType"), ""},
      {"part number of another kind", set("ArrayPartNumber", ZqValue(3.0)),
       "runtime_error: ZqValue trying to get Number as String" + in("ArrayPartNumber"), ""},
      {"calibration text", set("AudioCalibration", ZqValue("Mic01")),
       "runtime_error: ZqValue trying to get String as KeyValueList" + in("AudioCalibration"), ""},
      {"calibration of numbers",
       set("AudioCalibration", ZqValue(ZqKeyValueList("disabled-elements", ZqValue(ZqValueList().Add(ZqValue(3.0)))))),
       "runtime_error: ZqValue trying to get Number as String" + in("AudioCalibration"), ""},
      {"block text", set("ArrayDeviceConfiguration", ZqValue("zip")),
       "runtime_error: ZqValue trying to get String as DataObject" + in("ArrayDeviceConfiguration"), ""},
      {"empty block", set("ArrayDeviceConfiguration", ZqValue(std::shared_ptr<const ZqDataBlock>())),
       "runtime_error: No zip archive", ""},
      {"rate without beamformer", set("ArraySampleRate", ZqValue(48000.0)), std::string(kNoBlockSize) + "48000Hz", ""},
      {"rate without beamformer beside a block",
       [&](ZqKeyValueList& list) {
         // The rate is given as text here, so the case also shows that a converted rate meets the
         // same block size check, with the same message as the number 48000.
         list.AddOrOverwrite(ZqKeyValuePair("ArraySampleRate", ZqValue("48000")));
         list.Add(ZqKeyValuePair("ArrayDeviceConfiguration", ZqValue(block)));
       },
       std::string(kNoBlockSize) + "48000Hz", ""},
  };
  for (const Case& c : cases) {
    ZqKeyValueList attributes = TypeAttributes();
    c.change(attributes);
    // Copied before the call, so that any change Create made to its argument would show in the
    // last check.
    const ZqKeyValueList given = attributes;
    std::shared_ptr<ArrayConfiguration> made;
    const std::string thrown = ZqThrownText([&] { made = ArrayConfiguration::Create(attributes); });
    if (c.ends.empty()) {
      EXPECT_EQ(thrown, c.begins) << c.name;
    } else {
      EXPECT_EQ(thrown.substr(0, c.begins.size()), c.begins) << c.name << ": " << thrown;
      // Stops before the next line, where a text shorter than `ends` would make the subtraction
      // wrap around. It also keeps beginning and end from being matched on the same characters.
      ASSERT_GE(thrown.size(), c.begins.size() + c.ends.size()) << c.name << ": " << thrown;
      EXPECT_EQ(thrown.substr(thrown.size() - c.ends.size()), c.ends) << c.name << ": " << thrown;
    }
    // The assignment is not reached when Create throws, so a pointer here would mean that the call
    // had succeeded.
    EXPECT_EQ(made, nullptr) << c.name;
    EXPECT_EQ(attributes, given) << c.name << ": the caller's attributes are left as they were";
  }
}

TEST_F(ArrayConfigurationCreateTest, PassesTheDescriptionsErrorsOn) {
  // The description's own error shows the part number it was given: empty when absent.
  ZqKeyValueList attributes = TypeAttributes();
  // The type is valid text but names no known array. The error therefore comes from loading the
  // description and passes through unchanged, without the attribute suffix.
  attributes.AddOrOverwrite(ZqKeyValuePair("ArrayType", ZqValue("QQ-Unknown")));
  const std::string unknownType =
      "runtime_error: Unknown network array type, unable to determine camera type and position! "
      "arrayType=QQ-Unknown arraySerial=VRC-Spiral64-0042 arrayArticle=";
  EXPECT_EQ(ZqThrownText([&] { ArrayConfiguration::Create(attributes); }), unknownType);
  attributes.Add(ZqKeyValuePair("ArrayPartNumber", ZqValue("QRA-9")));
  // The message ends in "arrayArticle=", so the expected text is the same one with QRA-9 appended.
  EXPECT_EQ(ZqThrownText([&] { ArrayConfiguration::Create(attributes); }), unknownType + "QRA-9");

  ZqKeyValueList broken = TypeAttributes();
  // Sixteen bytes cannot hold a zip archive, as its end record alone takes 22, so the block is
  // refused with the same text as an empty pointer.
  broken.Add(ZqKeyValuePair("ArrayDeviceConfiguration", ZqValue(ZqHeapDataBlock::Create(16))));
  EXPECT_EQ(ZqThrownText([&] { ArrayConfiguration::Create(broken); }), "runtime_error: No zip archive");
}

// The counts are written as doubles, as JSON numbers often are; the reading test then expects them
// back as whole numbers, 256 and 2.
ZqKeyValueList AudioList(const std::string& format) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("SampleRate", ZqValue(48000.0)));
  list.Add(ZqKeyValuePair("SamplesInBlock", ZqValue(256.0)));
  list.Add(ZqKeyValuePair("ChannelCount", ZqValue(2.0)));
  list.Add(ZqKeyValuePair("AudioFormat", ZqValue(format)));
  return list;
}

TEST(AudioConfigurationTest, ReadsItsKeys) {
  const AudioConfiguration configuration = AudioConfiguration::FromKeyValueList(AudioList("InterleavedPcm16LE"));
  EXPECT_EQ(configuration.sampleRateHz, 48000.0);
  EXPECT_EQ(configuration.samplesInBlock, 256);
  EXPECT_EQ(configuration.channelCount, 2);
  EXPECT_EQ(configuration.audioFormat.Text(), "InterleavedPcm16LE");
}

// The text differs from the accepted one only in its letter case, so the format name is matched
// exactly. The message repeats the text as it was given.
TEST(AudioConfigurationTest, AcceptsOnlyInterleavedPcm16) {
  EXPECT_EQ(ZqThrownText([] { AudioConfiguration::FromKeyValueList(AudioList("interleavedpcm16le")); }),
            "runtime_error: AudioConfiguration unsupported audio format interleavedpcm16le");
}

}  // namespace

}  // namespace array_configuration_test
