#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::shared_ptr<ParametricEqualizerConfig> Sample() {
  auto config = std::make_shared<ParametricEqualizerConfig>();
  config->GetHighpassFilter()->SetEnabled(true);
  config->GetHighpassFilter()->SetFrequencyHz(80.0);
  config->GetLowpassFilter()->SetFrequencyHz(12000.0);
  config->SetPassbandFilters({{true, 1000.0, 6.0, 0.7}, {false, 3000.0, -4.5, 2.0}});
  return config;
}

void ExpectSameSettings(const ParametricEqualizerConfig& a, const ParametricEqualizerConfig& b) {
  EXPECT_EQ(a.IsEnabled(), b.IsEnabled());
  EXPECT_EQ(a.GetHighpassFilter()->IsEnabled(), b.GetHighpassFilter()->IsEnabled());
  EXPECT_EQ(a.GetHighpassFilter()->GetFrequencyHz(), b.GetHighpassFilter()->GetFrequencyHz());
  EXPECT_EQ(a.GetLowpassFilter()->IsEnabled(), b.GetLowpassFilter()->IsEnabled());
  EXPECT_EQ(a.GetLowpassFilter()->GetFrequencyHz(), b.GetLowpassFilter()->GetFrequencyHz());
  EXPECT_EQ(a.GetPassbandFilters(), b.GetPassbandFilters());
}

TEST(ParametricEqualizerConfigTest, ReadsBackItsListAndClonesWithOwnFilters) {
  const auto config = Sample();
  const auto read = ParametricEqualizerConfig::Create(config->AsList());
  ExpectSameSettings(*read, *config);
  EXPECT_EQ(ZqValue(read->AsList()), ZqValue(config->AsList()));

  const auto clone = config->Clone();
  ExpectSameSettings(*clone, *config);
  EXPECT_NE(clone->GetHighpassFilter(), config->GetHighpassFilter());
  clone->GetHighpassFilter()->SetFrequencyHz(200.0);
  EXPECT_EQ(config->GetHighpassFilter()->GetFrequencyHz(), 80.0);

  ParametricEqualizerConfig copy;
  copy.Copy(config);
  ExpectSameSettings(copy, *config);
}

TEST(ParametricEqualizerConfigTest, HashFollowsEverySetting) {
  const auto base = Sample();
  const auto first = base->GetHashValue();
  const auto second = base->GetHashValue();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Size(), 20u);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->IsEqualTo(second));
  EXPECT_TRUE(first->IsEqualTo(base->Clone()->GetHashValue()));

  const std::vector<std::pair<const char*, std::function<void(ParametricEqualizerConfig&)>>> changes = {
      {"enabled", [](auto& c) { c.SetEnabled(false); }},
      {"high-pass switch", [](auto& c) { c.GetHighpassFilter()->SetEnabled(false); }},
      {"high-pass frequency", [](auto& c) { c.GetHighpassFilter()->SetFrequencyHz(81.0); }},
      {"low-pass switch", [](auto& c) { c.GetLowpassFilter()->SetEnabled(true); }},
      {"low-pass frequency", [](auto& c) { c.GetLowpassFilter()->SetFrequencyHz(12001.0); }},
      {"passband gain",
       [](auto& c) {
         c.SetPassbandFilters({{true, 1000.0, 6.5, 0.7}, {false, 3000.0, -4.5, 2.0}});
       }},
      {"passband q",
       [](auto& c) {
         c.SetPassbandFilters({{true, 1000.0, 6.0, 0.8}, {false, 3000.0, -4.5, 2.0}});
       }},
      {"passband count",
       [](auto& c) {
         c.SetPassbandFilters({{true, 1000.0, 6.0, 0.7}});
       }},
  };
  for (const auto& [name, change] : changes) {
    auto changed = base->Clone();
    change(*changed);
    EXPECT_FALSE(first->IsEqualTo(changed->GetHashValue())) << name;
  }
}

TEST(ParametricEqualizerConfigTest, Descriptions) {
  auto config = Sample();
  EXPECT_EQ(config->GetDescription(), "Equalizer: high-pass 80 Hz, low-pass off, 2 passband filters");
  config->SetEnabled(false);
  EXPECT_EQ(config->GetDescription(), "Equalizer off");
}

TEST(ParametricEqualizerConfigTest, RefusesBadLists) {
  const ZqKeyValueList good = Sample()->AsList();
  for (const auto& pair : good) {
    ZqKeyValueList missing;
    for (const auto& kept : good) {
      if (kept.Key() != pair.Key()) missing.Add(kept);
    }
    EXPECT_EQ(ZqThrownText([&] { ParametricEqualizerConfig::Create(missing); }),
              "invalid_argument: ZqKeyValueList::Get() Invalid key: " + pair.Key());
  }
  ZqKeyValueList version = good;
  version.AddOrOverwrite({"formatVersion", ZqValue(0)});
  EXPECT_EQ(ZqThrownText([&] { ParametricEqualizerConfig::Create(version); }),
            "invalid_argument: static std::shared_ptr<ParametricEqualizerConfig> "
            "ParametricEqualizerConfig::Create(const ZqKeyValueList &) Unsupported format version 0");
  ZqKeyValueList filter = good;
  filter.AddOrOverwrite({"highpassFilter", ZqValue(ZqKeyValueList("enabled", ZqValue(true)))});
  EXPECT_EQ(ZqThrownText([&] { ParametricEqualizerConfig::Create(filter); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: frequency");
}

}  // namespace
