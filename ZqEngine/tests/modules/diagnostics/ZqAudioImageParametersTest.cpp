// The parameters of the offline sound maps in their key-value form.
#include <modules/diagnostics/ZqAudioImageParameters.h>

#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ZqAudioImageCalculator::AudioImageParameters;

// Error texts end with the signature of the function that raised them, here a lambda inside the
// constructor that reads a list. Renaming that constructor or moving the lambda changes this
// string.
const std::string kReader =
    " at auto ZqAudioImageCalculator::AudioImageParameters::AudioImageParameters(ZqKeyValueList &)::(anonymous "
    "class)::operator()() const";
// The same ending for errors raised while writing, where the lambda sits in the conversion
// operator to a list.
const std::string kWriter =
    " at auto ZqAudioImageCalculator::AudioImageParameters::operator ZqKeyValueList()::(anonymous "
    "class)::operator()() const";

// Width 21 and height 11 have to equal the defaults of the class, because the first test compares
// the result with a default object.
ZqKeyValueList Least() {
  const AudioImageParameters defaults;
  return ZqKeyValueList{
      {"width", ZqValue(21)}, {"height", ZqValue(11)}, {"imageQuad", ZqValue(defaults.imageQuad.AsList())}};
}

TEST(ZqAudioImageParametersTest, TheLeastListIsTheDefaultAndEveryRecordRoundTrips) {
  EXPECT_EQ(AudioImageParameters(Least()), AudioImageParameters());
  AudioImageParameters changed;
  changed.width = 40;
  changed.visMode = ZqSoundVisualization::VisualizationModeNarrowbandCapon;
  changed.selectedNarrowbandFrequency = 1234.5f;
  changed.soundWeighting = ZqWeightings::AWeighting;
  changed.soundAveraging = ZqWeightings::Impulse;
  changed.eraserPointEnabled = true;
  // 0.25 and 0.75, like 1234.5 above, are exact in binary, so the comparison after the round trip
  // needs no tolerance.
  changed.eraserPointIndex = {0.25f, 0.75f};
  changed.beamformerConfigMainUsage = BeamformingConfiguration::NarrowbandPlotting;
  changed.dumpImages = true;
  changed.dumpFolder = "/tmp/maps";
  changed.enableMicrophoneMonitor = false;
  const ZqKeyValueList list(changed);
  EXPECT_EQ(list.Size(), 21u);
  // The field dumpImages travels under the key "dumpPlots"; a list with the field's own name would
  // not match what the writer produces.
  EXPECT_TRUE(list.Get("dumpPlots").GetBoolean());
  EXPECT_FALSE(list.HasKey("dumpImages"));
  EXPECT_EQ(list.Get("visMode").GetString(), "narrowband");
  EXPECT_EQ(list.Get("soundWeighting").GetString(), "dba");
  EXPECT_EQ(AudioImageParameters(list), changed);
  EXPECT_EQ(AudioImageParameters(ZqKeyValueList(AudioImageParameters())), AudioImageParameters());
}

TEST(ZqAudioImageParametersTest, UnknownTextsAndMissingKeysFail) {
  struct Case {
    std::string key;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"visMode", "Broadband", "Unknown visualization mode type Broadband" + kReader},
      {"soundWeighting", "dbb", "Unknown sound weighting type dbb" + kReader},
      {"soundAveraging", "Fast", "Unknown sound averaging type Fast" + kReader},
  };
  for (const Case& c : cases) {
    // A fresh list for each case keeps the bad text the sole difference from a list that reads
    // without error.
    ZqKeyValueList list = Least();
    list.Add({c.key, ZqValue(c.text)});
    EXPECT_EQ(ZqErrorText([&] { AudioImageParameters{list}; }), c.error);
  }
  ZqKeyValueList noQuad{{"width", ZqValue(21)}, {"height", ZqValue(11)}};
  EXPECT_NE(ZqErrorText([&] { AudioImageParameters{noQuad}; }), kZqNoException);

  // BWeighting is a valid enumerator without a text form, so writing fails and the message carries
  // its number, 1.
  AudioImageParameters b;
  b.soundWeighting = ZqWeightings::BWeighting;
  EXPECT_EQ(ZqErrorText([&] { static_cast<void>(static_cast<ZqKeyValueList>(b)); }),
            "Unknown sound weighting type 1" + kWriter);
  AudioImageParameters off;
  off.visMode = ZqSoundVisualization::VisualizationModeOff;
  EXPECT_EQ(ZqErrorText([&] { static_cast<void>(static_cast<ZqKeyValueList>(off)); }),
            "Unknown visualization mode type 0" + kWriter);
}

TEST(ZqAudioImageParametersTest, FrequenciesKeepFloatPrecision) {
  ZqKeyValueList list = Least();
  // Near 100 neighbouring floats lie about 0.0000076 apart, so exact equality with the float
  // literal fails if the value loses digits on its way.
  list.Add({"lowerCutoffFrequency", ZqValue(100.123456789)});
  EXPECT_EQ(AudioImageParameters(list).lowerCutoffFrequency, 100.123456789f);
}

}  // namespace
