#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqThrownText.h"

namespace {

std::shared_ptr<const ArrayDescription> DescriptionWithElements(int count) {
  auto description = std::make_shared<ArrayDescription>();
  description->SetElementCount(count);
  return description;
}

TEST(ArrayConfigurationTest, CountsEveryElementOfTheDescription) {
  ArrayConfiguration configuration(DescriptionWithElements(5), 48000.0, 1024);
  EXPECT_EQ(configuration.GetNumberOfChannels(), 5);
  EXPECT_EQ(configuration.GetMicrophoneElements().size(), 5u);
}

TEST(ArrayConfigurationTest, RefusesChannelQuestionsWithoutDescription) {
  ArrayConfiguration configuration(nullptr, 48000.0, 1024);
  EXPECT_EQ(ZqThrownText([&] { configuration.GetNumberOfChannels(); }),
            "runtime_error: ArrayConfiguration has not loaded ArrayDescription");
  EXPECT_EQ(ZqThrownText([&] { configuration.GetMicrophoneElements(); }),
            "runtime_error: ArrayConfiguration has not loaded ArrayDescription");
}

TEST(ArrayConfigurationTest, HalvesTheBlockAtTheLowRates) {
  struct Case {
    double rateHz;
    int blockLength;
    int expected;
  };
  for (const Case& c : {Case{48000.0, 1025, 1025}, Case{44100.0, 512, 512}, Case{22050.0, 1025, 512},
                        Case{16537.5, 512, 256}}) {
    ArrayConfiguration configuration(nullptr, c.rateHz, c.blockLength);
    EXPECT_EQ(configuration.GetSamplesPerChannel(), c.expected) << c.rateHz;
  }
}

TEST(ArrayConfigurationTest, GivesTheSamplePeriod) {
  EXPECT_EQ(ArrayConfiguration(nullptr, 50000.0, 1).GetAudioSamplePeriod().GetNanoSeconds(), 20000);
}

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

TEST(AudioConfigurationTest, AcceptsOnlyInterleavedPcm16) {
  EXPECT_EQ(ZqThrownText([] { AudioConfiguration::FromKeyValueList(AudioList("interleavedpcm16le")); }),
            "runtime_error: AudioConfiguration unsupported audio format interleavedpcm16le");
}

}  // namespace
