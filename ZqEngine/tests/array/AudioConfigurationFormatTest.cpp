/*
 * Checks how an AudioConfiguration is filled: by default, from plain values, and from the
 * key-value attributes of a stream. AudioAttributes gives a valid set, With and Without derive a
 * variant from it, and ListOf turns the pairs into the list that is read. There are two readers,
 * the constructor taking a list and FromKeyValueList; they agree on valid input but report an
 * unsupported format differently. The tests also fix the order of reading: format, then rate, then
 * the counts.
 */
#include <core/array/AudioConfiguration.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "KeyValuePairs.h"
#include "support/ZqErrorText.h"

#include <string>
#include <vector>

namespace audio_configuration_format_test {

namespace {

// The attributes of a plain audio stream, as recorders write them.
Pairs AudioAttributes() {
  return {{"Type", ZqValue("Audio")},
          {"AudioFormat", ZqValue("InterleavedPcm16LE")},
          {"SampleRate", ZqValue(48000.0)},
          {"SamplesInBlock", ZqValue(1024.0)},
          {"ChannelCount", ZqValue(2.0)}};
}

// Works on its own copy, so calls can be nested. An existing key keeps its place and a new one
// goes to the end; With(AudioAttributes(), "ChannelCount", ...) therefore still has five pairs.
Pairs With(Pairs pairs, const std::string& key, const ZqValue& value) {
  for (auto& pair : pairs) {
    if (pair.first == key) {
      pair.second = value;
      return pairs;
    }
  }
  pairs.emplace_back(key, value);
  return pairs;
}

// A key that is not there is no error: the pairs come back unchanged.
Pairs Without(Pairs pairs, const std::string& key) {
  std::erase_if(pairs, [&](const auto& pair) { return pair.first == key; });
  return pairs;
}

// The constructor's text does not name the format. FromKeyValueList does name it, which is why
// that text is put together in the test.
const std::string kNotSupported = "runtime_error: Not supported";

}  // namespace

// The zero rate and counts are a state that only construction gives; the list reader refuses such
// values as out of range.
TEST(AudioConfigurationFormatTest, TheDefaultIsEmptyWithTheUnknownFormat) {
  const AudioConfiguration configuration;
  EXPECT_EQ(configuration.sampleRateHz, 0.0);
  EXPECT_EQ(configuration.samplesInBlock, 0);
  EXPECT_EQ(configuration.channelCount, 0);
  EXPECT_EQ(configuration.audioFormat, BlockSourceFormat::Unknown);
  EXPECT_EQ(configuration.audioFormat.Text(), "Unknown");
}

TEST(AudioConfigurationFormatTest, TheValueConstructorStoresWhatItIsGiven) {
  struct Case {
    double rate;
    long long samples;
    long long channels;
    std::string format;
  };
  // This constructor checks nothing. 5'000'000'000 does not fit in 32 bits and must come back
  // whole, and a channel count of -1, an unknown format name and an empty one are kept as given.
  for (const Case& c : {Case{48000.0, 1024, 2, "InterleavedPcm16LE"}, Case{16537.5, 256, 64, "ArrayAudioFLAC"},
                        Case{44100.0, 5'000'000'000LL, -1, "SomethingElse"}, Case{0.0, 0, 0, ""}}) {
    const AudioConfiguration configuration(c.rate, c.samples, c.channels, BlockSourceFormat::FormatType(c.format));
    EXPECT_EQ(configuration.sampleRateHz, c.rate);
    EXPECT_EQ(configuration.samplesInBlock, c.samples);
    EXPECT_EQ(configuration.channelCount, c.channels);
    EXPECT_EQ(configuration.audioFormat.Text(), c.format);
  }
}

TEST(AudioConfigurationFormatTest, ReadsTheAttributesOfAnAudioStream) {
  struct Case {
    const char* name;
    Pairs attributes;
    AudioConfiguration expected;
  };
  const auto pcm = BlockSourceFormat::Audio::InterleavedPcm16LE;
  // Counts are rounded, not cut off: 511.5 samples become 512 and 1.4 channels become 1. The
  // largest values are the limits themselves and are still accepted. The last case has no Type key
  // and one unknown key, so neither matters to the reader.
  const std::vector<Case> cases = {
      {"recorded stream", AudioAttributes(), AudioConfiguration(48000.0, 1024, 2, pcm)},
      {"fractional rate", With(AudioAttributes(), "SampleRate", ZqValue(16537.5)),
       AudioConfiguration(16537.5, 1024, 2, pcm)},
      {"counts rounded half away from zero",
       With(With(AudioAttributes(), "SamplesInBlock", ZqValue(511.5)), "ChannelCount", ZqValue(1.4)),
       AudioConfiguration(48000.0, 512, 1, pcm)},
      {"numbers given as text",
       With(With(AudioAttributes(), "SampleRate", ZqValue("44100")), "ChannelCount", ZqValue("6")),
       AudioConfiguration(44100.0, 1024, 6, pcm)},
      {"the largest values",
       With(With(With(AudioAttributes(), "SampleRate", ZqValue(1e6)), "SamplesInBlock", ZqValue(1048576.0)),
            "ChannelCount", ZqValue(1024.0)),
       AudioConfiguration(1e6, 1048576, 1024, pcm)},
      {"keys in another order, more keys",
       Pairs{{"ChannelCount", ZqValue(1.0)},
             {"Extra", ZqValue(true)},
             {"SamplesInBlock", ZqValue(480.0)},
             {"SampleRate", ZqValue(22050.0)},
             {"AudioFormat", ZqValue("InterleavedPcm16LE")}},
       AudioConfiguration(22050.0, 480, 1, pcm)},
  };
  for (const Case& c : cases) {
    const AudioConfiguration read(ListOf(c.attributes));
    EXPECT_EQ(read, c.expected) << c.name;
    // Compares the text as well, so the format is checked by its name and not only through the
    // equality operator.
    EXPECT_EQ(read.audioFormat.Text(), "InterleavedPcm16LE") << c.name;
    // The older helper reads the same.
    EXPECT_EQ(AudioConfiguration::FromKeyValueList(ListOf(c.attributes)), c.expected) << c.name;
  }
}

// Stored values that no reader could use (a division by a channel count of 0, buffers of a
// wrapped count) are refused with the key and the value.
TEST(AudioConfigurationFormatTest, RefusesRatesAndCountsOutOfRange) {
  struct Case {
    const char* key;
    ZqValue value;
    std::string range;
  };
  const std::string rates = " is out of range (above 0, at most 1000000 Hz)";
  // The values sit where a careless conversion would go wrong. 4294967298 is 2^32 + 2 and would
  // wrap to an acceptable 2 in 32 bits. 0.4 rounds to 0 channels. 1e300 fits no integer type, so
  // it has to be caught before it is converted, as such a conversion is undefined in C++.
  const std::vector<Case> cases = {
      {"SampleRate", ZqValue(0.0), rates},
      {"SampleRate", ZqValue(-44100.0), rates},
      {"SampleRate", ZqValue(1e300), rates},
      {"SamplesInBlock", ZqValue(0.0), " is out of range (from 1 to 1048576)"},
      {"SamplesInBlock", ZqValue(4294967298.0), " is out of range (from 1 to 1048576)"},
      {"ChannelCount", ZqValue(0.0), " is out of range (from 1 to 1024)"},
      {"ChannelCount", ZqValue(0.4), " is out of range (from 1 to 1024)"},
      {"ChannelCount", ZqValue(-3.0), " is out of range (from 1 to 1024)"},
      {"ChannelCount", ZqValue(1e12), " is out of range (from 1 to 1024)"},
      {"ChannelCount", ZqValue(1e300), " is out of range (from 1 to 1024)"},
  };
  for (const Case& c : cases) {
    const ZqKeyValueList list = ListOf(With(AudioAttributes(), c.key, c.value));
    // The braces matter: AudioConfiguration(list); would declare a new variable called list and
    // read nothing. The message shows the value as it was stored, so 0.4 is reported as 0.4 and
    // not as the rounded 0.
    EXPECT_EQ(
        ZqThrownText([&] { AudioConfiguration{list}; }),
        "runtime_error: AudioConfiguration: the " + std::string(c.key) + " " + c.value.ConvertToString() + c.range)
        << c.key << " " << c.value.ConvertToString();
  }
}

TEST(AudioConfigurationFormatTest, RefusesEveryFormatButInterleavedPcm16) {
  struct Case {
    Pairs attributes;
    std::string thrown;
  };
  // The name must match exactly: other case or a trailing blank is refused. The last case has a
  // boolean rate, which would fail with an error of its own if the rate were read first.
  const std::vector<Case> cases = {
      {With(AudioAttributes(), "AudioFormat", ZqValue("ArrayAudioPcmSignedInt16")), kNotSupported},
      {With(AudioAttributes(), "AudioFormat", ZqValue("interleavedpcm16le")), kNotSupported},
      {With(AudioAttributes(), "AudioFormat", ZqValue("InterleavedPcm16LE ")), kNotSupported},
      {With(AudioAttributes(), "AudioFormat", ZqValue("Unknown")), kNotSupported},
      {With(AudioAttributes(), "AudioFormat", ZqValue("")), kNotSupported},
      // The format is checked before the other keys are read.
      {Without(Without(With(AudioAttributes(), "AudioFormat", ZqValue("InterleavedPcm24LE")), "SampleRate"),
               "ChannelCount"),
       kNotSupported},
      {With(With(AudioAttributes(), "AudioFormat", ZqValue("ArrayAudioFLAC")), "SampleRate", ZqValue(true)),
       kNotSupported},
  };
  for (const Case& c : cases) {
    const ZqKeyValueList list = ListOf(c.attributes);
    const std::string format = list.Get("AudioFormat").GetString();
    EXPECT_EQ(ZqThrownText([&] { AudioConfiguration{list}; }), c.thrown) << format;
    EXPECT_EQ(ZqThrownText([&] { AudioConfiguration::FromKeyValueList(list); }),
              "runtime_error: AudioConfiguration unsupported audio format " + format);
  }
}

TEST(AudioConfigurationFormatTest, MissingAndMistypedKeysFailWithTheListsAndValuesErrors) {
  struct Case {
    const char* name;
    Pairs attributes;
    // The conversion errors carry a function signature in the middle, so those cases fix just the
    // start and the end of the text.
    std::string begins;  // the thrown kind and text begin with this
    std::string ends;    // and end with this
  };
  // The list names the first key it misses. With both SampleRate and SamplesInBlock gone the error
  // is about SampleRate, which fixes the order of reading.
  const std::string invalidKey = "invalid_argument: ZqKeyValueList::Get() Invalid key: ";
  const std::vector<Case> cases = {
      {"no format", Without(AudioAttributes(), "AudioFormat"), invalidKey + "AudioFormat", ""},
      {"no rate", Without(AudioAttributes(), "SampleRate"), invalidKey + "SampleRate", ""},
      {"no block size", Without(AudioAttributes(), "SamplesInBlock"), invalidKey + "SamplesInBlock", ""},
      {"no channels", Without(AudioAttributes(), "ChannelCount"), invalidKey + "ChannelCount", ""},
      {"empty list", Pairs{}, invalidKey + "AudioFormat", ""},
      {"rate read before block size", Without(Without(AudioAttributes(), "SamplesInBlock"), "SampleRate"),
       invalidKey + "SampleRate", ""},
      {"format a number", With(AudioAttributes(), "AudioFormat", ZqValue(1.0)),
       "runtime_error: ZqValue trying to get Number as String", ""},
      {"format null", With(AudioAttributes(), "AudioFormat", ZqValue()),
       "runtime_error: ZqValue trying to get Null as String", ""},
      {"rate a list", With(AudioAttributes(), "SampleRate", ZqValue(ZqKeyValueList())),
       "runtime_error: auto ZqValue::ConvertToDouble()", "Cannot convert KeyValueList value to double."},
      {"rate a bool", With(AudioAttributes(), "SampleRate", ZqValue(true)),
       "runtime_error: auto ZqValue::ConvertToDouble()", "Cannot convert Boolean value to double."},
      {"block size a list", With(AudioAttributes(), "SamplesInBlock", ZqValue(ZqKeyValueList())),
       "runtime_error: auto ZqValue::ConvertToInt()", "Cannot convert KeyValueList value to integer."},
      {"channels an unreadable text", With(AudioAttributes(), "ChannelCount", ZqValue("two")),
       "runtime_error: auto ZqValue::ConvertToInt()", ""},
  };
  for (const Case& c : cases) {
    const std::string thrown = ZqThrownText([&] { AudioConfiguration{ListOf(c.attributes)}; });
    EXPECT_TRUE(thrown.starts_with(c.begins)) << c.name << ": " << thrown;
    // An empty ending matches any text, so cases without one pass here.
    EXPECT_TRUE(thrown.ends_with(c.ends)) << c.name << ": " << thrown;
    // For a missing key the beginning is already the whole message, so it is compared exactly.
    // Other cases with an empty ending, such as the unreadable text "two", are held to their
    // beginning only.
    if (c.ends.empty() && c.begins.starts_with("invalid_argument")) {
      EXPECT_EQ(thrown, c.begins) << c.name;
    }
  }
}

// Changes one number and the format of the copy, then looks at the original: a record that shared
// its format with its copies would show the change.
TEST(AudioConfigurationFormatTest, CopiesAreIndependentRecords) {
  AudioConfiguration original(48000.0, 1024, 2, BlockSourceFormat::Audio::InterleavedPcm16LE);
  AudioConfiguration copy = original;
  copy.channelCount = 4;
  copy.audioFormat = BlockSourceFormat::Unknown;
  EXPECT_EQ(original.channelCount, 2);
  EXPECT_EQ(original.audioFormat, BlockSourceFormat::Audio::InterleavedPcm16LE);
  EXPECT_NE(original, copy);
}

}  // namespace audio_configuration_format_test
