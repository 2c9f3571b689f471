/*
 * Pins down the equaliser configuration as a data model: two fixed cut-off filters, a sorted list
 * of passband filters, a key-value form, a hash, a description and change signals. A change to a
 * filter travels from the filter's own signal to the configuration, which then reports it to its
 * listeners. Tests compare whole configurations through the hash or the key-value form, and
 * compare pointers where the identity of a filter object matters. Exact error texts and the state
 * left behind after a failed read are part of what is checked.
 */
#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/error/ZqException.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parametric_equalizer_config_test {

namespace {

// The default gain of 3 dB is relied on by the signal test, which sets 3.0 again and expects
// silence.
std::shared_ptr<EqPeakFilter> Peak(double frequencyHz, double gainDb = 3.0, double q = 1.0) {
  auto peak = std::make_shared<EqPeakFilter>(frequencyHz);
  peak->SetGain(gainDb);
  peak->SetQ(q);
  return peak;
}

std::vector<double> AnchorsOf(const ParametricEqualizerConfig& config) {
  std::vector<double> anchors;
  for (const auto& filter : config.GetPassbandFilters()) anchors.push_back(filter->GetAnchorFrequency());
  return anchors;
}

// Keeps the order of the list, so comparing the result checks the order of the keys as well as
// their presence.
std::vector<std::string> KeysOf(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  return keys;
}

// Counts what a configuration's signals fire.
struct Signals {
  // The slots capture this, so an instance must stay where it was built. It has to live no longer
  // than it is needed, because it goes on recording until its connections are destroyed.
  explicit Signals(ParametricEqualizerConfig& config)
      : changed(config.ConnectToConfigChangedSignal([this](auto) { order.push_back("changed"); })),
        enabled(config.ConnectToEqEnabledChangedSignal([this](bool) { order.push_back("enabled"); })),
        added(config.ConnectToFilterAddedSignal([this](auto) { order.push_back("added"); })),
        removed(config.ConnectToFilterRemovedSignal([this](auto) { order.push_back("removed"); })) {}
  // Declared before the connections, so it exists before a slot can push to it and is destroyed
  // after they are gone.
  std::vector<std::string> order;
  ZqScopedConnection changed, enabled, added, removed;
};

TEST(ParametricEqualizerConfigTest, TheDefaultConfigurationAndItsKeyValueForm) {
  const auto config = ParametricEqualizerConfig::Create();
  const ZqKeyValueList list = config->AsList();
  EXPECT_EQ(KeysOf(list), (std::vector<std::string>{"formatVersion", "enabled", "lowpassFilter", "highpassFilter",
                                                    "passbandFilters"}));
  EXPECT_EQ(list.Get("formatVersion").GetString(), "1.0");
  EXPECT_TRUE(list.Get("enabled").GetBoolean());
  const ZqKeyValueList& lowpass = list.Get("lowpassFilter").GetKeyValueList();
  EXPECT_EQ(KeysOf(lowpass), (std::vector<std::string>{"filterType", "enabled", "anchorFrequency", "cascadingFactor"}));
  EXPECT_EQ(lowpass.Get("filterType").GetString(), "EqLowpassFilter");
  EXPECT_NEAR(lowpass.Get("anchorFrequency").GetDouble(), 4800.848, 1e-3);
  // Six sections at 40 dB per decade give the -240 dB/decade in the description.
  EXPECT_EQ(lowpass.Get("cascadingFactor").GetInt(), 6);
  const ZqKeyValueList& highpass = list.Get("highpassFilter").GetKeyValueList();
  EXPECT_NEAR(highpass.Get("anchorFrequency").GetDouble(), 210.0046, 1e-4);
  EXPECT_EQ(highpass.Get("cascadingFactor").GetInt(), 6);
  EXPECT_EQ(list.Get("passbandFilters").GetValueList().Size(), 0u);
  // The stored value is the anchor, and the cut-off is derived from it with the shift for six
  // sections: 4800.848 * 0.59156 = 2840 for the low-pass and 210.0046 / 0.59156 = 355 for the
  // high-pass.
  EXPECT_NEAR(config->GetLowpassFilter()->GetCutoffFrequency(), 2840.0, 1e-9);
  EXPECT_NEAR(config->GetHighpassFilter()->GetCutoffFrequency(), 355.0, 1e-9);
  EXPECT_EQ(config->GetDescription(),
            "EqLowpassFilter, Cutoff: 2840 Hz (-240 dB/decade); EqHighpassFilter, Cutoff: 355 Hz (-240 dB/decade)");

  // One section: the anchor stays, the cut-off comes onto it.
  config->GetHighpassFilter()->SetCascadingFactor(1);
  EXPECT_NEAR(config->GetHighpassFilter()->GetAnchorFrequency(), 210.0046, 1e-4);
  EXPECT_DOUBLE_EQ(config->GetHighpassFilter()->GetCutoffFrequency(),
                   config->GetHighpassFilter()->GetAnchorFrequency());
  // The expected number equals (2^(1/6) - 1)^(1/4). With one section the same expression is 1,
  // which is why anchor and cut-off coincide above.
  EXPECT_NEAR(config->GetHighpassFilter()->FrequencyShiftFactor(2, 6), 0.59156, 1e-5);
}

// The table fixes what each type reports about the two ends of its curve. A peak returns to 0 dB
// on both sides, a shelf keeps its gain of 3 dB on its own side, and a cut-off filter falls by 6 *
// 40 = 240 dB per decade on the side it blocks.
TEST(ParametricEqualizerConfigTest, EachFilterTypeHasItsRangesAsymptotesAndBehaviour) {
  struct Case {
    std::shared_ptr<EqFilter> filter;
    const char* type;
    std::pair<double, double> anchors;
    double highOffset, highSlope, lowOffset, lowSlope;
    int behaviour;
  };
  auto highShelf = std::make_shared<EqHighShelfFilter>(1000.0);
  auto lowShelf = std::make_shared<EqLowShelfFilter>(1000.0);
  const Case cases[] = {
      {std::make_shared<EqHighpassFilter>(100.0), "EqHighpassFilter", {10, 10000}, 0, 0, 0, -240, 3},
      {std::make_shared<EqLowpassFilter>(5000.0), "EqLowpassFilter", {500, 20000}, 0, -240, 0, 0, 3},
      {Peak(1000.0), "EqPeakFilter", {100, 10000}, 0, 0, 0, 0, 2},
      {highShelf, "EqHighShelfFilter", {100, 15000}, 3, 0, 0, 0, 0},
      {lowShelf, "EqLowShelfFilter", {100, 10000}, 0, 0, 3, 0, 1},
  };
  for (const Case& c : cases) {
    // Compares the text, since the type is a plain character pointer and equal names need not
    // share an address.
    EXPECT_STREQ(c.filter->GetFilterType(), c.type);
    EXPECT_EQ(c.filter->GetAnchorFrequencyRange(), c.anchors) << c.type;
    EXPECT_EQ(c.filter->GetHighFrequencyAsymptoteDbOffset(), c.highOffset) << c.type;
    EXPECT_EQ(c.filter->GetHighFrequencyAsymptoteSlopeInDbPerDecade(), c.highSlope) << c.type;
    EXPECT_EQ(c.filter->GetLowFrequencyAsymptoteDbOffset(), c.lowOffset) << c.type;
    EXPECT_EQ(c.filter->GetLowFrequencyAsymptoteSlopeInDbPerDecade(), c.lowSlope) << c.type;
    EXPECT_EQ(c.filter->GetFrequencyBehaviour(), c.behaviour) << c.type;
    EXPECT_TRUE(c.filter->IsEnabled());
    // Clones are equal, unlinked and of the same type.
    const auto clone = c.filter->Clone();
    EXPECT_STREQ(clone->GetFilterType(), c.type);
    EXPECT_TRUE(clone->EqualsFilter(c.filter));
    EXPECT_TRUE(clone->GetHashValue()->IsEqualTo(c.filter->GetHashValue()));
  }
  // The limits differ between types: a peak reaches 21 dB either way, a shelf 20 dB.
  EXPECT_EQ(Peak(1000.0)->GetGainRange(), std::make_pair(-21.0, 21.0));
  EXPECT_EQ(Peak(1000.0)->GetQRange(), std::make_pair(1.0, 15.0));
  EXPECT_EQ(highShelf->GetGainRange(), std::make_pair(-20.0, 20.0));
  EXPECT_EQ(std::make_shared<EqHighpassFilter>(100.0)->GetCascadingFactorRange(), std::make_pair(1, 16));
  EXPECT_EQ(Peak(1000.0, 6.0, 2.0)->GetDescription(), "EqPeakFilter, Frequency: 1000 Hz (Gain: 6 dB, Q: 2)");
  EXPECT_EQ(lowShelf->GetDescription(), "EqLowShelfFilter, Frequency: 1000 Hz (Gain: 3 dB)");
}

// A specific signal comes before the general one, so a listener to the general signal finds the
// list or switch already updated. Setting a value that is already there fires nothing.
TEST(ParametricEqualizerConfigTest, SignalsFireOncePerEffectiveChangeInTheirOrder) {
  const auto config = ParametricEqualizerConfig::Create();
  Signals signals(*config);
  auto peak = Peak(1000.0);
  int peakChanges = 0;
  // Listens to the peak directly, so it also counts the change made after the peak has left the
  // configuration, which the configuration must no longer report.
  ZqScopedConnection peakConnection(peak->ConnectToFilterChangedSignal([&](const EqFilter&) { ++peakChanges; }));
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> fired;
  };
  // The cases share one configuration and one peak and must run in this order: setting 3.0 is a
  // repeat only while the peak still has its first gain, and the second switch-off needs the one
  // before it.
  const std::vector<Case> cases = {
      {"add", [&] { config->AddPassbandFilter(peak); }, {"added", "changed"}},
      {"same gain", [&] { peak->SetGain(3.0); }, {}},
      {"gain", [&] { peak->SetGain(6.0); }, {"changed"}},
      {"q", [&] { peak->SetQ(2.0); }, {"changed"}},
      {"switch off", [&] { config->SetEnabled(false); }, {"enabled", "changed"}},
      {"switch off again", [&] { config->SetEnabled(false); }, {}},
      {"high-pass cut-off", [&] { config->GetHighpassFilter()->SetCutoffFrequency(400.0); }, {"changed"}},
      {"same cut-off", [&] { config->GetHighpassFilter()->SetCutoffFrequency(400.0); }, {}},
      {"low-pass sections", [&] { config->GetLowpassFilter()->SetCascadingFactor(4); }, {"changed"}},
      {"remove", [&] { config->RemovePassbandFilter(peak); }, {"removed", "changed"}},
      {"removed filter changes", [&] { peak->SetGain(1.0); }, {}},
  };
  for (const Case& c : cases) {
    signals.order.clear();
    c.change();
    EXPECT_EQ(signals.order, c.fired) << c.name;
  }
  EXPECT_EQ(peakChanges, 3) << "gain, q and the gain after removal";

  // A filter outliving its configuration reports to nobody.
  std::shared_ptr<EqLowpassFilter> kept;
  {
    const auto gone = ParametricEqualizerConfig::Create();
    kept = gone->GetLowpassFilter();
  }
  // A slot still bound to the destroyed configuration would be called here. The value passes
  // through the anchor, 1000 / 0.59156 = about 1690.4 Hz, and back, hence the tolerance.
  kept->SetCutoffFrequency(1000.0);
  EXPECT_NEAR(kept->GetCutoffFrequency(), 1000.0, 1e-9);
}

TEST(ParametricEqualizerConfigTest, PassbandFiltersStaySortedByFrequencyThenHash) {
  const auto config = ParametricEqualizerConfig::Create();
  for (const double f : {1000.0, 100.0, 500.0}) config->AddPassbandFilter(Peak(f));
  EXPECT_EQ(AnchorsOf(*config), (std::vector<double>{100.0, 500.0, 1000.0}));
  // Two at one frequency: by hash, whatever the order of adding.
  const auto a = Peak(2000.0, 3.0);
  const auto b = Peak(2000.0, -3.0);
  // The expected order is taken from the hashes themselves, so the test does not depend on which
  // of the two gains happens to hash lower.
  const bool aFirst = a->GetHashValue()->IsLessThan(b->GetHashValue());
  for (const bool aAddedFirst : {true, false}) {
    const auto sorted = ParametricEqualizerConfig::Create();
    sorted->AddPassbandFilter(aAddedFirst ? a : b);
    sorted->AddPassbandFilter(aAddedFirst ? b : a);
    EXPECT_EQ(sorted->GetPassbandFilters().front(), aFirst ? a : b) << aAddedFirst;
  }
  // Membership is by object: an equal clone is not in the list.
  EXPECT_EQ(
      ZqErrorText<ZqException>([&] { config->RemovePassbandFilter(config->GetPassbandFilters().front()->Clone()); }),
      "void ParametricEqualizerConfig::RemovePassbandFilter(std::shared_ptr<EqFilter>) Tried to remove "
      "non-existing filter.");
  // The failed removal must leave the list as it was.
  EXPECT_EQ(config->GetPassbandFilters().size(), 3u);
  config->RemoveAllPassbandFilters();
  EXPECT_TRUE(config->GetPassbandFilters().empty());

  // The set has no useful order of its own, so the peaks given as 900, 300 and 600 Hz show that
  // grouping sorts them. The map is keyed by the type name.
  const auto groups =
      ParametricEqualizerConfig::GroupFiltersByTypeAndSortOnFrequency(ParametricEqualizerConfig::ConvertFilterListToSet(
          {Peak(900.0), std::make_shared<EqLowShelfFilter>(200.0), Peak(300.0), Peak(600.0)}));
  ASSERT_EQ(groups.size(), 2u);
  std::vector<double> peaks;
  for (const auto& filter : groups.at("EqPeakFilter")) peaks.push_back(filter->GetAnchorFrequency());
  EXPECT_EQ(peaks, (std::vector<double>{300.0, 600.0, 900.0}));
  EXPECT_EQ(groups.at("EqLowShelfFilter").size(), 1u);
}

TEST(ParametricEqualizerConfigTest, KeyValueFormAndHashRoundTrip) {
  const auto config = ParametricEqualizerConfig::Create();
  config->GetHighpassFilter()->SetCutoffFrequency(80.0);
  config->GetLowpassFilter()->SetEnabled(false);
  // A q of 0.7 lies below the reported range, which starts at 1. The range is not enforced here:
  // moving from 0.7 to 0.8 must still change the hash further down.
  config->AddPassbandFilter(Peak(1000.0, 6.0, 0.7));
  config->AddPassbandFilter(std::make_shared<EqHighShelfFilter>(8000.0));
  config->AddPassbandFilter(std::make_shared<EqLowShelfFilter>(150.0));

  const auto read = ParametricEqualizerConfig::Create(config->AsList());
  EXPECT_TRUE(read->AsList() == config->AsList());
  EXPECT_TRUE(read->GetHashValue()->IsEqualTo(config->GetHashValue()));
  EXPECT_EQ(read->GetHashValue()->Size(), 20u);
  EXPECT_EQ(read->GetDescription(), config->GetDescription());
  const auto clone = config->Clone();
  EXPECT_TRUE(clone->GetHashValue()->IsEqualTo(config->GetHashValue()));
  // The clone owns separate filter objects, so changing one configuration leaves the other alone.
  EXPECT_NE(clone->GetPassbandFilters().front(), config->GetPassbandFilters().front());
  // Through JSON text too (the form presets and scenes store).
  const auto parsed = ParametricEqualizerConfig::Create(config->AsList());
  EXPECT_EQ(ZqValue(parsed->AsList()).ToJson(false), ZqValue(config->AsList()).ToJson(false));

  // Every setting reaches the hash.
  const std::vector<std::pair<const char*, std::function<void(ParametricEqualizerConfig&)>>> changes = {
      {"switch", [](auto& c) { c.SetEnabled(false); }},
      {"high-pass switch", [](auto& c) { c.GetHighpassFilter()->SetEnabled(false); }},
      {"high-pass frequency", [](auto& c) { c.GetHighpassFilter()->SetCutoffFrequency(81.0); }},
      {"low-pass sections", [](auto& c) { c.GetLowpassFilter()->SetCascadingFactor(5); }},
      {"peak gain", [](auto& c) { std::dynamic_pointer_cast<EqPeakFilter>(c.GetPassbandFilters()[1])->SetGain(6.5); }},
      {"peak q", [](auto& c) { std::dynamic_pointer_cast<EqPeakFilter>(c.GetPassbandFilters()[1])->SetQ(0.8); }},
      {"shelf gone", [](auto& c) { c.RemovePassbandFilter(c.GetPassbandFilters().back()); }},
  };
  // Sorting puts the low shelf at 150 Hz first, the peak at 1000 Hz second and the high shelf at
  // 8000 Hz last. The cases rely on that: index 1 must be the peak, or the cast gives null, and
  // the back is the shelf to remove.
  for (const auto& change : changes) {
    // A new clone for each case keeps changes from adding up, so a setting that misses the hash
    // cannot hide behind an earlier one.
    auto changed = config->Clone();
    change.second(*changed);
    EXPECT_FALSE(changed->GetHashValue()->IsEqualTo(config->GetHashValue())) << change.first;
  }
}

TEST(ParametricEqualizerConfigTest, ReadingRefusesWhatIsNotItsForm) {
  const auto config = ParametricEqualizerConfig::Create();
  config->AddPassbandFilter(Peak(700.0));
  // Serves as the template for the broken variants below; each copies it and spoils one thing, so
  // the error can be traced to that.
  const ZqKeyValueList good = config->AsList();

  // A version other than "1.0" fails first: nothing changes.
  for (const ZqValue& version : {ZqValue("1.1"), ZqValue(1.0)}) {
    ZqKeyValueList other = good;
    other.AddOrOverwrite({"formatVersion", version});
    other.AddOrOverwrite({"enabled", ZqValue(false)});
    const auto target = ParametricEqualizerConfig::Create();
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { target->FromList(other); }),
              "void ParametricEqualizerConfig::FromList(const ZqKeyValueList &)Unsupported format version " +
                  version.ConvertToString());
    // The list asked for the equaliser to be off. That it is still on shows that the version is
    // checked before any value is taken over.
    EXPECT_TRUE(target->IsEnabled());
  }
  // Leaves out one key at a time, which shows that none of the five is optional.
  for (const auto& pair : good) {
    ZqKeyValueList missing;
    for (const auto& kept : good) {
      if (kept.Key() != pair.Key()) missing.Add(kept);
    }
    EXPECT_EQ(ZqThrownText([&] { ParametricEqualizerConfig::Create(missing); }),
              "invalid_argument: ZqKeyValueList::Get() Invalid key: " + pair.Key());
  }
  // The high-pass reads only a high-pass form.
  ZqKeyValueList swapped = good;
  swapped.AddOrOverwrite({"highpassFilter", good.Get("lowpassFilter")});
  EXPECT_EQ(ZqErrorText<ZqException>([&] { ParametricEqualizerConfig::Create(swapped); }),
            "virtual void EqFilter::FromList(const ZqKeyValueList &) Filter type assertion failed: EqLowpassFilter != "
            "EqHighpassFilter");
  // An unknown passband type fails after the entries before it were added.
  ZqKeyValueList unknown = good;
  ZqValueList passband = good.Get("passbandFilters").GetValueList();
  ZqKeyValueList odd = Peak(900.0)->AsList();
  odd.AddOrOverwrite({"filterType", ZqValue("EqNotchFilter")});
  // Goes behind the valid 700 Hz entry, so reading gets through one filter before it fails.
  passband.push_back(ZqValue(odd));
  unknown.AddOrOverwrite({"passbandFilters", ZqValue(passband)});
  const auto partial = ParametricEqualizerConfig::Create();
  EXPECT_EQ(ZqErrorText<ZqException>([&] { partial->FromList(unknown); }),
            "static std::shared_ptr<EqFilter> EqFilter::CreateFromList(const ZqKeyValueList &) Unknown filter type: "
            "EqNotchFilter");
  // Reading is not undone on failure: the target keeps the 700 Hz peak, so a caller that catches
  // the error holds a half-filled configuration.
  EXPECT_EQ(AnchorsOf(*partial), std::vector<double>{700.0});
  // A filter missing one of its own keys.
  ZqKeyValueList noQ = Peak(900.0)->AsList();
  noQ.Remove("q");
  EXPECT_EQ(ZqThrownText([&] { EqFilter::CreateFromList(noQ); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: q");
}

TEST(ParametricEqualizerConfigTest, CopyKeepsItsFilterObjectsWhereItCan) {
  // Equal configurations: nothing fires.
  const auto config = ParametricEqualizerConfig::Create();
  config->AddPassbandFilter(Peak(500.0));
  {
    // Lives in its own scope so that its connections end before the next part makes its changes.
    Signals signals(*config);
    config->Copy(config->Clone());
    EXPECT_TRUE(signals.order.empty());
  }
  // One own peak at 500 Hz, the other's at 100 and 1000 Hz: the own object takes the 100 Hz
  // values, a clone of the 1000 Hz one is added.
  const auto own = config->GetPassbandFilters().front();
  // Sorted by frequency this becomes the 100 Hz peak, the 200 Hz low shelf and the 1000 Hz peak,
  // which gives the indices used below.
  const auto other = ParametricEqualizerConfig::Create();
  other->AddPassbandFilter(Peak(100.0, 2.0));
  other->AddPassbandFilter(Peak(1000.0, -4.0));
  other->AddPassbandFilter(std::make_shared<EqLowShelfFilter>(200.0));
  other->SetEnabled(false);
  Signals signals(*config);
  config->Copy(other);
  ASSERT_EQ(config->GetPassbandFilters().size(), 3u);
  EXPECT_EQ(config->GetPassbandFilters()[0], own);
  EXPECT_EQ(own->GetAnchorFrequency(), 100.0);
  EXPECT_EQ(std::dynamic_pointer_cast<EqPeakFilter>(own)->GetGain(), 2.0);
  // The added filter is a clone, so later changes to the source configuration do not reach this
  // one.
  EXPECT_NE(config->GetPassbandFilters()[2], other->GetPassbandFilters()[2]);
  EXPECT_TRUE(config->GetHashValue()->IsEqualTo(other->GetHashValue()));
  // The low shelf and the 1000 Hz peak are added. The 100 Hz peak needs no signal of this kind, as
  // an existing object takes its values.
  EXPECT_EQ(std::count(signals.order.begin(), signals.order.end(), "added"), 2);
  EXPECT_EQ(std::count(signals.order.begin(), signals.order.end(), "removed"), 0);
  // Surplus own filters go.
  config->Copy(ParametricEqualizerConfig::Create());
  EXPECT_TRUE(config->GetPassbandFilters().empty());
}

// Disabled filters drop out together with their separator, so with none enabled the text is empty.
// The main switch goes first and replaces the list with a fixed phrase.
TEST(ParametricEqualizerConfigTest, DescriptionsListTheEnabledFilters) {
  const auto config = ParametricEqualizerConfig::Create();
  config->GetLowpassFilter()->SetEnabled(false);
  config->AddPassbandFilter(Peak(1000.0, 6.0, 2.0));
  EXPECT_EQ(config->GetDescription(),
            "EqHighpassFilter, Cutoff: 355 Hz (-240 dB/decade); EqPeakFilter, Frequency: 1000 Hz (Gain: 6 dB, Q: 2)");
  config->GetHighpassFilter()->SetEnabled(false);
  config->GetPassbandFilters().front()->SetEnabled(false);
  EXPECT_EQ(config->GetDescription(), "");
  config->SetEnabled(false);
  EXPECT_EQ(config->GetDescription(), "Eq disabled");
}

}  // namespace

}  // namespace parametric_equalizer_config_test
