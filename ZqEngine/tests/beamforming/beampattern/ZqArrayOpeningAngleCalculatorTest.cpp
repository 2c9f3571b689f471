/*
 * Checks the opening angles a ZqArrayOpeningAngleCalculator reports against a closed formula, a
 * Python reference script and its rules for locked values. OneArraySource builds a fake source
 * with one array and a matching delay-and-sum configuration, and the tests feed these to
 * calculators. A calculator needs a level drop in dB and a frequency; either can be locked
 * beforehand or passed with the call, but a locked value may not be passed again. The tests also
 * cover a source without arrays and one that goes away while calculators still refer to it.
 */
#include "BeampatternTestFakes.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <core/beamforming/beampattern/ZqArrayOpeningAngleCalculator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// A live-like source of one array at 44.1 kHz with microphones at the given positions and a
// delay-and-sum configuration that weights microphone m with weightOf(m), or all alike.
struct OneArraySource {
  // A null weightOf gives each microphone 1 / count, so the weights add up to 1: with 16
  // microphones each gets 0.0625. A given weightOf is used as it is, without scaling.
  explicit OneArraySource(const std::vector<ZqPoint3<float>>& positions,
                          std::function<double(size_t)> weightOf = nullptr) {
    // The group comes first because WeightsFor below reads it back through GetArrayGroup.
    source->SetArrayGroup(MakeArrayGroup({{"A"}}));
    const auto configuration = MakeConfigurationWithMicrophones(positions);
    source->AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("A", configuration));
    const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors({configuration});
    const double weight = 1.0 / double(positions.size());
    beamforming = MakeDelayAndSum(44100.0,
                                  {WeightsFor(*source->GetArrayGroup(), vectors,
                                              [&](size_t, size_t m) { return weightOf ? weightOf(m) : weight; })},
                                  {1.0f});
  }

  // Created by its initialiser before the constructor body runs, which already uses it. A test may
  // reset this pointer to let the source go.
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>();
  std::shared_ptr<const BeamformingConfiguration> beamforming;
};

// The angle from broadside where the far-field power of a uniform line of count microphones,
// spacing metres apart, falls by 3 dB: (sin(M psi / 2) / (M sin(psi / 2)))^2 = 1/2 with
// psi = k d sin(theta), solved by bisection.
double LineHalfPowerDegrees(int count, double spacing, double frequencyHz, double soundSpeedMps) {
  // Wave number in radians per metre: about 36.6 at 2000 Hz and 343.5 m/s.
  const double k = 2.0 * std::numbers::pi * frequencyHz / soundSpeedMps;
  auto power = [count](double psi) {
    const double ratio = std::sin(count * psi / 2.0) / (count * std::sin(psi / 2.0));
    return ratio * ratio;
  };
  // Starts just above 0 because the ratio is 0 / 0 at psi = 0.
  double low = 1e-9;
  // Here the numerator is sin(pi) = 0, so the power falls from 1 to 0 inside the bracket and
  // crosses 1/2 once.
  double high = 2.0 * std::numbers::pi / count;  // the first null
  for (int i = 0; i < 100; ++i) {
    // Power stays above 1/2 at low and at most 1/2 at high. A hundred halvings shrink the interval
    // to the resolution of a double, so either end would do as the result.
    const double middle = 0.5 * (low + high);
    (power(middle) > 0.5 ? low : high) = middle;
  }
  // Inverts psi = k d sin(theta). The half-power psi must not exceed k d, or asin returns NaN. For
  // 16 microphones 0.05 m apart at 2000 Hz and 343.5 m/s, psi is about 0.174 and k d about 1.83,
  // which gives about 5.5 degrees.
  return std::asin(low / (k * spacing)) * 180.0 / std::numbers::pi;
}

std::string SignatureError(const std::function<void()>& call) { return ZqErrorText<std::runtime_error>(call); }

}  // namespace

// The line lies along x, so the first angle is the one the formula describes; the second is used
// just for the spacing check.
TEST(ZqArrayOpeningAngleCalculatorTest, MatchesTheHalfPowerWidthOfAUniformLine) {
  OneArraySource fixture(LinePositions(16, 0.05f));
  ZqArrayOpeningAngleCalculator calculator(fixture.source, fixture.beamforming);
  calculator.SetAndLockDbLevel(3.0f);
  calculator.SetAndLockFrequency(2000.0);
  const auto angles = calculator.GetOpeningAngles();
  const double expected = LineHalfPowerDegrees(16, 0.05, 2000.0, fixture.source->GetSoundSpeed());
  // Within one sweep step (120 / 244 degrees).
  EXPECT_NEAR(angles.first.Deg(), expected, 0.5);

  // The spacing is twice the opening angle in both directions. Doubling a float is exact, so the
  // comparison needs no tolerance.
  const auto spacing = calculator.GetBeamSpacing();
  EXPECT_EQ(spacing.first.Rad(), 2.0f * angles.first.Rad());
  EXPECT_EQ(spacing.second.Rad(), 2.0f * angles.second.Rad());
}

// Gives the same array to an external script and to the calculator and compares both angles, for a
// shape that LineHalfPowerDegrees cannot describe.
TEST(ZqArrayOpeningAngleCalculatorTest, AgreesWithNumpyOnAnIrregularArray) {
  // Twelve microphones on a spiral with uneven weights.
  std::vector<ZqPoint3<float>> positions;
  // Cycles through 0.5, 0.55, 0.6 and 0.65. The twelve weights add up to 6.9, so they are not
  // normalised to 1 like the default ones.
  auto weightOf = [](size_t m) { return 0.5 + 0.05 * double(m % 4); };
  std::ostringstream input;
  // The 2500 and the 3 repeat the frequency and the level given to the calculator below, so they
  // have to change together.
  input << "2500 343.5 3 10\n";
  for (int i = 0; i < 12; ++i) {
    const float radius = 0.03f + 0.02f * float(i);
    positions.emplace_back(radius * std::cos(2.4f * float(i)), radius * std::sin(2.4f * float(i)), 0.0f);
    // One line per microphone: x, y, z and weight. The stream prints six significant digits, so
    // the script sees slightly rounded positions.
    input << positions.back().x << " " << positions.back().y << " 0 " << weightOf(size_t(i)) << "\n";
  }
  const auto output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/dsp/beampattern_reference.py", input.str());
  // The modules are checked only after a run without a result; if both checks let the test go on,
  // the failure is put down to the script.
  if (!output) {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    ZQ_REQUIRE_PYTHON_MODULE("scipy");
    FAIL() << "the reference script failed";
  }
  const auto words = ZqWords(*output);
  // Ends the test on a wrong count, because words[0] and words[1] are read below without a check.
  ASSERT_EQ(words.size(), 2u) << *output;

  OneArraySource fixture(positions, weightOf);
  ZqArrayOpeningAngleCalculator calculator(fixture.source, fixture.beamforming);
  // Locks the level alone, since GetOpeningAnglesForFrequency throws once the frequency is locked
  // as well.
  calculator.SetAndLockDbLevel(3.0f);
  const auto angles = calculator.GetOpeningAnglesForFrequency(2500.0);
  // Each edge lies within half a sweep step (60 / 244 degrees) of the true crossing.
  EXPECT_NEAR(angles.first.Deg(), std::stod(words[0]), 0.25);
  EXPECT_NEAR(angles.second.Deg(), std::stod(words[1]), 0.25);
}

TEST(ZqArrayOpeningAngleCalculatorTest, ASquareGridOpensAlikeBothWaysAndNarrowsWithFrequency) {
  OneArraySource fixture(GridPositions(4, 0.1f));
  ZqArrayOpeningAngleCalculator calculator(fixture.source, fixture.beamforming);
  calculator.SetAndLockDbLevel(3.0f);
  const auto low = calculator.GetOpeningAnglesForFrequency(1500.0);
  const auto high = calculator.GetOpeningAnglesForFrequency(3000.0);
  // The grid looks the same along x and y, so the two angles may differ by rounding at most.
  EXPECT_NEAR(low.first.Deg(), low.second.Deg(), 1e-3);
  // With equal weights the columns of the grid act like a line of four microphones in the
  // horizontal cut, whose half-power angle is about 15.1 degrees here.
  EXPECT_NEAR(low.first.Deg(), LineHalfPowerDegrees(4, 0.1, 1500.0, 343.5), 0.6);
  // Twice the frequency halves the sine of the edge angle, which brings it to about 7.5 degrees.
  EXPECT_LT(high.first.Deg(), low.first.Deg());
  EXPECT_GT(high.first.Deg(), 0.0);
  // A larger drop widens the lobe.
  ZqArrayOpeningAngleCalculator byLevel(fixture.source, fixture.beamforming);
  byLevel.SetAndLockFrequency(1500.0);
  EXPECT_GT(byLevel.GetOpeningAnglesForDbLevel(6.0f).first.Deg(), byLevel.GetOpeningAnglesForDbLevel(3.0f).first.Deg());
  // Locking the frequency and passing the level must give exactly the same angle as the other way
  // round.
  EXPECT_EQ(byLevel.GetOpeningAnglesForDbLevel(3.0f).first.Rad(), low.first.Rad());
}

// One calculator for each state of the two locks: none, level, frequency, both. Two microphones
// are enough, as the size of the angles plays no part.
TEST(ZqArrayOpeningAngleCalculatorTest, RefusesWhatItsLocksDoNotAllow) {
  OneArraySource fixture({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}});
  ZqArrayOpeningAngleCalculator none(fixture.source, fixture.beamforming);
  ZqArrayOpeningAngleCalculator db(fixture.source, fixture.beamforming);
  db.SetAndLockDbLevel(3.0f);
  ZqArrayOpeningAngleCalculator frequency(fixture.source, fixture.beamforming);
  frequency.SetAndLockFrequency(1000.0);
  ZqArrayOpeningAngleCalculator both(fixture.source, fixture.beamforming);
  both.SetAndLockDbLevel(3.0f);
  both.SetAndLockFrequency(1000.0);

  // The messages begin with the full signature of the throwing method, so a changed parameter or
  // return type changes these texts too.
  const std::string opening = "std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetOpeningAngles() const";
  const std::string forFrequency =
      "std::pair<ZqAnglef, ZqAnglef> "
      "ZqArrayOpeningAngleCalculator::GetOpeningAnglesForFrequency(FrequencyType<double>) const";
  const std::string forDb =
      "std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetOpeningAnglesForDbLevel(float) const";
  const std::string forBoth =
      "std::pair<ZqAnglef, ZqAnglef> "
      "ZqArrayOpeningAngleCalculator::GetOpeningAnglesForFrequencyAndDbLevel(FrequencyType<double>, float) const";
  // The spacing rows expect the signature of the opening-angle method, because the error arises
  // there. Where both values are at fault, the level is reported first, as in "nothing locked" and
  // "for both, both locked".
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {"dB twice", [&] { db.SetAndLockDbLevel(6.0f); },
       "void ZqArrayOpeningAngleCalculator::SetAndLockDbLevel(float): db value is already locked."},
      {"frequency twice", [&] { frequency.SetAndLockFrequency(2000.0); },
       "void ZqArrayOpeningAngleCalculator::SetAndLockFrequency(FrequencyType<double>): frequency value is already "
       "locked."},
      {"nothing locked", [&] { none.GetOpeningAngles(); }, opening + ": db value has not been set."},
      {"frequency locked only", [&] { frequency.GetOpeningAngles(); }, opening + ": db value has not been set."},
      {"dB locked only", [&] { db.GetOpeningAngles(); }, opening + ": frequency value has not been set."},
      {"spacing, dB locked only", [&] { db.GetBeamSpacing(); }, opening + ": frequency value has not been set."},
      {"for frequency, nothing locked", [&] { none.GetOpeningAnglesForFrequency(1000.0); },
       forFrequency + ": db value has not been set."},
      {"for frequency, both locked", [&] { both.GetOpeningAnglesForFrequency(1000.0); },
       forFrequency + ": Frequency value is locked for this calculator instance."},
      {"for dB, nothing locked", [&] { none.GetOpeningAnglesForDbLevel(3.0f); },
       forDb + ": frequency value has not been set."},
      {"for dB, both locked", [&] { both.GetBeamSpacingForDbLevel(3.0f); },
       forDb + ": dB value is locked for this calculator instance."},
      {"for both, both locked", [&] { both.GetOpeningAnglesForFrequencyAndDbLevel(1000.0, 3.0f); },
       forBoth + ": dB value is locked for this calculator instance."},
      {"for both, frequency locked", [&] { frequency.GetBeamSpacingForFrequencyAndDbLevel(1000.0, 3.0f); },
       forBoth + ": Frequency value is locked for this calculator instance."},
  };
  // The rows run in order on shared calculators, so the refused second locks at the top must leave
  // db and frequency as they were for the later rows.
  for (const auto& c : cases) {
    EXPECT_EQ(SignatureError(c.call), c.expected) << c.name;
  }
  // What the locks allow.
  EXPECT_NO_THROW(frequency.GetOpeningAnglesForDbLevel(3.0f));
  EXPECT_NO_THROW(db.GetOpeningAnglesForFrequency(1000.0));
  EXPECT_NO_THROW(none.GetOpeningAnglesForFrequencyAndDbLevel(1000.0, 3.0f));
}

// Locking a frequency prepares the array data, which throws for a source without arrays. The lock
// may be set only after that succeeds.
TEST(ZqArrayOpeningAngleCalculatorTest, AFailedPreparationLeavesTheFrequencyUnlocked) {
  auto empty = std::make_shared<FakeStreamGroupSource>();
  OneArraySource fixture({{0.0f, 0.0f, 0.0f}});
  ZqArrayOpeningAngleCalculator calculator(empty, fixture.beamforming);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt must fail for the same reason; a lock left behind by the first would give
    // "frequency value is already locked." instead.
    EXPECT_NE(SignatureError([&] { calculator.SetAndLockFrequency(1000.0); }).find(": No array configs provided."),
              std::string::npos)
        << "attempt " << attempt;
  }
}

TEST(ZqArrayOpeningAngleCalculatorTest, AnswersZeroOnceTheSourceIsGone) {
  OneArraySource fixture(LinePositions(4, 0.1f));
  ZqArrayOpeningAngleCalculator both(fixture.source, fixture.beamforming);
  both.SetAndLockDbLevel(3.0f);
  both.SetAndLockFrequency(2000.0);
  ZqArrayOpeningAngleCalculator db(fixture.source, fixture.beamforming);
  db.SetAndLockDbLevel(3.0f);
  ZqArrayOpeningAngleCalculator frequency(fixture.source, fixture.beamforming);
  frequency.SetAndLockFrequency(2000.0);
  ZqArrayOpeningAngleCalculator none(fixture.source, fixture.beamforming);
  // Shows that the angle is not zero while the source lives, so the zeros below come from its
  // loss.
  EXPECT_GT(both.GetOpeningAngles().first.Rad(), 0.0f);

  // The zeros expected below depend on the calculators not keeping the source alive themselves.
  fixture.source.reset();
  using Angles = std::pair<ZqAnglef, ZqAnglef>;
  const Angles zero{ZqAnglef::Zero(), ZqAnglef::Zero()};
  // Each getter is called on the calculator whose locks permit it; on another one it would throw
  // instead of returning zero.
  const Angles results[] = {both.GetOpeningAngles(),
                            both.GetBeamSpacing(),
                            db.GetOpeningAnglesForFrequency(1000.0),
                            db.GetBeamSpacingForFrequency(1000.0),
                            frequency.GetOpeningAnglesForDbLevel(3.0f),
                            frequency.GetBeamSpacingForDbLevel(3.0f),
                            none.GetOpeningAnglesForFrequencyAndDbLevel(1000.0, 3.0f),
                            none.GetBeamSpacingForFrequencyAndDbLevel(1000.0, 3.0f)};
  for (const auto& result : results) {
    EXPECT_TRUE(result.first == zero.first && result.second == zero.second);
  }
  // Locking after the source is gone prepares nothing and still locks.
  ZqArrayOpeningAngleCalculator late(std::shared_ptr<StreamGroupSource>(), fixture.beamforming);
  // A null source differs from the empty one in the test above: there locking throws, here it
  // succeeds.
  late.SetAndLockFrequency(1000.0);
  late.SetAndLockDbLevel(3.0f);
  EXPECT_TRUE(late.GetOpeningAngles().first == ZqAnglef::Zero());
}
