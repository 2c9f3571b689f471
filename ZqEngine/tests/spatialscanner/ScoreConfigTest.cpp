/*
 * Checks how ScoreConfig turns four intervals and two rates into a time per score, two score steps
 * and two limits, and how it survives a trip through a key-value list. One test compares derived
 * numbers with a table, one makes each interval negative in turn, and one writes a config to a
 * list and reads it back. The tests share no state.
 */
#include <core/spatialscanner/ScoreConfig.h>

#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <string>

namespace score_config_test {

namespace {

ZqTimeInterval Seconds(double s) { return ZqTimeInterval::Seconds(s); }

TEST(ScoreConfigTest, DerivesItsSettingsFromIntervalsAndRates) {
  struct Case {
    const char* name;
    ScoreConfig config;
    double timePerScore, increment, decrement, active, gone;
  };
  // Each expected step is the first interval over the second, times that step's rate; the limits
  // are the third and fourth intervals over the second, the last negated. In the row "rates", 0.5
  // / 1 * 2.0 = 1.0 and 0.5 / 1 * 0.5 = 0.25, while the limits 2 / 1 and -(4 / 1) take no rate.
  const Case cases[] = {
      {"0.1 s updates", ScoreConfig(Seconds(0.1), Seconds(3), Seconds(1), Seconds(0.3), 1.0f, 1.0f), 0.1, 1.0 / 30,
       1.0 / 30, 1.0 / 3, -0.1},
      {"0.5 s updates", ScoreConfig(Seconds(0.5), Seconds(3), Seconds(1), Seconds(1.5), 1.0f, 1.0f), 0.5, 1.0 / 6,
       1.0 / 6, 1.0 / 3, -0.5},
      {"rates", ScoreConfig(Seconds(0.5), Seconds(1), Seconds(2), Seconds(4), 2.0f, 0.5f), 0.5, 1.0, 0.25, 2.0, -4.0},
      {"all zero", ScoreConfig(), 0.0, 0.0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.config.timePerScore, Seconds(c.timePerScore));
    EXPECT_FLOAT_EQ(c.config.scoreIncrement, static_cast<float>(c.increment));
    EXPECT_FLOAT_EQ(c.config.scoreDecrement, static_cast<float>(c.decrement));
    EXPECT_FLOAT_EQ(c.config.scoreIsActiveLimit, static_cast<float>(c.active));
    EXPECT_FLOAT_EQ(c.config.scoreIsGoneLimit, static_cast<float>(c.gone));
  }
}

TEST(ScoreConfigTest, RefusesNegativeIntervals) {
  const std::string text =
      "invalid_argument: ScoreConfig::ScoreConfig(ZqTimeInterval, ZqTimeInterval, ZqTimeInterval, ZqTimeInterval, "
      "float, float): input time intervals where negative";
  // One interval is negative per call, and the text is the same for all four, so it does not tell
  // which one was refused.
  EXPECT_EQ(ZqThrownText([] { ScoreConfig(Seconds(-0.1), Seconds(3), Seconds(1), Seconds(1), 1, 1); }), text);
  EXPECT_EQ(ZqThrownText([] { ScoreConfig(Seconds(0.1), Seconds(-3), Seconds(1), Seconds(1), 1, 1); }), text);
  EXPECT_EQ(ZqThrownText([] { ScoreConfig(Seconds(0.1), Seconds(3), Seconds(-1), Seconds(1), 1, 1); }), text);
  EXPECT_EQ(ZqThrownText([] { ScoreConfig(Seconds(0.1), Seconds(3), Seconds(1), Seconds(-1), 1, 1); }), text);
}

TEST(ScoreConfigTest, ReadsBackItsKeyValueForm) {
  const ScoreConfig config(Seconds(0.1), Seconds(3), Seconds(1), Seconds(0.3), 1.0f, 1.0f);
  const ZqKeyValueList list = config.AsList();
  ASSERT_EQ(list.Size(), 5u);
  EXPECT_EQ(list.begin()->Key(), "timePerScore");
  EXPECT_DOUBLE_EQ(list.Get("timePerScore").GetDouble(), 0.1);
  EXPECT_EQ(ScoreConfig(list), config);
  EXPECT_EQ(ScoreConfig(ScoreConfig(list).AsList()), config);

  // A missing timePerScore reads as a zero interval, while a missing scoreIncrement throws.
  ZqKeyValueList withoutTime{
      {"scoreIncrement", 1.0}, {"scoreDecrement", 2.0}, {"scoreIsActiveLimit", 3.0}, {"scoreIsGoneLimit", -4.0}};
  const ScoreConfig read(withoutTime);
  EXPECT_EQ(read.timePerScore, ZqTimeInterval(0));
  EXPECT_EQ(read.scoreIsGoneLimit, -4.0f);
  const ZqKeyValueList withoutIncrement{
      {"timePerScore", 0.1}, {"scoreDecrement", 2.0}, {"scoreIsActiveLimit", 3.0}, {"scoreIsGoneLimit", -4.0}};
  // The variable needs its name: "ScoreConfig(withoutIncrement);" would declare a new default
  // config called withoutIncrement instead of reading the list.
  EXPECT_EQ(ZqThrownText([&] { ScoreConfig bad(withoutIncrement); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: scoreIncrement");
}

}  // namespace

}  // namespace score_config_test
