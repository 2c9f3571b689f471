/*
 * Checks how microphone verdicts are named, merged, scored over time and turned into a pass or
 * fail for a whole array. Verdicts from several monitors are joined position by position, a
 * scoreboard lets a fault show once it outweighs earlier good results, and running statistics
 * average the quality records. The pass criteria pick their limits from the serial number and
 * apply them to the final verdicts. Small helpers build monitors, arrays and record lists by hand,
 * so no audio is processed. Records and elements are matched by index, so both lists have to keep
 * the same order.
 */
#include <core/quality/ArrayQualityAssuranceMonitor.h>
#include <core/quality/MicrophoneClassification.h>
#include <core/quality/MicrophonePassCriteria.h>

#include "QualityTestSupport.h"

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using enum MicrophoneClassification;
using quality::ErrorOf;

// The conversions are exact in both directions: a text must match letter for letter, and a number
// outside the ten values throws with that number in the message.
TEST(MicrophoneClassificationTest, TextsConvertBothWaysAndRefuseOthersExactly) {
  // The order is part of the test, because the loop casts the index to the enum: "DEAD" at index 6
  // must be the value 6. A new verdict needs its text at the matching place.
  const std::vector<std::string> texts = {"OK",          "UNUSED", "HIGH",  "EXTREME HIGH",  "LOW",
                                          "EXTREME LOW", "DEAD",   "NOISY", "EXTREME NOISY", "GHOST"};
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(GetClassificationStr(static_cast<MicrophoneClassification>(i)), texts[i]);
    EXPECT_EQ(GetClassificationType(texts[i]), static_cast<MicrophoneClassification>(i));
  }
  // The loop compares numbers with texts and never uses an enumerator's name, so this ties one
  // name to its text.
  EXPECT_EQ(GetClassificationType("EXTREME NOISY"), EXTREME_NOISY);
  EXPECT_EQ(ErrorOf([] { GetClassificationType("ok"); }),
            "MicrophoneClassification GetClassificationType(std::string): Unknown string value (ok).");
  // The leading blank is kept in the message, which shows that the text is not trimmed before the
  // lookup.
  EXPECT_EQ(ErrorOf([] { GetClassificationType(" OK"); }),
            "MicrophoneClassification GetClassificationType(std::string): Unknown string value ( OK).");
  // 10 is the first value past the ten texts; -1 below covers the other end of the range.
  EXPECT_EQ(ErrorOf([] { GetClassificationStr(static_cast<MicrophoneClassification>(10)); }),
            "std::string GetClassificationStr(MicrophoneClassification): Unknown enum value (10).");
  EXPECT_EQ(ErrorOf([] { GetClassificationStr(static_cast<MicrophoneClassification>(-1)); }),
            "std::string GetClassificationStr(MicrophoneClassification): Unknown enum value (-1).");
}

// The merge is not symmetric: the first operand is the verdict accumulated so far. An accumulated
// UNUSED stays against EXTREME_HIGH, while an accumulated EXTREME_HIGH stays against a later
// UNUSED. OK gives way to the other operand from either side. Among the fault pairs listed, the
// one with the smaller enum value wins, so LOW (4) beats DEAD (6) and DEAD beats GHOST (9). Two
// values outside the enum merge to OK and do not throw.
TEST(MicrophoneClassificationTest, MergingFavoursTheAccumulatedUnusedAndTheMoreSevere) {
  struct Case {
    MicrophoneClassification a, b, merged;
  };
  for (const Case& c :
       std::vector<Case>{{UNUSED, EXTREME_HIGH, UNUSED},
                         {EXTREME_HIGH, UNUSED, EXTREME_HIGH},
                         {OK, UNUSED, UNUSED},
                         {UNUSED, OK, UNUSED},
                         {DEAD, LOW, LOW},
                         {GHOST, DEAD, DEAD},
                         {NOISY, HIGH, HIGH},
                         {OK, NOISY, NOISY},
                         {EXTREME_LOW, OK, EXTREME_LOW},
                         {EXTREME_NOISY, EXTREME_HIGH, EXTREME_HIGH},
                         {static_cast<MicrophoneClassification>(20), static_cast<MicrophoneClassification>(21), OK}}) {
    // The operands are printed as numbers, since two of the rows hold values that have no text.
    EXPECT_EQ(ClassificationOr(c.a, c.b), c.merged) << static_cast<int>(c.a) << " " << static_cast<int>(c.b);
  }
}

TEST(MicrophoneClassificationTest, HistogramsHoldAllTenKeysAndRecordsResetKeepingNoisyHistory) {
  // The typed empty vector selects the overload for plain verdicts; the call further down passes
  // quality records instead.
  const std::map<MicrophoneClassification, int64_t> empty =
      GetClassificationHistogram(std::vector<MicrophoneClassification>());
  // Keys with a count of zero are present too, so a caller may use at() for any of the ten
  // verdicts.
  ASSERT_EQ(empty.size(), 10u);
  for (const auto& [key, count] : empty) EXPECT_EQ(count, 0);

  std::vector<MicrophoneQualityInfo> infos(4);
  infos[1].finalClassification = DEAD;
  infos[2].finalClassification = DEAD;
  infos[3].initialClassification = GHOST;  // only the final verdict counts
  const std::map<MicrophoneClassification, int64_t> histogram = GetClassificationHistogram(infos);
  ASSERT_EQ(histogram.size(), 10u);
  // Records 0 and 3 count as OK: both keep the default final verdict, and the GHOST in record 3 is
  // only its initial one.
  EXPECT_EQ(histogram.at(OK), 2);
  EXPECT_EQ(histogram.at(DEAD), 2);
  EXPECT_EQ(histogram.at(GHOST), 0);

  MicrophoneQualityInfo info;
  EXPECT_TRUE(info.Is(OK));
  EXPECT_FALSE(info.hasNoisyHistory);
  info.finalClassification = NOISY;
  info.initialClassification = HIGH;
  info.variance = 2.0;
  info.kurtosisOfCorrelationValues = 1.0;
  // The flag is set together with the measured values so that reset() can be seen to clear those
  // and leave the flag alone.
  info.hasNoisyHistory = true;
  EXPECT_FALSE(info.Is(HIGH)) << "the initial verdict is not consulted";
  info.reset();
  EXPECT_TRUE(info.Is(OK));
  EXPECT_EQ(info.initialClassification, OK);
  EXPECT_EQ(info.variance, 0.0);
  EXPECT_EQ(info.kurtosisOfCorrelationValues, 0.0);
  EXPECT_TRUE(info.hasNoisyHistory);
}

// Both arguments are seconds: the time between two results, then the window they are judged over.
// Their ratio becomes the bound of the scores.
MicrophoneClassificationScoreboard Board(double interval, double window) {
  return MicrophoneClassificationScoreboard(ZqTimeInterval::Seconds(interval), ZqTimeInterval::Seconds(window));
}

// The bound is the window divided by the interval, rounded down: 5 / 2 gives 2, 30 / 10 gives 3,
// and 5 / 10 gives 0. Scores run between minus and plus that bound.
TEST(MicrophoneClassificationScoreboardTest, BoundsComeFromWindowOverInterval) {
  EXPECT_EQ(Board(2, 5).maxScore, 2);
  EXPECT_EQ(Board(10, 30).maxScore, 3);
  MicrophoneClassificationScoreboard none = Board(10, 5);
  EXPECT_EQ(none.maxScore, 0);
  // With a bound of 0 the scores cannot go below zero, and a fault needs a negative score to show,
  // so even three DEAD results read as OK.
  for (int i = 0; i < 3; ++i) none.Score(DEAD);
  EXPECT_EQ(none.GetMicrophoneClassification(), OK) << "no fault registers with a bound of 0";
  // A new board holds seven faults at 0. OK, UNUSED and GHOST have no entry, which matters for the
  // GHOST case in the next test.
  const std::map<MicrophoneClassification, int32_t> scores = Board(2, 5).GetMicrophoneClassificationScoreboard();
  EXPECT_EQ(scores,
            (std::map<MicrophoneClassification, int32_t>{
                {HIGH, 0}, {EXTREME_HIGH, 0}, {LOW, 0}, {EXTREME_LOW, 0}, {DEAD, 0}, {NOISY, 0}, {EXTREME_NOISY, 0}}));
}

// A fault shows while its score is below zero. An OK result raises the scores by one up to the
// bound, a plain fault lowers its own by one, so the history decides how many bad results are
// needed before the verdict changes.
TEST(MicrophoneClassificationScoreboardTest, FaultsShowAsFastAsTheScoresMove) {
  MicrophoneClassificationScoreboard board = Board(2, 5);
  // From 0 a single NOISY result is enough to go negative, and the single OK that follows brings
  // the score back to 0, which reads as OK.
  board.Score(NOISY);
  EXPECT_EQ(board.GetMicrophoneClassification(), NOISY);
  board.Score(OK);
  EXPECT_EQ(board.GetMicrophoneClassification(), OK);

  MicrophoneClassificationScoreboard extreme = Board(2, 5);
  // One EXTREME_NOISY result takes both noise scores from 0 to -2, the bound of this board. With
  // the two equally low, the extreme verdict is the one reported.
  extreme.Score(EXTREME_NOISY);
  EXPECT_EQ(extreme.scores.at(NOISY), -2);
  EXPECT_EQ(extreme.scores.at(EXTREME_NOISY), -2);
  EXPECT_EQ(extreme.GetMicrophoneClassification(), EXTREME_NOISY);
  extreme.Score(EXTREME_NOISY);
  EXPECT_EQ(extreme.scores.at(NOISY), -2) << "at the bound nothing changes";
  // Two OK results are needed to climb from -2 to 0, one step each.
  extreme.Score(OK);
  extreme.Score(OK);
  EXPECT_EQ(extreme.scores.at(NOISY), 0);
  EXPECT_EQ(extreme.scores.at(EXTREME_NOISY), 0);
  EXPECT_EQ(extreme.GetMicrophoneClassification(), OK);

  // After one NOISY and one DEAD result the verdict is DEAD, so DEAD takes precedence over NOISY
  // here.
  MicrophoneClassificationScoreboard tie = Board(2, 5);
  tie.Score(NOISY);
  tie.Score(DEAD);
  EXPECT_EQ(tie.GetMicrophoneClassification(), DEAD);

  MicrophoneClassificationScoreboard clean = Board(2, 5);
  // Three good results still leave the score at 2, as the bound caps the credit a healthy
  // microphone can build up.
  for (int i = 0; i < 3; ++i) clean.Score(OK);
  EXPECT_EQ(clean.scores.at(DEAD), 2);
  // The credit is used up first: the DEAD score goes 2, 1, 0 over these two results and is not yet
  // negative. The third result takes it to -1 and the verdict turns.
  for (int i = 0; i < 2; ++i) {
    clean.Score(DEAD);
    EXPECT_EQ(clean.GetMicrophoneClassification(), OK) << i;
  }
  clean.Score(DEAD);
  EXPECT_EQ(clean.GetMicrophoneClassification(), DEAD);

  MicrophoneClassificationScoreboard ghost = Board(2, 5);
  // Scoring GHOST is accepted, and the error comes when the verdict is read, because the board
  // cannot report that value. One OK result lifts the score again and the board is readable.
  ghost.Score(GHOST);
  EXPECT_EQ(ErrorOf([&] { ghost.GetMicrophoneClassification(); }),
            "MicrophoneClassification MicrophoneClassificationScoreboard::GetMicrophoneClassification() const: "
            "Unknown enum value.");
  ghost.Score(OK);
  EXPECT_EQ(ghost.GetMicrophoneClassification(), OK);
  // SetScore also takes a verdict that a new board has no entry for and stores it under its own
  // key.
  ghost.SetScore(UNUSED, -1);
  EXPECT_EQ(ghost.scores.at(UNUSED), -1);
}

// Builds a monitor that already holds the given verdicts, one per microphone. The element count is
// taken from the vector before it is moved from, so InitDataStructures has to stay ahead of the
// assignment.
std::shared_ptr<ArrayQualityAssuranceMonitor> Instance(std::vector<MicrophoneClassification> verdicts) {
  auto settings = std::make_shared<const ArrayQualityAssuranceMonitorSettings>(ArrayQualityAssuranceMonitorSettings{
      ZqTimeInterval::Seconds(0.5), ZqTimeInterval::Seconds(2.0), ZqTimeInterval::Seconds(5.0)});
  auto monitor = std::make_shared<ArrayQualityAssuranceMonitor>(settings);
  monitor->InitDataStructures(static_cast<int>(verdicts.size()));
  monitor->classifications = std::move(verdicts);
  return monitor;
}

// Covers merging the verdicts of several monitors and the moment a monitor becomes stable, which
// it reports once until it is initialised again.
TEST(ArrayQualityAssuranceMonitorTest, MergesInstancesAndTurnsStableWithTheFifthResult) {
  // With no monitors there is nothing to merge and nothing unstable, so the results are an empty
  // list and true.
  EXPECT_TRUE(ArrayQualityAssuranceMonitor::CombineClassifications({}).empty());
  EXPECT_TRUE(ArrayQualityAssuranceMonitor::AllMonitorsAreStable({}));
  // Verdicts are merged by position: HIGH with NOISY gives HIGH, and OK with DEAD gives DEAD.
  EXPECT_EQ(ArrayQualityAssuranceMonitor::CombineClassifications({Instance({HIGH, OK}), Instance({NOISY, DEAD})}),
            (std::vector<MicrophoneClassification>{HIGH, DEAD}));
  // Monitors of different sizes cannot be merged; one microphone against two throws and does not
  // cut the longer list short.
  EXPECT_THROW(ArrayQualityAssuranceMonitor::CombineClassifications({Instance({OK}), Instance({OK, OK})}),
               std::out_of_range);

  const std::shared_ptr<ArrayQualityAssuranceMonitor> monitor = Instance({OK, OK, OK});
  EXPECT_EQ(monitor->scoreboards.size(), 3u);
  EXPECT_EQ(monitor->stabilityTime, ZqTimeInterval::Seconds(10.0));
  // Stability needs 10 s of elapsed time. At 2 s a result, four results make 8 s and the fifth
  // reaches 10 s, which already counts.
  for (int i = 0; i < 4; ++i) monitor->ProgressTime();
  EXPECT_FALSE(monitor->IsStable());
  EXPECT_FALSE(ArrayQualityAssuranceMonitor::AllMonitorsAreStable({monitor}));
  monitor->ProgressTime();
  EXPECT_TRUE(monitor->IsStable());
  EXPECT_FALSE(monitor->IsStableInCurrentIteration()) << "the flag is already set";
  // A new initialisation, here with another element count, starts the wait again: both the stable
  // flag and the elapsed time are cleared.
  monitor->InitDataStructures(2);
  EXPECT_FALSE(monitor->IsStable());
  EXPECT_EQ(monitor->elapsedTime, ZqTimeInterval());
  // Setting the time directly skips the five steps. The first query sees the limit reached, sets
  // the flag and returns true; the second finds the flag set and returns false, so a caller can
  // act on the change once.
  monitor->elapsedTime = ZqTimeInterval::Seconds(10.0);
  EXPECT_TRUE(monitor->IsStableInCurrentIteration());
  EXPECT_FALSE(monitor->IsStableInCurrentIteration());
}

// The mean of a field is taken over the records that qualify for it, so fields of the same
// microphone can rest on different numbers of records.
TEST(MicrophoneMonitorArrayStatisticsTest, RunningMeansLeaveBandsOfSkippedMicrophonesAlone) {
  MicrophoneMonitorArrayStatistics statistics;
  // An update without microphones still counts as an update, so Reset() is needed before the means
  // below are built up from zero.
  statistics.UpdateStatistics({});
  EXPECT_EQ(statistics.updateCount, 1);
  EXPECT_TRUE(statistics.GetArrayStatistics().empty());
  statistics.Reset();

  MicrophoneQualityInfo first;
  first.variance = 4.0;
  first.highFrequencyBandVariance = 1.0;
  first.finalClassification = NOISY;
  first.kurtosisOfCorrelationValues = 2.0;
  // The copy keeps the kurtosis of 2.0; the variance, the band variance and the verdict are
  // changed below.
  MicrophoneQualityInfo second = first;
  second.variance = 8.0;
  second.highFrequencyBandVariance = 100.0;
  second.finalClassification = DEAD;
  statistics.UpdateStatistics({first});
  statistics.UpdateStatistics({second});
  // The plain variance takes in both records, (4 + 8) / 2 = 6. The band variance leaves out the
  // DEAD one and stays 1; with it the mean would be 50.5.
  const MicrophoneQualityInfo& mean = statistics.GetArrayStatistics().at(0);
  EXPECT_DOUBLE_EQ(mean.variance, 6.0);
  EXPECT_DOUBLE_EQ(mean.highFrequencyBandVariance, 1.0) << "the DEAD record leaves the band means";
  EXPECT_DOUBLE_EQ(mean.kurtosisOfCorrelationValues, 2.0) << "averaged over the NOISY records";
  // The averaged record carries no verdict of its own, although one source was NOISY and the other
  // DEAD.
  EXPECT_EQ(mean.finalClassification, OK);

  EXPECT_FALSE(statistics.StatisticsAreReady(ZqTimeInterval::Seconds(4.0)));
  // Readiness depends on the time advanced and not on the number of updates: after two updates it
  // is still false, and 2 s + 2 s reaches the 4 s asked for.
  statistics.AdvanceTime(ZqTimeInterval::Seconds(2.0));
  statistics.AdvanceTime(ZqTimeInterval::Seconds(2.0));
  EXPECT_TRUE(statistics.StatisticsAreReady(ZqTimeInterval::Seconds(4.0)));
  statistics.Reset();
  EXPECT_EQ(statistics.updateCount, 0);
  EXPECT_FALSE(statistics.StatisticsAreReady(ZqTimeInterval::Seconds(1.0)));

  double average = 3.0;
  // The last argument is the number of values already in the average, not counting the new one: (3
  // * 2 + 6) / 3 = 4.
  MicrophoneMonitorArrayStatistics::AddValueToAverage(average, 6.0, 2.0);
  EXPECT_DOUBLE_EQ(average, 4.0);
}

// An array known by its serial number and description only.
class DescribedArray : public ZqMicrophoneArray {
 public:
  DescribedArray(std::string serial, ArrayDescription description)
      : serial_(std::move(serial)), description_(std::move(description)) {}
  // Just the serial number is filled in; the other fields keep their defaults.
  ArrayInformation GetArrayInformation() const override {
    ArrayInformation information;
    information.serialNumber = serial_;
    return information;
  }
  // Returns a reference to the member, so it is valid no longer than the array object itself.
  const ArrayDescription& GetArrayDescription() const override { return description_; }

 private:
  std::string serial_;
  ArrayDescription description_;
};

// Elements named by the list, along x; with an outline of the given size when width > 0.
ArrayDescription Described(const std::vector<std::string>& names, float width = 0.0f, float height = 0.0f) {
  ArrayDescription description;
  description.SetElementCount(static_cast<int32_t>(names.size()));
  description.SetGood(true);
  for (size_t i = 0; i < names.size(); ++i) {
    // Multiplying by 7 before the remainder spreads the elements so that list order and x order
    // differ. With ten names, M1 lies at 0.07 and M7 at 49 % 10 = 9, so 0.09. Code that took the
    // first and last index for the edges would then fail. The positions are distinct as long as
    // the count is not a multiple of 7.
    description.InitiateElement(static_cast<int64_t>(i), ArrayDescription::MicrophoneName(names[i]),
                                0.01f * static_cast<float>((i * 7) % names.size()), 0, 0, {});
  }
  // Without a width the description has no outline, which is enough for the kinds that do not look
  // at the array's shape.
  if (width > 0.0f) {
    ArrayDescription::Component camera;
    camera.type = ArrayDescription::Component::Camera;
    description.AddComponent(camera);
    const ZqKeyValueList size{{"width", ZqValue(static_cast<double>(width))},
                              {"height", ZqValue(static_cast<double>(height))}};
    const ZqKeyValueList point{{"x", ZqValue(0.0)}, {"y", ZqValue(0.0)}};
    description.SetupArrayOutline(ZqKeyValueList{
        {"outline", ZqValue(ZqKeyValueList{
                        {"rectangle", ZqValue(ZqKeyValueList{{"point", ZqValue(point)}, {"size", ZqValue(size)}})}})}});
  }
  return description;
}

std::vector<std::string> Names(size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back("M" + std::to_string(i));
  return names;
}

// count OK records with the given verdicts at the given indexes.
std::vector<MicrophoneQualityInfo> Verdicts(size_t count, const std::map<size_t, MicrophoneClassification>& faults) {
  std::vector<MicrophoneQualityInfo> infos(count);
  // at() throws on an index beyond count, so a mistyped test case does not go unnoticed.
  for (const auto& [index, verdict] : faults) infos.at(index).finalClassification = verdict;
  return infos;
}

// The start of the serial number picks the kind, in upper or lower case. Small differences matter:
// "QRL810-5" and "QRL-1610-1" lead to two different kinds, and "QRL-810" to a third. A serial that
// is too short, empty or unmatched falls back to the strictest kind, which wants every microphone
// OK.
TEST(MicrophonePassCriteriaTest, SerialPrefixesSelectTheKindCaseInsensitively) {
  struct Case {
    std::string serial;
    std::string title;
  };
  for (const Case& c :
       std::vector<Case>{{"qra-1234", "LegacyNetworkProductsCriteria: For network arrays gen1 and gen2"},
                         {"QRY-710-1", "LegacyNetworkProductsCriteria: For network arrays gen1 and gen2"},
                         {"QRL810-5", "LegacyNetworkProductsCriteria: For network arrays gen1 and gen2"},
                         {"QRD-910IP-2", "MorvaneProductsCriteria: For normal x/y spaced Morvane arrays"},
                         {"qrf-310-9", "MorvaneProductsCriteria: For normal x/y spaced Morvane arrays"},
                         {"QRL-1610-1", "MorvaneProductsCriteria: For normal x/y spaced Morvane arrays"},
                         {"FNU-7-0001", "FendralCriteria"},
                         {"QR", "PerfectCriteria: Unknown array"},
                         {"", "PerfectCriteria: Unknown array"},
                         {"VRC-Spiral64-0001", "PerfectCriteria: Unknown array"}}) {
    const DescribedArray array(c.serial, Described(Names(4)));
    const MicrophonePassCriteria criteria(array);
    EXPECT_EQ(criteria.Title(), c.title) << c.serial;
    EXPECT_EQ(criteria.Version(), 1) << c.serial;
  }
  // This kind is kept out of the table because it judges the edges of the array and so gets an
  // outline.
  const DescribedArray small("qrl-810-3", Described(Names(4), 0.8f, 0.1f));
  EXPECT_EQ(MicrophonePassCriteria(small).Title(), "SmallArraysCriteria: QRL-810");
  EXPECT_EQ(MicrophonePassCriteria(small).Description(),
            "Fails if (Ghost > 0) or (Masked+Extreme Low+Noisy+High+Low > 1) or (Masked+Extreme Low on array "
            "extremity/edge of array > 0)");
  // The geometry is checked while the criteria are constructed, before any verdicts are applied;
  // 0.1 wide by 0.8 high is refused.
  EXPECT_EQ(ErrorOf([] { MicrophonePassCriteria(DescribedArray("QRL-810-3", Described(Names(4), 0.1f, 0.8f))); }),
            "Unexpected array geometry: width < height");
  EXPECT_EQ(MicrophonePassCriteria(DescribedArray("QRA-1", Described(Names(1)))).Description(),
            "Fails if (Extreme Noisy > 0) or (Extreme High > 0) or (Dead > 2) or (Ghost > 0) or (Extreme "
            "Low+Noisy+High+Low > 3)");
  EXPECT_EQ(MicrophonePassCriteria(DescribedArray("QRD-910", Described(Names(1)))).Description(),
            "Fails if (Ghost > 0) or (Masked+Extreme Low+Noisy+High+Low > 4)");
}

TEST(MicrophonePassCriteriaTest, EachKindCountsItsFaults) {
  using Faults = std::map<size_t, MicrophoneClassification>;
  // The faults map an element index to its verdict, and elements not named are OK.
  struct Case {
    std::string serial;
    Faults faults;
    bool passes;
  };
  // Elements M0 ... M9 lie along x in the order 0, 7, 4, 1, 8, 5, 2, 9, 6, 3: M0 is leftmost, M7 rightmost.
  const std::vector<Case> cases = {
      {"QRA-1", {{0, DEAD}, {1, DEAD}, {2, LOW}, {3, LOW}, {4, LOW}}, true},
      {"QRA-1", {{0, DEAD}, {1, DEAD}, {2, DEAD}}, false},
      {"QRA-1", {{0, EXTREME_LOW}, {1, NOISY}, {2, HIGH}, {3, LOW}}, false},
      {"QRA-1", {{5, EXTREME_HIGH}}, false},
      {"QRA-1", {{5, GHOST}}, false},
      {"QRA-1", {{0, UNUSED}, {1, UNUSED}, {2, UNUSED}, {3, UNUSED}, {4, UNUSED}}, true},
      {"QRD-910", {{0, DEAD}, {1, EXTREME_NOISY}, {2, EXTREME_HIGH}, {3, EXTREME_LOW}}, true},
      {"QRD-910", {{0, DEAD}, {1, EXTREME_NOISY}, {2, EXTREME_HIGH}, {3, EXTREME_LOW}, {4, NOISY}}, false},
      {"QRD-910", {{0, GHOST}}, false},
      {"QRL-810", {{4, LOW}}, true},
      {"QRL-810", {{4, LOW}, {5, LOW}}, false},
      {"QRL-810", {{0, DEAD}}, false},
      {"QRL-810", {{7, DEAD}}, false},
      {"QRL-810", {{4, DEAD}}, true},
      {"QRL-810", {{7, NOISY}}, true},
      {"QRL-810", {{4, GHOST}}, false},
      {"VRC-1", {}, true},
      {"VRC-1", {{3, UNUSED}}, false},
  };
  // The limits are exceeded, not reached: "QRA-1" passes with two DEAD and three LOW, as these are
  // counted apart against 2 and 3. "QRD-910" passes with four faults and fails with five. For
  // "QRL-810" one fault is allowed, but a DEAD at either end, M0 or M7, fails, while a NOISY one
  // at M7 passes. UNUSED elements do not count for "QRA-1", yet a single one fails "VRC-1".
  for (const Case& c : cases) {
    const DescribedArray array(c.serial, Described(Names(10), 0.8f, 0.1f));
    EXPECT_EQ(MicrophonePassCriteria(array).Apply(Verdicts(10, c.faults)), c.passes) << c.serial;
  }
  // Five records reach index 4, while the rightmost element M7 needs index 7. The result is false
  // here, whereas the ring-weighted kind throws on a wrong count.
  EXPECT_FALSE(
      MicrophonePassCriteria(DescribedArray("QRL-810", Described(Names(10), 0.8f, 0.1f))).Apply(Verdicts(5, {})))
      << "a list without the rightmost element's entry cannot pass";
}

// Each faulty element adds the weight of its ring, whatever the fault, and the array fails once
// the sum reaches 1.0. The ring is read from the element's name, not from its position.
TEST(MicrophonePassCriteriaTest, TheHandheldArrayWeighsFaultsByRing) {
  // The names sit on the borders between rings. Indexes 0 and 1 weigh 0.4; 2, 3, 4 and 7 weigh
  // 0.3; the others weigh 0.2. MP30 falls on different sides for the two prefixes: 0.2 under U1
  // (index 6) and 0.3 under U2 (index 7).
  const std::vector<std::string> names = {"FRONTEND::U1_MP60", "FRONTEND::U2_MP80", "FRONTEND::U1_MP31",
                                          "FRONTEND::U2_MP59", "FRONTEND::U1_MP45", "FRONTEND::U1_MP01",
                                          "FRONTEND::U1_MP30", "FRONTEND::U2_MP30", "FRONTEND::U2_MP02",
                                          "FRONTEND::U1_MP81", "FRONTEND::U2_MP29"};
  const DescribedArray array("fnu-7-0001", Described(names));
  const MicrophonePassCriteria criteria(array);
  EXPECT_EQ(criteria.Description(), "Ring-weighted system with bias towards the outer rings");
  using Faults = std::map<size_t, MicrophoneClassification>;
  struct Case {
    Faults faults;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{{{0, DEAD}, {1, LOW}}, true},                                      // 0.8
                                         {{{0, DEAD}, {1, LOW}, {5, NOISY}}, false},                         // 1.0
                                         {{{2, DEAD}, {3, DEAD}, {4, DEAD}}, true},                          // 0.9
                                         {{{2, DEAD}, {3, DEAD}, {4, DEAD}, {5, DEAD}}, false},              // 1.1
                                         {{{5, DEAD}, {8, DEAD}, {9, DEAD}, {10, DEAD}}, true},              // 0.8
                                         {{{5, DEAD}, {6, DEAD}, {8, DEAD}, {9, DEAD}, {10, DEAD}}, false},  // 1.0
                                         {{{0, DEAD}, {1, DEAD}, {6, DEAD}}, false},  // 0.4 + 0.4 + 0.2
                                         {{{0, DEAD}, {2, DEAD}, {7, DEAD}}, false},  // 0.4 + 0.3 + 0.3
                                         {{{0, DEAD}, {2, DEAD}, {6, DEAD}}, true},   // 0.4 + 0.3 + 0.2
                                         {{{0, UNUSED}, {1, UNUSED}, {2, UNUSED}, {3, UNUSED}}, true}}) {
    // The last row would add up to 0.4 + 0.4 + 0.3 + 0.3 = 1.4 if UNUSED counted; it passes
    // because UNUSED has no weight.
    EXPECT_EQ(criteria.Apply(Verdicts(names.size(), c.faults)), c.passes) << c.faults.size();
  }
  // The records must match the elements one to one, since the weights are looked up by index.
  EXPECT_EQ(ErrorOf([&] { criteria.Apply(Verdicts(3, {})); }),
            "Unexpected number of microphone elements: 3, expected 11");
  // No elements and no records agree in number and sum to 0, which is a pass.
  EXPECT_TRUE(MicrophonePassCriteria(DescribedArray("FNU-7", Described({}))).Apply({}));
}

}  // namespace
