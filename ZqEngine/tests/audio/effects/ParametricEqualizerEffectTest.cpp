/*
 * Holds the equaliser effect against answers reached another way: stages built by hand from the
 * same provider, scipy and numpy behind a Python script, and a sweep sent through the effect.
 * Tests mostly change the configuration object the effect hands out, and the effect follows
 * through that object's signals, so the next response or block already shows the change. Responses
 * of stages in a row multiply, or add up in dB. The fixture writes the filter tables before it
 * creates the provider, because the stages are built from them.
 */
#include <core/audio/effects/ParametricEqualizerEffect.h>

#include <core/audio/effects/CoefficientLookupFilter.h>
#include <core/audio/effects/CompoundEffect.h>
#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/FilterEffectProvider.h>
#include <core/audio/effects/GainAdjustEffect.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/error/ZqException.h>

#include "audio/effects/EffectTestBlocks.h"
#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parametric_equalizer_effect_test {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::shared_ptr<EqPeakFilter> Peak(double frequencyHz, double gainDb, double q) {
  auto peak = std::make_shared<EqPeakFilter>(frequencyHz);
  peak->SetGain(gainDb);
  peak->SetQ(q);
  return peak;
}

// Responses on a grid of fractions of the sample rate.
std::vector<float> Grid() {
  // Spaces 48 points evenly on a logarithmic scale from 0.0005 to 0.0005 * 980 = 0.49 of the
  // sample rate, just short of the limit at 0.5.
  std::vector<float> frequencies;
  for (int k = 0; k < 48; ++k) frequencies.push_back(0.0005f * std::pow(980.0f, static_cast<float>(k) / 47.0f));
  return frequencies;
}

std::vector<float> ResponseOf(AudioEffect& effect, const std::vector<float>& frequencies) {
  // The spectrum call takes writable pointers, so it gets a copy of the frequencies. The values
  // start at 1, the neutral factor, so what comes back is the effect's own response.
  std::vector<float> at = frequencies;
  std::vector<float> values(frequencies.size(), 1.0f);
  effect.CalculateOutputSpectrum(at.data(), values.data(), static_cast<int>(values.size()));
  return values;
}

// Comparing in dB gives strongly attenuated points the same weight as the passband; 1e-4 dB is a
// relative difference of about 1.2e-5. A size mismatch ends this helper but not the test that
// called it.
void ExpectSameResponse(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(20.0 * std::log10(a[i]), 20.0 * std::log10(b[i]), 1e-4) << what << " at point " << i;
  }
}

// The equaliser over the built-in tables, written into a store of this test's own.
class ParametricEqualizerEffectTest : public ::testing::Test {
 protected:
  // The scoped folders are already in force here, being a member. The provider is created last,
  // once the tables are in the store.
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("scipy");
    ZQ_REQUIRE_PYTHON_MODULE("cryptography");
    std::string output;
    ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("", &output)) << output;
    mProvider = std::make_unique<FilterEffectProvider>();
  }

  // The response that separately made stages of the filters give, in Hz at the rate.
  std::vector<float> StagesResponse(double rate, const std::vector<std::shared_ptr<EqFilter>>& filters) {
    // Builds one new stage per filter and multiplies the responses, without going through the
    // effect under test. Filters must be cut-off filters or peaks: whatever is not a cut-off is
    // cast to a peak and used without a check.
    std::vector<float> values(Grid().size(), 1.0f);
    for (const auto& filter : filters) {
      std::unique_ptr<CoefficientLookupFilter> stage;
      if (const auto cutoff = std::dynamic_pointer_cast<EqCutoffFilter>(filter)) {
        stage = mProvider->CreateCoefficientLookupFilter(std::dynamic_pointer_cast<EqHighpassFilter>(filter)
                                                             ? FilterEffectProvider::Highpass
                                                             : FilterEffectProvider::Lowpass,
                                                         rate);
        stage->SetCascadingFactor(cutoff->GetCascadingFactor());
      } else {
        stage = mProvider->CreateCoefficientLookupFilter(FilterEffectProvider::Peak, rate);
        const auto peak = std::dynamic_pointer_cast<EqPeakFilter>(filter);
        stage->SetValueForKey("gain", ZqValue(peak->GetGain()));
        stage->SetValueForKey("q", ZqValue(peak->GetQ()));
      }
      // Stages are tuned by the anchor, not the cut-off. The default high-pass is described by its
      // 355 Hz cut-off, but its six sections each sit at about 210 Hz.
      stage->SetBaseFrequency(static_cast<float>(filter->GetAnchorFrequency()));
      const auto response = ResponseOf(*stage, Grid());
      for (size_t i = 0; i < values.size(); ++i) values[i] *= response[i];
    }
    return values;
  }

  ZqScopedXdgFolders mXdg;
  // Declared after the folders and therefore destroyed before them. Effects receive it as a raw
  // pointer and must be gone first, which holds for effects local to a test.
  std::unique_ptr<FilterEffectProvider> mProvider;
};

// Follows one effect through a series of changes made only on its configuration. After each, the
// expected response is computed again from the filters' current settings, so a change that failed
// to reach a stage would show as a difference.
TEST_F(ParametricEqualizerEffectTest, StartsWithTheDefaultEqualizerAndFollowsItsFilters) {
  ParametricEqualizerEffect effect(mProvider.get(), 44100.0);
  const auto config = effect.GetConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(effect.GetPassbandStageCount(), 0u);
  // High-pass at about 210 Hz and low-pass at about 4801 Hz, six sections each.
  ExpectSameResponse(ResponseOf(effect, Grid()),
                     StagesResponse(44100.0, {config->GetHighpassFilter(), config->GetLowpassFilter()}), "default");

  // The high-pass out and back in.
  config->GetHighpassFilter()->SetEnabled(false);
  ExpectSameResponse(ResponseOf(effect, Grid()), StagesResponse(44100.0, {config->GetLowpassFilter()}), "no high-pass");
  config->GetHighpassFilter()->SetEnabled(true);
  config->GetHighpassFilter()->SetCutoffFrequency(80.0);
  config->GetLowpassFilter()->SetCascadingFactor(2);
  ExpectSameResponse(ResponseOf(effect, Grid()),
                     StagesResponse(44100.0, {config->GetHighpassFilter(), config->GetLowpassFilter()}), "retuned");

  // A peak of 6 dB and q 2 becomes one stage; changing its gain retunes it; removing drops it.
  const auto peak = Peak(1000.0, 6.0, 2.0);
  config->AddPassbandFilter(peak);
  EXPECT_EQ(effect.GetPassbandStageCount(), 1u);
  ExpectSameResponse(ResponseOf(effect, Grid()),
                     StagesResponse(44100.0, {config->GetHighpassFilter(), config->GetLowpassFilter(), peak}), "peak");
  // The same object sits in the configuration and in the expected list, so the reference takes on
  // the -8 dB too.
  peak->SetGain(-8.0);
  ExpectSameResponse(ResponseOf(effect, Grid()),
                     StagesResponse(44100.0, {config->GetHighpassFilter(), config->GetLowpassFilter(), peak}),
                     "peak of -8 dB");
  config->RemovePassbandFilter(peak);
  EXPECT_EQ(effect.GetPassbandStageCount(), 0u);
}

// A stored configuration may ask for any number of sections; the stages run the nearest end of
// the cut-off filters' range (1 to 16) instead of a cascade that would stall the audio thread.
TEST_F(ParametricEqualizerEffectTest, CutoffStagesRunBetweenOneAndSixteenSections) {
  ParametricEqualizerEffect effect(mProvider.get(), 44100.0);
  const auto config = effect.GetConfig();
  // With the high-pass out, the low-pass cascade alone shapes the response.
  config->GetHighpassFilter()->SetEnabled(false);
  const auto lowpass = config->GetLowpassFilter();
  struct Case {
    int asked;
    int runs;
  };
  for (const Case c : {Case{100000, 16}, Case{17, 16}, Case{0, 1}, Case{-3, 1}}) {
    // The expected response comes first, from a count inside the range. Asking for 17 must then
    // give exactly the floats of 16, and asking for -3 those of 1, because the same coefficients
    // run the same number of times.
    lowpass->SetCascadingFactor(c.runs);
    const std::vector<float> expected = ResponseOf(effect, Grid());
    lowpass->SetCascadingFactor(c.asked);
    EXPECT_EQ(ResponseOf(effect, Grid()), expected) << c.asked << " sections asked for";
  }
}

TEST_F(ParametricEqualizerEffectTest, ASwitchedOffEqualizerPassesTheVeryBlockButKeepsItsResponse) {
  ParametricEqualizerEffect effect(mProvider.get(), 48000.0);
  const auto config = effect.GetConfig();
  const auto before = ResponseOf(effect, Grid());
  config->SetEnabled(false);
  auto block = MakeSamplesBlock(std::vector<float>(256, 0.5f), 48000.0);
  // The pointer shows that no new block was made; the next check shows that the samples in it were
  // not changed in place either.
  EXPECT_EQ(effect.ProcessAudioData(block), block);
  EXPECT_EQ(SamplesOf(block), std::vector<float>(256, 0.5f));
  ExpectSameResponse(ResponseOf(effect, Grid()), before, "switched off");
  // The effect's own flag is not consulted.
  config->SetEnabled(true);
  effect.SetEnabled(false);
  // The configuration is on again and the effect's own flag is off, so changed samples prove that
  // the configuration's switch decides.
  const auto out = SamplesOf(effect.ProcessAudioData(MakeSamplesBlock(std::vector<float>(256, 0.5f), 48000.0)));
  EXPECT_NE(out, std::vector<float>(256, 0.5f));
}

TEST_F(ParametricEqualizerEffectTest, SwappedAndSharedConfigurations) {
  ParametricEqualizerEffect effect(mProvider.get(), 44100.0);
  const auto first = effect.GetConfig();
  int swaps = 0;
  auto connection = effect.ConnectToConfigSwappedSignal([&] { ++swaps; });
  const auto second = ParametricEqualizerConfig::Create();
  second->GetLowpassFilter()->SetEnabled(false);
  second->AddPassbandFilter(Peak(500.0, 3.0, 1.0));
  effect.SetConfig(second);
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(effect.GetConfig(), second);
  EXPECT_EQ(effect.GetPassbandStageCount(), 1u);
  const auto response = ResponseOf(effect, Grid());
  // The previous configuration no longer reaches the effect.
  first->GetHighpassFilter()->SetCutoffFrequency(1000.0);
  // Both changes would alter the curve, one by moving an existing stage and one by adding a new
  // one, so an unchanged response shows that neither signal is still connected.
  first->AddPassbandFilter(Peak(2000.0, 9.0, 1.0));
  ExpectSameResponse(ResponseOf(effect, Grid()), response, "after changes of the old configuration");
  EXPECT_THROW(effect.SetConfig(nullptr), ZqException);

  // A clone follows the same configuration object.
  const auto clone = std::dynamic_pointer_cast<ParametricEqualizerEffect>(effect.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetConfig(), second);
  // The change is made after cloning, so equal responses show that the clone has its own
  // connection to the shared configuration and did not just copy the state.
  second->GetHighpassFilter()->SetCutoffFrequency(150.0);
  ExpectSameResponse(ResponseOf(*clone, Grid()), ResponseOf(effect, Grid()), "clone");
  EXPECT_TRUE(clone->IsEnabled());
}

// Shows what a throwing listener leaves behind. The configuration first stores the filter and then
// fires its added signal; the effect's slot throws there, and the exception comes out of
// AddPassbandFilter. The filter therefore stays in the list, while the general change signal, due
// after the added signal, is not reached.
TEST_F(ParametricEqualizerEffectTest, APassbandFilterOfAnotherKindFailsThroughTheSignal) {
  ParametricEqualizerEffect effect(mProvider.get(), 44100.0);
  const auto config = effect.GetConfig();
  int changes = 0;
  auto connection = config->ConnectToConfigChangedSignal([&](auto) { ++changes; });
  const auto stray = std::make_shared<EqHighpassFilter>(100.0);
  EXPECT_EQ(ZqErrorText<ZqException>([&] { config->AddPassbandFilter(stray); }),
            "auto ParametricEqualizerEffectImpl::PassbandFilterAdded(EqFilter &)::(anonymous class)::operator()() "
            "const: Unknown filter type: EqHighpassFilter");
  EXPECT_EQ(config->GetPassbandFilters().size(), 1u) << "the configuration took it";
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(effect.GetPassbandStageCount(), 0u);
  stray->SetCutoffFrequency(200.0);  // its later changes reach no stage
}

// The curve's grid is logarithmic in fractions of the sample rate. It starts at 0.0002 and would
// reach 0.5 one step after its last point, since 0.0002 * 2^11.287712 = 0.5. At least two points
// are required.
TEST_F(ParametricEqualizerEffectTest, ResponseCurveGridAndRefusal) {
  ParametricEqualizerEffect effect(mProvider.get(), 48000.0);
  effect.GetConfig()->GetHighpassFilter()->SetEnabled(false);
  effect.GetConfig()->GetLowpassFilter()->SetEnabled(false);
  for (int points : {2, 256, 2048}) {
    const auto [frequencies, response] = effect.CalculateNormalizedFrequencyResponseCurve(points, true);
    ASSERT_EQ(frequencies.size(), static_cast<size_t>(points));
    EXPECT_EQ(frequencies.front(), 0.0002f);
    EXPECT_LT(frequencies.back(), 0.5f);
    // Multiplying by one more step must land on 0.5, which checks the spacing for each number of
    // points.
    EXPECT_NEAR(frequencies.back() * std::pow(2.0f, 11.287712f / static_cast<float>(points)), 0.5f, 1e-3f);
    for (const float level : response) EXPECT_EQ(level, 0.0f) << "all filters off: 0 dB";
  }
  // With two points the step is 2^(11.287712 / 2) = 50, so the second point is 0.0002 * 50 = 0.01.
  EXPECT_NEAR(effect.CalculateNormalizedFrequencyResponseCurve(2, true).first[1], 0.01f, 1e-4f);
  for (const int points : {1, 0, -3}) {
    EXPECT_EQ(
        ZqErrorText<std::invalid_argument>([&] { effect.CalculateNormalizedFrequencyResponseCurve(points, false); }),
        "std::pair<std::vector<float>, std::vector<float>> "
        "ParametricEqualizerEffect::CalculateNormalizedFrequencyResponseCurve(int, bool) numberOfPoints < 2. "
        "This does not make sense.");
  }
  // The linear and the decibel curve agree.
  effect.GetConfig()->GetLowpassFilter()->SetEnabled(true);
  const auto linear = effect.CalculateNormalizedFrequencyResponseCurve(256, false).second;
  const auto decibels = effect.CalculateNormalizedFrequencyResponseCurve(256, true).second;
  for (size_t i = 0; i < linear.size(); ++i) {
    // The tolerance grows with the level: 0.001 dB near 0 dB, but 0.1 dB at -100 dB.
    EXPECT_NEAR(20.0f * std::log10(linear[i]), decibels[i], 1e-3f * std::max(1.0f, std::fabs(decibels[i])));
  }
}

// The equaliser's response curve is scipy's sosfreqz of the sections it runs: the high-pass and
// low-pass cascades, peaks and shelves, looked up for the same settings.
TEST_F(ParametricEqualizerEffectTest, TheResponseCurveMatchesScipyForTheSectionsItRuns) {
  const double rate = 48000.0;
  ParametricEqualizerEffect effect(mProvider.get(), rate);
  const auto config = effect.GetConfig();
  config->GetHighpassFilter()->SetCutoffFrequency(120.0);
  config->GetLowpassFilter()->SetCutoffFrequency(9000.0);
  config->GetLowpassFilter()->SetCascadingFactor(3);
  config->AddPassbandFilter(Peak(700.0, 5.0, 2.5));
  config->AddPassbandFilter(Peak(2200.0, -12.0, 6.3));
  auto lowShelf = std::make_shared<EqLowShelfFilter>(200.0);
  lowShelf->SetGain(4.5);
  config->AddPassbandFilter(lowShelf);
  auto highShelf = std::make_shared<EqHighShelfFilter>(6000.0);
  highShelf->SetGain(-6.0);
  config->AddPassbandFilter(highShelf);
  const auto [frequencies, response] = effect.CalculateNormalizedFrequencyResponseCurve(2048, false);

  std::ostringstream line;
  // Nine significant digits are enough to carry a float through text without loss, so the script
  // works with the same coefficients and frequencies.
  line.precision(9);
  std::vector<std::unique_ptr<CoefficientLookupFilter>> stages;
  // Makes a stage with the settings of one configured filter so that its coefficients can be read.
  // The checks are separate ifs and not a chain, because one filter can need several values. The
  // base frequency is set after the other parameters.
  const auto stage = [&](FilterEffectProvider::FilterId id, const EqFilter& filter) {
    auto made = mProvider->CreateCoefficientLookupFilter(id, rate);
    if (const auto* cutoff = dynamic_cast<const EqCutoffFilter*>(&filter))
      made->SetCascadingFactor(cutoff->GetCascadingFactor());
    if (const auto* gain = dynamic_cast<const EqGainFilter*>(&filter))
      made->SetValueForKey("gain", ZqValue(gain->GetGain()));
    if (const auto* peak = dynamic_cast<const EqPeakFilter*>(&filter)) made->SetValueForKey("q", ZqValue(peak->GetQ()));
    made->SetBaseFrequency(static_cast<float>(filter.GetAnchorFrequency()));
    stages.push_back(std::move(made));
  };
  stage(FilterEffectProvider::Highpass, *config->GetHighpassFilter());
  stage(FilterEffectProvider::Lowpass, *config->GetLowpassFilter());
  for (const auto& filter : config->GetPassbandFilters()) {
    const std::string type = filter->GetFilterType();
    // Anything that is neither a peak nor a low shelf is taken as a high shelf, which holds for
    // the four filters added above.
    stage(type == "EqPeakFilter"       ? FilterEffectProvider::Peak
          : type == "EqLowShelfFilter" ? FilterEffectProvider::Lowshelf
                                       : FilterEffectProvider::Highshelf,
          *filter);
  }
  int sections = 0;
  std::ostringstream sets;
  sets.precision(9);
  for (const auto& made : stages) {
    const auto filter = made->GetFilter();
    const ZqVector<float> b = filter->GetFeedforwardCoefficients();
    const ZqVector<float> a = filter->GetFeedbackCoefficients();
    // A cascade runs the same section several times, so its six coefficients are written once per
    // pass: the low-pass with factor 3 adds three identical groups.
    for (int k = 0; k < filter->GetCascadingFactor(); ++k, ++sections) {
      sets << ' ' << b[0] << ' ' << b[1] << ' ' << b[2] << ' ' << a[0] << ' ' << a[1] << ' ' << a[2];
    }
  }
  // The count stands before the coefficients but is known only after the loop, which is why they
  // were collected in a separate stream. The line then reads: count and coefficients, frequencies,
  // linear response, with a bar between the parts.
  line << sections << sets.str() << " |";
  for (const float f : frequencies) line << ' ' << f;
  line << " |";
  for (const float v : response) line << ' ' << v;
  line << '\n';
  const auto reference = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/audio/eq_reference.py sosfreqz", line.str());
  ASSERT_TRUE(reference) << "eq_reference.py failed";
  std::istringstream result(*reference);
  // These start values fail the checks below, so a tool that succeeds with empty output does not
  // pass.
  double worst = 1.0;
  int compared = 0;
  result >> worst >> compared;
  // The high-pass keeps its default of six sections, the low-pass was set to three, and two peaks
  // and two shelves add one each: 13 in all.
  EXPECT_EQ(sections, 6 + 3 + 4);
  // A small difference means little if few points were compared, so most of the 2048 must have
  // taken part.
  EXPECT_GT(compared, 1500);
  EXPECT_LT(worst, 0.05) << "largest difference from sosfreqz in dB";
}

// A chain of the equaliser and a gain answers with the product of their responses: scipy's
// sosfreqz of the equaliser's sections with the gain as one more section. A clone of the chain
// answers the same, keeps to itself afterwards and takes the settings again by an update.
TEST_F(ParametricEqualizerEffectTest, ACompoundOfTheEqualiserAndAGainRespondsWithTheProductOfTheirResponses) {
  const double rate = 44100.0;
  auto equalizer = std::make_shared<ParametricEqualizerEffect>(mProvider.get(), rate);
  const auto config = equalizer->GetConfig();
  config->GetHighpassFilter()->SetCutoffFrequency(80.0);
  config->GetLowpassFilter()->SetCutoffFrequency(12000.0);
  config->GetLowpassFilter()->SetCascadingFactor(2);
  config->AddPassbandFilter(Peak(400.0, 7.5, 1.8));
  config->AddPassbandFilter(Peak(3000.0, -9.0, 3.2));
  auto gain = std::make_shared<GainAdjustEffect>(1.0);
  // The key takes dB, while GetGain below supplies the linear factor: -4.5 dB is about 0.596.
  gain->SetValueForKey("gain", ZqValue(-4.5));
  CompoundEffect compound;
  compound.GetAudioEffectsList().AppendAudioEffect(equalizer);
  compound.GetAudioEffectsList().AppendAudioEffect(gain);
  const auto [frequencies, levels] = compound.GetAudioEffectsList().CalculateFrequencyResponseCurve(1024);

  std::ostringstream line;
  line.precision(9);
  std::ostringstream sets;
  sets.precision(9);
  int sections = 0;
  // Reads the filters the effect itself holds, so no stages have to be rebuilt here.
  for (const auto& filter : equalizer->GetEnabledStageFilters()) {
    const ZqVector<float> b = filter->GetFeedforwardCoefficients();
    const ZqVector<float> a = filter->GetFeedbackCoefficients();
    for (int k = 0; k < filter->GetCascadingFactor(); ++k, ++sections) {
      sets << ' ' << b[0] << ' ' << b[1] << ' ' << b[2] << ' ' << a[0] << ' ' << a[1] << ' ' << a[2];
    }
  }
  EXPECT_EQ(sections, 6 + 2 + 2) << "high-pass, low-pass and peak sections";
  // Written as a section, a plain gain has its factor as first feedforward coefficient, 1 as first
  // feedback coefficient and zeros elsewhere. It brings the count from 10 to 11.
  sets << ' ' << static_cast<float>(gain->GetGain()) << " 0 0 1 0 0";
  line << sections + 1 << sets.str() << " |";
  for (const float f : frequencies) line << ' ' << f;
  line << " |";
  // The levels are in dB, but the tool's line carries linear factors, so -20 dB is written as 0.1.
  for (const float level : levels) line << ' ' << std::pow(10.0, level / 20.0);
  line << '\n';
  const auto reference = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/audio/eq_reference.py sosfreqz", line.str());
  ASSERT_TRUE(reference) << "eq_reference.py failed";
  std::istringstream result(*reference);
  double worst = 1.0;
  int compared = 0;
  result >> worst >> compared;
  EXPECT_GT(compared, 800);
  EXPECT_LT(worst, 0.05) << "largest difference from sosfreqz in dB";

  // The compound effect as one stage of another chain answers the same.
  std::vector<float> at = frequencies;
  std::vector<float> values(at.size(), 1.0f);
  compound.CalculateOutputSpectrum(at.data(), values.data(), static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(20.0f * std::log10(values[i]), levels[i], 1e-4f) << i;

  const auto clone = std::dynamic_pointer_cast<CompoundEffect>(compound.Clone());
  ASSERT_TRUE(clone);
  AudioEffectsList& cloned = clone->GetAudioEffectsList();
  ASSERT_EQ(cloned.Length(), 2u);
  EXPECT_NE(cloned.GetAudioEffects()[1], gain) << "its own effects";
  EXPECT_NEAR(cloned.GetAudioEffects()[1]->GetValueForKey("gain").GetDouble(), -4.5, 1e-9);
  // Holds the clone by reference and computes its curve anew at each call, so the same lambda can
  // be used before and after the update.
  const auto same = [&](const std::vector<float>& theirs) {
    const std::vector<float> ours = cloned.CalculateFrequencyResponseCurve(1024).second;
    for (size_t i = 0; i < theirs.size(); ++i) {
      if (std::fabs(theirs[i] - ours[i]) > 1e-4f) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(levels)) << "the clone answers with the same response";
  gain->SetValueForKey("gain", ZqValue(3.0));
  const auto louder = compound.GetAudioEffectsList().CalculateFrequencyResponseCurve(1024).second;
  // A gain shifts the whole curve by the same amount, so one point is enough: 3.0 - (-4.5) = 7.5
  // dB.
  EXPECT_NEAR(louder[500] - levels[500], 7.5f, 1e-3f);
  EXPECT_FALSE(same(louder)) << "the clone keeps its own gain";
  // Brings the clone's settings in line with the source again; until then the two chains are
  // independent.
  cloned.UpdateEffectsFrom(compound.GetAudioEffectsList());
  EXPECT_TRUE(same(louder)) << "the update copies the gain";
}

// A logarithmic sweep through an equaliser of a high-pass, a low-pass and four peaks: the
// transfer function numpy measures from input and output follows the response curve where the
// curve lies above -35 dB (deeper in the high-pass's stop band the rounding of its single
// precision sections shows).
TEST_F(ParametricEqualizerEffectTest, ASweepFollowsTheResponseCurve) {
  const double rate = 44100.0;
  ParametricEqualizerEffect effect(mProvider.get(), rate);
  const auto config = effect.GetConfig();
  config->GetHighpassFilter()->SetCutoffFrequency(100.0);
  config->GetLowpassFilter()->SetCutoffFrequency(10000.0);
  for (const auto& peak :
       {Peak(250.0, 6.0, 2.0), Peak(1000.0, -9.0, 1.6), Peak(3000.0, 4.0, 1.0), Peak(6000.0, -3.0, 4.0)}) {
    config->AddPassbandFilter(peak);
  }
  // Four seconds of sweep are 176400 samples. The second of silence after it lets the filters ring
  // out, so that the end of their answer is in the recorded output.
  const size_t sweep = static_cast<size_t>(4.0 * rate);
  const size_t tail = static_cast<size_t>(rate);
  std::vector<float> input(sweep + tail, 0.0f);
  const double f0 = 20.0;
  const double f1 = 20000.0;
  const double duration = static_cast<double>(sweep) / rate;
  const double k = std::log(f1 / f0);
  for (size_t n = 0; n < sweep; ++n) {
    const double t = static_cast<double>(n) / rate;
    // The phase is the integral of a frequency that grows as f0 * exp(t * k / duration): 20 Hz at
    // the start, about 632 Hz after two seconds and 20000 Hz at the end.
    input[n] = static_cast<float>(0.25 * std::sin(2.0 * kPi * f0 * duration / k * (std::exp(t * k / duration) - 1.0)));
  }
  // One block of silence first: the stages just retuned fade into their sets over it.
  effect.ProcessAudioData(MakeSamplesBlock(std::vector<float>(256, 0.0f), rate));
  std::vector<float> output;
  // The 220500 samples make 861 full blocks and one of 84, so the effect also gets a short block
  // here.
  for (size_t start = 0; start < input.size(); start += 256) {
    const std::vector<float> part(input.begin() + static_cast<std::ptrdiff_t>(start),
                                  input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), start + 256)));
    const auto out = SamplesOf(effect.ProcessAudioData(MakeSamplesBlock(part, rate)));
    output.insert(output.end(), out.begin(), out.end());
  }
  ZqTestTempFolder folder;
  const auto write = [](const std::filesystem::path& path, const std::vector<float>& samples) {
    std::ofstream file(path, std::ios::binary);
    // Raw floats of 4 bytes each, with no header; the sample rate goes to the script as an
    // argument.
    file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  };
  write(folder / "in.f32", input);
  write(folder / "out.f32", output);
  const auto [frequencies, levels] = effect.CalculateNormalizedFrequencyResponseCurve(2048, true);
  {
    // The inner scope closes the file, so its contents are written out before the script opens it.
    std::ofstream curve(folder / "curve.txt");
    curve.precision(9);
    // The curve is given in fractions of the sample rate; the script gets Hz, so 0.01 becomes 441.
    for (size_t i = 0; i < frequencies.size(); ++i) curve << frequencies[i] * rate << ' ' << levels[i] << '\n';
  }
  std::ostringstream arguments;
  arguments << (folder / "in.f32").string() << ' ' << (folder / "out.f32").string() << ' ' << rate << " 40 15000 "
            << (folder / "curve.txt").string() << " -35";
  const auto reference = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/audio/eq_reference.py sweep", arguments.str());
  ASSERT_TRUE(reference) << "eq_reference.py sweep failed";
  std::istringstream result(*reference);
  double worst = 0.0;
  size_t bins = 0;
  result >> worst >> bins;
  EXPECT_GT(bins, 10000u);
  // Checked together with the number of bins, because worst starts at 0 and would pass on its own
  // if nothing had been read.
  EXPECT_LT(worst, 0.1) << "largest difference in dB between the measured transfer and the curve";
}

// A peak retuned while a tone plays: the output moves from the old level to the new one over
// one block, without a step beyond what the tone and that fade give.
TEST_F(ParametricEqualizerEffectTest, RetuningAPeakWhileATonePlaysFadesWithoutAStep) {
  const double rate = 48000.0;
  const double toneHz = 1000.0;
  const float amplitude = 0.25f;
  ParametricEqualizerEffect effect(mProvider.get(), rate);
  const auto config = effect.GetConfig();
  config->GetHighpassFilter()->SetEnabled(false);
  config->GetLowpassFilter()->SetEnabled(false);
  const auto peak = Peak(toneHz, 0.0, 2.0);
  config->AddPassbandFilter(peak);
  std::vector<float> output;
  // Counts on across blocks. Starting again at 0 would put a jump into the tone itself, and the
  // test could not tell it from one made by the effect.
  size_t n = 0;
  for (int block = 0; block < 60; ++block) {
    // Both changes fall between two blocks, so each fade runs over the block that follows.
    if (block == 20) peak->SetGain(12.0);
    if (block == 40) peak->SetAnchorFrequency(1600.0);  // off the tone: back towards 0 dB
    std::vector<float> samples(256);
    for (float& sample : samples) {
      sample = amplitude * static_cast<float>(std::sin(2.0 * kPi * toneHz * static_cast<double>(n++) / rate));
    }
    const auto out = SamplesOf(effect.ProcessAudioData(MakeSamplesBlock(samples, rate)));
    output.insert(output.end(), out.begin(), out.end());
  }
  // The loudest steady tone (12 dB up) moves by at most 2 A sin(pi f / fs) per sample; the fade
  // adds at most the difference of the two outputs over the block's 256 samples.
  const double loudest = amplitude * std::pow(10.0, 12.0 / 20.0);
  // In numbers: the loudest tone is 0.25 * 3.98 = 0.995, its steepest step 2 * 0.995 * sin(pi /
  // 48) = 0.130, and the fade adds (0.995 + 0.25) / 256 = 0.005, so about 0.135 is allowed before
  // the 5 percent margin.
  const double allowed = 2.0 * loudest * std::sin(kPi * toneHz / rate) + (loudest + amplitude) / 256.0;
  double largest = 0.0;
  for (size_t i = 1; i < output.size(); ++i) largest = std::max(largest, std::fabs(double(output[i]) - output[i - 1]));
  EXPECT_LE(largest, allowed * 1.05);
  // And the tone did get 12 dB louder.
  float peakLevel = 0.0f;
  // Starts ten blocks after the gain change, when the filter has settled, and stops before the
  // peak moves away at block 40.
  for (size_t i = 30 * 256; i < 40 * 256; ++i) peakLevel = std::max(peakLevel, std::fabs(output[i]));
  EXPECT_NEAR(20.0 * std::log10(peakLevel / amplitude), 12.0, 0.2);
}

// Settings change on one thread while another processes; run under ThreadSanitizer.
TEST_F(ParametricEqualizerEffectTest, TakesChangesFromAnotherThreadWhileProcessing) {
  ParametricEqualizerEffect effect(mProvider.get(), 44100.0);
  const auto config = effect.GetConfig();
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < 200; ++i) {
      // Anchors run from 200 to 8160 Hz, gains from -6 to 6 dB and q from 1 to 5, so each round
      // builds a different stage.
      auto peak = Peak(200.0 + 40.0 * i, (i % 13) - 6.0, 1.0 + i % 5);
      config->AddPassbandFilter(peak);
      peak->SetGain(static_cast<double>(i % 7));
      config->GetHighpassFilter()->SetCutoffFrequency(50.0 + i);
      config->GetLowpassFilter()->SetEnabled(i % 3 != 0);
      // Each odd round removes the lowest filter, so 200 additions and 100 removals leave 100
      // peaks. The chain keeps growing while the other thread runs it.
      if (i % 2 == 1) config->RemovePassbandFilter(config->GetPassbandFilters().front());
      config->SetEnabled(i % 11 != 0);
    }
    // Set after the last change, so the loop below goes on processing for as long as changes can
    // still arrive.
    done = true;
  });
  size_t blocks = 0;
  // The lower bound of 50 blocks keeps the test meaningful when the changing thread is done before
  // the first block.
  while (!done || blocks < 50) {
    const auto out = SamplesOf(effect.ProcessAudioData(MakeSamplesBlock(std::vector<float>(256, 0.1f))));
    for (const float sample : out) ASSERT_TRUE(std::isfinite(sample));
    (void)effect.CalculateNormalizedFrequencyResponseCurve(64, true);
    ++blocks;
  }
  // The thread uses the configuration and the flag by reference, so it must end before they go out
  // of scope.
  changer.join();
}

// Without a provider no stages can be made, so neither the added peak nor the default cut-off
// filters have an effect: samples pass unchanged and each point of the curve is exactly 0 dB. No
// fixture is needed, as no tables are read.
TEST(ParametricEqualizerEffectWithoutFactoryTest, PassesBlocksAndHasAFlatResponse) {
  ParametricEqualizerEffect effect(nullptr, 44100.0);
  effect.GetConfig()->AddPassbandFilter(Peak(1000.0, 6.0, 2.0));
  EXPECT_EQ(effect.GetPassbandStageCount(), 0u);
  EXPECT_EQ(SamplesOf(effect.ProcessAudioData(MakeSamplesBlock({0.5f, -0.5f}))), (std::vector<float>{0.5f, -0.5f}));
  for (const float level : effect.CalculateNormalizedFrequencyResponseCurve(16, true).second) EXPECT_EQ(level, 0.0f);
}

}  // namespace

}  // namespace parametric_equalizer_effect_test
